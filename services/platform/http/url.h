// URLs of requests, read with Boost.URL and kept as plain fields.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform::http {

struct URL {
  std::string scheme;  // lower case: "http", "https", "ws", "http+unix", ...
  std::string user;    // decoded user information
  std::string password;
  bool has_password = false;
  std::string host;       // decoded; an IPv6 literal without brackets
  std::string port;       // empty when the URL names none
  std::string path;       // decoded
  std::string raw_path;   // as written (percent-encoded), empty when equal to path
  std::string raw_query;  // without "?"
  std::string fragment;

  // host:port, the host in brackets when it holds a colon; the port only when the URL names one.
  std::string Host() const;
  // The port, or the scheme's default (80 for http and ws, 443 for https and wss).
  std::string PortOrDefault() const;
  // The path as written, at least "/", with "?" and the query when there is one: the origin-form target.
  std::string RequestURI() const;
  std::string EscapedPath() const;
  // The URL in text form.
  std::string String() const;
  // Decoded query parameters by name, in order of appearance.
  std::map<std::string, std::vector<std::string>> Query() const;
};

// Reads an absolute URL ("https://host:8443/a?b=c") or an origin-form target ("/a?b=c").
Result<URL> ParseURL(std::string_view text);
// Resolves ref (absolute, or relative such as a Location header) against base.
Result<URL> ResolveReference(const URL& base, std::string_view ref);

// Percent-encodes a text for use as a path segment or as a query value.
std::string PathEscape(std::string_view s);
std::string QueryEscape(std::string_view s);
// Percent-encodes a text as a form value: unreserved characters stay, a space becomes "+".
std::string FormEscape(std::string_view s);
// The form encoding of values: names sorted, "name=value" joined by "&", both FormEscape'd, the values of
// one name in their order.
std::string EncodeForm(const std::map<std::string, std::vector<std::string>>& values);
// The parameters of a raw query by name, in order of appearance, like URL::Query, but strict: a malformed
// escape in a name or value, or a ";" (no separator here), fails the whole query.
Result<std::map<std::string, std::vector<std::string>>> ParseQuery(std::string_view raw);
// Decodes a form-encoded text ("+" a space, percent escapes); fails on a malformed escape.
Result<std::string> FormUnescape(std::string_view s);
// Decodes percent-encoding; fails on a malformed escape.
Result<std::string> PathUnescape(std::string_view s);

}  // namespace platform::http
