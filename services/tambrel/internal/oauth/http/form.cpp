/*
 * Turns request text into form values and client credentials. ParseBodyForm picks ParseURLEncoded
 * or ParseMultipart by the Content-Type, which HeaderParams splits; ParseMultipart uses the same
 * helper for each part's Content-Disposition. Repeated names keep their values in order, and First
 * reads the earliest. ParseBasic stands apart and works on the Authorization value alone. The
 * parsers walk string views over the input and copy only what they return.
 */
#include "tambrel/internal/oauth/http/form.h"

#include <algorithm>
#include <cctype>

#include "platform/format.h"
#include "platform/http/url.h"
#include "platform/text.h"
#include "sevrane/cryptox/base64.h"

namespace tambrel::oauth::http {

using platform::Fail;
using platform::Failf;
using platform::Result;

namespace {

// Parts beyond this are refused: a bounded body could otherwise hold very many empty parts.
constexpr std::size_t kMaxParts = 1000;

// Strips spaces and tabs only; the result still points into s.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool EqualASCIIFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// The parameters of a header value "type; a=1; b="x y"", names lower-cased; the type itself under "".
std::map<std::string, std::string> HeaderParams(std::string_view value) {
  // Traced: form-data; name="a;b" gives "" = "form-data" and "name" = "a;b", since the second
  // semicolon stands inside quotes.
  std::map<std::string, std::string> out;
  bool first = true;
  while (true) {
    // A ";" inside a quoted value does not end it.
    std::size_t end = 0;
    bool quoted = false;
    for (; end < value.size(); ++end) {
      const char c = value[end];
      if (quoted && c == '\\') {
        ++end;  // the escaped character
      } else if (c == '"') {
        quoted = !quoted;
      } else if (c == ';' && !quoted) {
        break;
      }
    }
    // A backslash as the last character inside quotes moves end one past the size, hence the min
    // here and the >= at the end of the loop.
    std::string_view item = Trim(value.substr(0, std::min(end, value.size())));
    if (first) {
      out[""] = platform::text::ToLower(item);
      first = false;
    } else if (auto eq = item.find('='); eq != std::string_view::npos) {
      std::string name = platform::text::ToLower(Trim(item.substr(0, eq)));
      std::string_view raw = Trim(item.substr(eq + 1));
      std::string v;
      if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
        raw = raw.substr(1, raw.size() - 2);
        for (std::size_t i = 0; i < raw.size(); ++i) {
          // Drops the backslash and keeps what follows it: a\"b becomes a"b.
          if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
          v += raw[i];
        }
      } else {
        v = raw;
      }
      // emplace keeps the first of repeated names, and an item such as "=x" cannot replace the
      // type already held under "".
      out.emplace(std::move(name), std::move(v));
    }
    if (end >= value.size()) break;
    value.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

std::string First(const Values& values, std::string_view name) {
  auto it = values.find(std::string(name));
  return it == values.end() || it->second.empty() ? std::string() : it->second.front();
}

Result<Values> ParseURLEncoded(std::string_view body) {
  Values out;
  while (!body.empty()) {
    const auto amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    // Skips the empty pairs of "a=1&&b=2".
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    // Without "=" the whole pair is the name and the value stays empty: "a" reads like "a=".
    auto name = PLATFORM_TRY(platform::http::FormUnescape(pair.substr(0, eq)));
    std::string value;
    if (eq != std::string_view::npos) value = PLATFORM_TRY(platform::http::FormUnescape(pair.substr(eq + 1)));
    out[std::move(name)].push_back(std::move(value));
  }
  return out;
}

Result<Values> ParseMultipart(std::string_view body, std::string_view boundary) {
  if (boundary.empty()) return Failf("multipart: no boundary");
  const std::string delim = "--" + std::string(boundary);
  const std::string next_delim = "\r\n" + delim;
  // The first boundary is sought without a line break before it, as it may open the body; text
  // ahead of it is ignored.
  std::size_t pos = body.find(delim);
  if (pos == std::string_view::npos) return Failf("multipart: no first boundary");
  Values out;
  for (std::size_t parts = 0;; ++parts) {
    // Each round starts with pos on a boundary that was found, so pos is at most the body's size
    // afterwards and substr cannot throw.
    pos += delim.size();
    if (body.substr(pos, 2) == "--") return out;
    // Tested after the closing mark, so exactly 1000 parts still pass.
    if (parts == kMaxParts) return Failf("multipart: more than %d parts", kMaxParts);
    // Transport padding may follow a boundary before its line break.
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (body.substr(pos, 2) != "\r\n") return Failf("multipart: malformed boundary line");
    pos += 2;
    std::size_t content = 0;
    std::string_view headers;
    // A part without headers has its blank line at once; searching for the double line break from
    // here could run into the content.
    if (body.substr(pos, 2) == "\r\n") {
      content = pos + 2;
    } else {
      const auto end = body.find("\r\n\r\n", pos);
      if (end == std::string_view::npos) return Failf("multipart: unterminated part headers");
      headers = body.substr(pos, end - pos);
      content = end + 4;
    }
    // The line break before a boundary belongs to the boundary, not to the content, so a value
    // keeps only its own line breaks.
    const auto close = body.find(next_delim, content);
    if (close == std::string_view::npos) return Failf("multipart: unterminated part");
    std::string name;
    bool file = false;
    while (!headers.empty()) {
      const auto eol = headers.find("\r\n");
      std::string_view line = headers.substr(0, eol);
      headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 2);
      const auto colon = line.find(':');
      if (colon == std::string_view::npos ||
          !EqualASCIIFold(Trim(line.substr(0, colon)), "content-disposition")) {
        continue;
      }
      auto params = HeaderParams(line.substr(colon + 1));
      if (params[""] != "form-data") continue;
      name = params["name"];
      file = params.contains("filename");
    }
    // Parts without a field name and uploaded files are passed over without an error.
    if (!name.empty() && !file) out[name].emplace_back(body.substr(content, close - content));
    // Steps over the line break only, leaving pos on the "--" as the next round expects.
    pos = close + 2;
  }
}

Result<Values> ParseBodyForm(platform::http::Request& r) {
  if (r.body == nullptr || r.content_length == 0) return Values{};
  auto params = HeaderParams(r.header.Get("Content-Type"));
  const std::string& type = params[""];
  // HeaderParams has lower-cased the type, so its case does not matter; the boundary keeps its
  // case, and a missing one reads as empty, which ParseMultipart refuses.
  if (type != "application/x-www-form-urlencoded" && type != "multipart/form-data") return Values{};
  const std::string body = PLATFORM_TRY(platform::http::ReadBody(r));
  if (type == "multipart/form-data") return ParseMultipart(body, params["boundary"]);
  return ParseURLEncoded(body);
}

std::optional<BasicCredentials> ParseBasic(std::string_view authorization) {
  constexpr std::string_view kScheme = "basic ";
  if (authorization.size() < kScheme.size() ||
      !EqualASCIIFold(authorization.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  auto decoded = sevrane::cryptox::Base64Decode(Trim(authorization.substr(kScheme.size())));
  if (!decoded) return std::nullopt;
  // The first colon divides the two: one inside the id arrives as %3A, while the secret may hold
  // plain ones.
  const auto colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto id = platform::http::FormUnescape(std::string_view(*decoded).substr(0, colon));
  auto secret = platform::http::FormUnescape(std::string_view(*decoded).substr(colon + 1));
  if (!id || !secret) return std::nullopt;
  return BasicCredentials{std::move(*id), std::move(*secret)};
}

}  // namespace tambrel::oauth::http
