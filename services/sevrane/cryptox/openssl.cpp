/*
 * Turns OpenSSL's per-thread error queue into text and leaves it empty, so that a later failure
 * never reports a stale reason.
 */
#include "sevrane/cryptox/openssl.h"

namespace sevrane::cryptox {

std::string TakeOpenSSLError(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  const char* reason = ERR_reason_error_string(code);
  if (reason == nullptr) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
  }
  return reason;
}

}  // namespace sevrane::cryptox
