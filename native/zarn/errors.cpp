/*
 * Carries failures from C++ exceptions to C records and log lines, and holds the process-wide
 * settings that the exported setters change. An export runs its work under guarded; what it throws
 * reaches current_exception_record, which rethrows it to find its type, logs a line and builds the
 * record. Records and their texts come from calloc and malloc, so zarn_error_free returns them
 * with free. Setters and logging share the one Settings object, which is read and written without
 * a lock.
 */
#include "zarn/errors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <picojson.h>

#include "zarn/detail/json_parse.h"

namespace zarn {

// The views point at string literals and stay valid for the life of the process. For a code
// without a text, such as kNotRegistered, a record made from the code alone has an empty message,
// not a null one.
std::string_view result_code_text(int32_t code) {
  switch (code) {
    case kOk:
      return "No error";
    case kNullPointer:
      return "A null pointer was passed as an argument";
    case kNoMemory:
      return "Not enough memory";
    case kConnectionError:
      return "Connection error";
    case kBadResponse:
      return "Server returned an incorrect response";
    case kBadCredentials:
      return "Incorrect credentials";
    case kInvalidArgument:
      return "Invalid argument is provided";
    case kInternalError:
      return "Internal error has occured";
    case kNotImplemented:
      return "Methos is not implemented yet";
    case kBadTokenSignature:
      return "Token signature is invalid";
    case kTokenVerificationFailed:
      return "Token's verification failed";
    case kBufferTooSmall:
      return "Passed buffer is too small";
    case kAborted:
      return "Operation was aborted by from client's side";
    case kServerError:
      return "Internal server error has occured";
    default:
      return "";
  }
}

namespace {

// Null when there is no memory for it.
char* copy_c_text(std::string_view text) noexcept {
  // From malloc, not new, because zarn_error_free releases it with free; the extra byte holds the
  // closing zero.
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

// Up to the first zero byte; null for an empty text.
char* copy_or_null(const std::string& text) noexcept {
  // Going through c_str() ends the view at the first zero byte: "ab\0cd" is copied as "ab".
  const std::string_view head(text.c_str());
  return head.empty() ? nullptr : copy_c_text(head);
}

zarn_error* new_record(int32_t code) noexcept {
  // calloc leaves the status 0 and the text pointers null, so a record with only some fields set
  // can still be freed.
  auto* e = static_cast<zarn_error*>(std::calloc(1, sizeof(zarn_error)));
  if (e == nullptr) std::abort();
  e->result_code = code;
  return e;
}

}  // namespace

zarn_error* make_error_record(int32_t code) noexcept {
  return make_error_record(code, result_code_text(code));
}

zarn_error* make_error_record(int32_t code, std::string_view text) noexcept {
  zarn_error* e = new_record(code);
  // An empty text gives an empty message here, while to_error_record turns empty texts into null.
  e->message = copy_c_text(text);
  return e;
}

zarn_error* to_error_record(const ZarnErrorException& ex) noexcept {
  zarn_error* e = new_record(ex.result_code());
  e->http_status = ex.http_status();
  e->message = copy_or_null(ex.message());
  e->domain = copy_or_null(ex.domain());
  e->code = copy_or_null(ex.code());
  return e;
}

int32_t status_to_result_code(uint32_t status) {
  // The order of the tests carries the ranges: 503 gives kServerError, 404 kBadCredentials, 204
  // kOk, and what is left, such as 0, 101 or 302, kBadResponse.
  if (status >= 500) return kServerError;
  if (status >= 400) return kBadCredentials;
  if (status >= 200 && status <= 299) return kOk;
  return kBadResponse;
}

// A body that can't be used is no exception: the caller gets a struct of empty texts. An empty
// body returns before the parser and logs nothing.
ErrorBody read_error_body(const std::string& body) {
  ErrorBody out;
  if (body.empty()) return out;
  picojson::value value;
  const std::string error = detail::parse_json(value, body);
  if (!error.empty() || !value.is<picojson::object>()) {
    log_message(kLogErr, "can't parse json '" + body + "': " + error);
    return out;
  }
  const auto& object = value.get<picojson::object>();
  // Leaves the target untouched when the member is absent or no string, so {"code": 5} gives an
  // empty code.
  auto take = [](const picojson::object& o, const char* name, std::string& into) {
    const auto it = o.find(name);
    if (it != o.end() && it->second.is<std::string>()) into = it->second.get<std::string>();
  };
  take(object, "domain", out.domain);
  take(object, "code", out.code);
  take(object, "error", out.error);
  take(object, "error_description", out.error_description);
  const auto debug = object.find("debug");
  if (debug != object.end() && debug->second.is<picojson::object>())
    take(debug->second.get<picojson::object>(), "msg", out.debug_message);
  return out;
}

Settings& settings() {
  // Built on the first call, so code running during static initialisation can use it too.
  static Settings values;
  return values;
}

void log_message(int32_t level, std::string_view text) {
  const Settings& s = settings();
  // With log_level 1, levels 0 and 1 pass. As zarn_set_log_level admits at most 3, this test also
  // keeps the index into kPrefixes in range.
  if (level < 0 || level > s.log_level) return;
  static constexpr const char* kPrefixes[] = {
      "level=err; message=", "level=warn; message=", "level=inf; message=", "level=dbg; message="};
  std::string line = kPrefixes[level];
  line.append(text);
  if (s.log_function != nullptr) {
    // The callback gets the line without a line feed. The pointer is good only during the call,
    // since the line is a local.
    s.log_function(line.c_str(), s.log_context);
    return;
  }
  line.push_back('\n');
  // Line and line feed go out in one write, and the flush shows them at once even when standard
  // output is buffered.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void log_zarn_error(const ZarnErrorException& e) {
  std::string line = "zarn error: ";
  line.append(result_code_text(e.result_code()));
  line += " (rc=" + std::to_string(e.result_code()) + ")";
  // Status 0 stands for a failure without an HTTP reply, so the whole http part is left out.
  if (e.http_status() != 0) {
    line += ", http = {.httpCode = " + std::to_string(e.http_status()) + ", .domain = " + e.domain() +
            ", .code = " + e.code() + "}";
  }
  log_message(kLogErr, line);
}

void log_allocation_failure(const std::exception& e) {
  log_message(kLogErr, std::string("allocation has failed: ") + e.what());
}

void log_internal_error(const std::exception& e) {
  log_message(kLogErr, std::string("internal error has occurred: ") + e.what());
}

namespace {

// Building a log line allocates and may throw in turn; swallowing that lets the record still be
// made.
template <typename Log>
void log_quietly(Log&& log) noexcept {
  try {
    log();
  } catch (...) {
  }
}

zarn_error* record_of_current(GuardKind kind) {
  try {
    // Rethrows the exception in flight, so this may run only inside a catch block; elsewhere it
    // would terminate the process. The two specific handlers must stand before std::exception,
    // their common base.
    throw;
  } catch (const ZarnErrorException& e) {
    log_quietly([&] { log_zarn_error(e); });
    return to_error_record(e);
  } catch (const std::bad_alloc& e) {
    log_quietly([&] { log_allocation_failure(e); });
    // The standard kind gives "Not enough memory"; the other two kinds keep the exception's own
    // text.
    return kind == GuardKind::standard ? make_error_record(kNoMemory) : make_error_record(kNoMemory, e.what());
  } catch (const std::exception& e) {
    log_quietly([&] {
      if (kind == GuardKind::keypair_connect)
        log_message(kLogErr, std::string("internal error has occured: ") + e.what());
      else
        log_internal_error(e);
    });
    return make_error_record(kInternalError, e.what());
  } catch (...) {
    log_quietly([] { log_message(kLogErr, "internal error has occurred: an exception of an unknown kind"); });
    return make_error_record(kInternalError);
  }
}

}  // namespace

zarn_error* current_exception_record(GuardKind kind) noexcept {
  try {
    return record_of_current(kind);
  } catch (...) {
    return make_error_record(kNoMemory);
  }
}

bool breaks_header_line(std::string_view text) {
  // The length 3 is needed: taken from the bare literal, the view would end before the zero byte
  // and never search for it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void check_header_text(std::string_view text) {
  if (breaks_header_line(text)) throw ZarnErrorException(kInvalidArgument, kHeaderTextRefused);
}

// The length is stored before the size is tested, so a caller may ask with size 0 and come back
// with room. For "abc" it is 4: size 3 gives kBufferTooSmall, size 4 fits.
zarn_error* copy_text_out(std::string_view text, char* buffer, uint64_t size, uint64_t* length) {
  *length = text.size() + 1;
  if (size < text.size() + 1) return make_error_record(kBufferTooSmall);
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return nullptr;
}

}  // namespace zarn

using namespace zarn;

extern "C" {

// Frees the texts before the record that holds their pointers; null texts are fine for free. The
// record must not be used or freed again afterwards.
bool zarn_error_free(zarn_error* error) {
  if (error == nullptr) return false;
  std::free(error->message);
  std::free(error->domain);
  std::free(error->code);
  std::free(error);
  return true;
}

zarn_error* zarn_set_home(const char* path) {
  // Null clears the setting. The assignment copies the path and may run out of memory, which
  // guarded turns into a record.
  return guarded([&] { settings().home = path == nullptr ? "" : path; });
}

zarn_error* zarn_set_ipc_path(const char* path) {
  return guarded([&] { settings().ipc_path = path == nullptr ? "" : path; });
}

zarn_error* zarn_set_unit_name(const char* name) {
  const std::string_view given = name == nullptr ? "" : name;
  // The name goes into a header line of every request: a line break there is refused, the old name kept.
  if (breaks_header_line(given)) return make_error_record(kInvalidArgument, kHeaderTextRefused);
  return guarded([&] { settings().unit_name = given; });
}

zarn_error* zarn_set_log_function(zarn_log_function function, void* context) {
  if (function == nullptr) return make_error_record(kNullPointer);
  settings().log_function = function;
  settings().log_context = context;
  return nullptr;
}

zarn_error* zarn_set_log_level(uint32_t level) {
  // Compared while unsigned: a caller's -1 arrives as a huge value and is refused before the cast.
  if (level > 3) return make_error_record(kInvalidArgument);
  settings().log_level = static_cast<int32_t>(level);
  return nullptr;
}

zarn_error* zarn_set_max_concurrent_requests(uint16_t limit) {
  settings().max_concurrent_requests = limit;
  return nullptr;
}

zarn_error* zarn_set_reconnection_policy(uint32_t time_limit_ms, zarn_reconnection_callback callback,
                                         void* context) {
  settings().reconnection_policy = {time_limit_ms, callback, context};
  return nullptr;
}

zarn_error* zarn_set_tls_verify_peer(bool verify) {
  settings().tls_verify_peer = verify;
  return nullptr;
}

}  // extern "C"
