// The form values of the sign-in endpoints: URL-encoded and multipart bodies, queries, and the client
// credentials of HTTP Basic authentication (RFC 6749 2.3.1: both parts form-encoded).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/http/message.h"

namespace tambrel::oauth::http {

using Values = std::map<std::string, std::vector<std::string>>;

// The first value of name, or an empty text.
std::string First(const Values& values, std::string_view name);

// "a=1&b=x+y": names and values decoded ("+" a space); a malformed escape fails.
platform::Result<Values> ParseURLEncoded(std::string_view body);
// The values of a multipart/form-data body: parts without a file name, by their field name.
platform::Result<Values> ParseMultipart(std::string_view body, std::string_view boundary);
// The values of a request body by its Content-Type: URL-encoded or multipart form data; any other type (or
// no body) has none. Reads the body within the request's bound (ErrBodyTooLarge beyond it).
platform::Result<Values> ParseBodyForm(platform::http::Request& r);

struct BasicCredentials {
  std::string ClientID;
  std::string ClientSecret;
};
// The credentials of an Authorization value "Basic base64(id:secret)", id and secret form-decoded; nullopt
// for any other value.
std::optional<BasicCredentials> ParseBasic(std::string_view authorization);

}  // namespace tambrel::oauth::http
