// The library's log lines as a test sees them: a callback that collects every line, installed for the
// test's life, with the log level the test asks for.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "zarn/errors.h"
#include "zarn/zarn.h"

namespace zarn::testing {

class LogCapture {
 public:
  explicit LogCapture(uint32_t level = kLogDbg) {
    {
      std::lock_guard hold(guard());
      current() = this;
    }
    // The callback stays installed for the process (a null one is refused); it drops lines while no
    // capture is alive.
    zarn_error_free(zarn_set_log_function(&LogCapture::collect, nullptr));
    zarn_error_free(zarn_set_log_level(level));
  }
  ~LogCapture() {
    zarn_error_free(zarn_set_log_level(kLogErr));
    std::lock_guard hold(guard());
    current() = nullptr;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard hold(guard());
    return lines_;
  }

 private:
  static std::mutex& guard() {
    static std::mutex m;
    return m;
  }
  static LogCapture*& current() {
    static LogCapture* capture = nullptr;
    return capture;
  }
  static void collect(const char* line, void*) {
    std::lock_guard hold(guard());
    if (current() != nullptr) current()->lines_.emplace_back(line);
  }

  std::vector<std::string> lines_;
};

// A record's fields, the record freed.
struct Record {
  int32_t result_code = 0;
  int32_t http_status = 0;
  const char* message = nullptr;  // null, or pointing into text
  std::string text, domain, code;
  bool has_message = false, has_domain = false, has_code = false;
};

inline Record take(zarn_error* e) {
  Record r;
  if (e == nullptr) return r;
  r.result_code = e->result_code;
  r.http_status = e->http_status;
  r.has_message = e->message != nullptr;
  r.has_domain = e->domain != nullptr;
  r.has_code = e->code != nullptr;
  if (e->message) r.text = e->message;
  if (e->domain) r.domain = e->domain;
  if (e->code) r.code = e->code;
  zarn_error_free(e);
  return r;
}

}  // namespace zarn::testing
