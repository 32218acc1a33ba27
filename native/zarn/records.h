// The request and response records of the C interface, which are also the library's own request and
// response types: the clients build requests in them, the transports fill responses in them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarn/errors.h"

struct zarn_http_request {
  std::string method;
  std::string path;
  std::vector<std::string> header_lines;  // "name: value", no line end
  std::string body;
  std::string user_name;  // HTTP Basic when not empty
  std::string password;
  zarn::ReconnectionPolicy policy;  // all zero: not set
  bool single_sign_on = false;      // NTLM with the calling process's logon
};

struct zarn_http_response {
  int32_t status_code = 0;
  std::string body;
  std::vector<std::string> header_lines;  // as received, the status line first

  // The reason text of an HTTP/1.x status line in the first header line, else that whole line; empty
  // without header lines.
  std::string status_line() const;
};

namespace zarn {

// True when no header line begins with exactly "Authorization:" / "Expect:" (case-sensitive).
bool lacks_authorization_header(const zarn_http_request& request);
bool lacks_expect_header(const zarn_http_request& request);

// A new proxy record holding copies of the three texts.
zarn_proxy* make_proxy_record(const std::string& http, const std::string& https, const std::string& no_proxy);

}  // namespace zarn
