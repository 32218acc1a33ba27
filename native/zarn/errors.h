// What every layer of the agent-core client library shares: the exceptions the inner layers throw, the
// error records the exports hand out, the log with its four levels, the process-wide settings and the guard
// that turns an exception into a record at an export.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "zarn/zarn.h"

namespace zarn {

// Result codes of the records.
enum ResultCode : int32_t {
  kOk = 0,
  kNullPointer = 1,
  kNoMemory = 2,
  kConnectionError = 3,
  kBadResponse = 4,
  kBadCredentials = 5,
  kInvalidArgument = 6,
  kInternalError = 7,
  kNotImplemented = 8,
  kBadTokenSignature = 9,
  kTokenVerificationFailed = 10,
  kBufferTooSmall = 11,
  kAborted = 12,
  kUnsupportedProtocol = 13,
  kNotRegistered = 14,
  kServerError = 15,
};

// The standard text of a code; the empty text for codes without one.
std::string_view result_code_text(int32_t code);

class ZarnErrorException : public std::exception {
 public:
  explicit ZarnErrorException(int32_t result_code, std::string message = {}, std::string domain = {},
                              std::string code = {}, int32_t http_status = 0)
      : result_code_(result_code),
        message_(std::move(message)),
        domain_(std::move(domain)),
        code_(std::move(code)),
        http_status_(http_status) {}
  const char* what() const noexcept override { return message_.c_str(); }
  int32_t result_code() const { return result_code_; }
  const std::string& message() const { return message_; }
  const std::string& domain() const { return domain_; }
  const std::string& code() const { return code_; }
  int32_t http_status() const { return http_status_; }

 private:
  int32_t result_code_;
  std::string message_;
  std::string domain_;
  std::string code_;
  int32_t http_status_;
};

class ConfigParserException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RsaException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Records, owned by the caller once an export returns them. A text that finds no memory is left out (null);
// a process without memory for the record itself ends, since a null record would read as success.
zarn_error* make_error_record(int32_t code) noexcept;
zarn_error* make_error_record(int32_t code, std::string_view text) noexcept;
zarn_error* to_error_record(const ZarnErrorException& e) noexcept;

// 2xx gives 0, 4xx 5, 5xx and above 15, anything else 4.
int32_t status_to_result_code(uint32_t status);

// What an error reply of the agent core names; each text empty when absent.
struct ErrorBody {
  std::string domain;
  std::string code;
  std::string error;
  std::string error_description;
  std::string debug_message;
};
ErrorBody read_error_body(const std::string& body);

// The log: a line is written when its level is from 0 to the process-wide level, to the callback when one
// is installed, else to standard output.
enum LogLevel : int32_t { kLogErr = 0, kLogWarn = 1, kLogInf = 2, kLogDbg = 3 };
void log_message(int32_t level, std::string_view text);
void log_zarn_error(const ZarnErrorException& e);
void log_allocation_failure(const std::exception& e);
void log_internal_error(const std::exception& e);

struct ReconnectionPolicy {
  uint32_t time_limit_ms = 0;
  zarn_reconnection_callback callback = nullptr;
  void* context = nullptr;
};

// The process-wide settings: plain values, set by one thread before the first client is made.
struct Settings {
  std::string home;
  std::string ipc_path;
  std::string unit_name;
  zarn_log_function log_function = nullptr;
  void* log_context = nullptr;
  int32_t log_level = kLogErr;
  uint16_t max_concurrent_requests = 32;
  ReconnectionPolicy reconnection_policy{15000, nullptr, nullptr};
  bool tls_verify_peer = true;
};
Settings& settings();

// Texts that go into a path or a header line must hold no CR, LF or NUL: breaks_header_line tells,
// check_header_text throws code 6 (before anything is sent).
bool breaks_header_line(std::string_view text);
void check_header_text(std::string_view text);
inline constexpr const char* kHeaderTextRefused = "a text holds a line break or a zero byte";

// Text output of the exports: the length gets the text's length plus 1; a smaller size gives code 11 (with
// its standard text) and writes nothing; else the text and its zero are copied.
zarn_error* copy_text_out(std::string_view text, char* buffer, uint64_t size, uint64_t* length);

// How an export's guard reports what its work threw.
enum class GuardKind {
  standard,         // allocation failures give the standard text of code 2
  own_alloc_text,   // allocation failures give the exception's own text
  keypair_connect,  // as own_alloc_text, with the keypair connect's internal-error line
};

// Inside a catch block: the record of the exception in flight, its line logged. Nothing escapes: a log line
// that fails in turn is dropped, and a record that cannot be made with its text is made without it.
zarn_error* current_exception_record(GuardKind kind) noexcept;

// Runs the work of an export that answers a record (null for success) itself; the record of whatever it
// threw instead.
template <typename Work>
zarn_error* guarded_record(Work&& work, GuardKind kind = GuardKind::standard) noexcept {
  try {
    return work();
  } catch (...) {
    return current_exception_record(kind);
  }
}

// Runs the work of an export: null when it returns, else the record of whatever it threw.
template <typename Work>
zarn_error* guarded(Work&& work, GuardKind kind = GuardKind::standard) noexcept {
  return guarded_record(
      [&]() -> zarn_error* {
        work();
        return nullptr;
      },
      kind);
}

}  // namespace zarn
