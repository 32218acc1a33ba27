// The exception made from a failed error record of the agent-core client library, for callers that link the
// library's configuration functions in. Error copies the record's texts, so it outlives the record.
//
//   Zarn::ThrowOnError(zarn_config_set_value("ovmera/env/http-proxy", url.c_str()));
//
// ThrowOnError owns the record it is given and frees it exactly once with zarn_error_free, also when it throws.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "zarn/zarn.h"

namespace Zarn {

class Error : public std::exception {
 public:
  explicit Error(const zarn_error& record)
      : rc(record.result_code),
        message(TextOf(record.message)),
        domain(TextOf(record.domain)),
        code(TextOf(record.code)),
        http_status(record.http_status) {}
  const char* what() const noexcept override { return message.c_str(); }

  std::int32_t rc = 0;
  std::string message;
  std::string domain;
  std::string code;
  std::int32_t http_status = 0;

 private:
  static std::string TextOf(const char* text) { return text == nullptr ? std::string() : std::string(text); }
};

// Null: returns. Result code 0: frees the record and returns. Otherwise frees it and throws it as Error.
void ThrowOnError(zarn_error* record);

}  // namespace Zarn
