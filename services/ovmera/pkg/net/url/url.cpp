/*
 * Splits a URL text into its parts and decodes each part under its own rules. Parse cuts off the
 * fragment and hands the rest to parse, which takes away the scheme and the query and then settles
 * on an opaque part, or an authority and a path. Until they are stored in the URL, the pieces are
 * mostly views of the caller's text. unescape and escape share the character table in
 * shouldEscape, and setPath uses both to decide whether the original spelling must be kept.
 * Failures leave Parse wrapped in an Error that carries the URL text and the cause.
 */
#include "ovmera/pkg/net/url/url.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/format.h"

namespace ovmera::url {

namespace {

// The part of the URL a text belongs to. Only queryComponent pairs "+" with a space, and only host
// and zone make unescape reject literal characters.
enum class mode { path = 1, pathSegment, host, zone, userPassword, queryComponent, fragment };

bool ishex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The caller must have checked c with ishex: any character that is not a digit or a to f is
// computed as if it were A to F.
unsigned char unhex(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  return static_cast<unsigned char>(c - 'A' + 10);
}

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Tells whether c has to be percent-encoded in part m. unescape also uses it to decide which
// literal characters a host may hold, so a change to the table changes what Parse accepts.
bool shouldEscape(unsigned char c, mode m) {
  if (isAlnum(c)) return false;
  // Characters that may stand in a host as they are, which lets "ws(example:443)" through; "/",
  // "?" and "@" are not among them.
  if (m == mode::host || m == mode::zone) {
    switch (c) {
      case '!':
      case '"':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ':':
      case ';':
      case '<':
      case '=':
      case '>':
      case '[':
      case ']':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (m) {
        case mode::path:
          // Slashes, colons and the like stay literal in a path; "?" alone of this group would end
          // it and start the query.
          return c == '?';
        case mode::pathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case mode::userPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case mode::queryComponent:
          return true;
        case mode::fragment:
          return false;
        default:
          return true;
      }
    default:
      // Everything else is escaped, including spaces, control characters and bytes from 0x80 up.
      return true;
  }
}

platform::Error escapeError(std::string_view s) {
  return platform::Error::Make<EscapeError>(std::string(s));
}

// Works in two passes: the first checks the whole text and counts the escapes, the second decodes
// without any checks of its own.
platform::Result<std::string> unescape(std::string_view s, mode m) {
  std::size_t n = 0;
  bool hasPlus = false;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      ++n;
      // Both digits must lie inside the text. substr stops at the end, so a cut-off "%4" is
      // reported as just "%4".
      if (i + 2 >= s.size() || !ishex(s[i + 1]) || !ishex(s[i + 2])) {
        return platform::Fail(escapeError(s.substr(i, 3)));
      }
      const auto b = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      const auto esc = s.substr(i, 3);
      // In a host, escapes may only stand for bytes from 0x80 up or for the percent sign: "%C3"
      // passes, "%41" fails although it is a plain "A".
      if (m == mode::host && b < 0x80 && esc != "%25") return platform::Fail(escapeError(esc));
      // A zone is looser and also takes an escaped space or a character that a host may hold
      // literally; "%2F" still fails, as a slash may not.
      if (m == mode::zone && esc != "%25" && b != ' ' && shouldEscape(b, mode::host)) {
        return platform::Fail(escapeError(esc));
      }
      i += 3;
    } else if (c == '+') {
      hasPlus = hasPlus || m == mode::queryComponent;
      ++i;
    } else {
      // Literal bytes from 0x80 up are let through, so a host name in UTF-8 needs no escapes.
      if ((m == mode::host || m == mode::zone) && c < 0x80 && shouldEscape(c, m)) {
        return platform::Fail(platform::Error::Make<InvalidHostError>(std::string(1, static_cast<char>(c))));
      }
      ++i;
    }
  }
  if (n == 0 && !hasPlus) return std::string(s);
  std::string t;
  // Each escape shrinks from three bytes to one: "a%20b" has 5 bytes and one escape, which leaves
  // 3.
  t.reserve(s.size() - 2 * n);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      t.push_back(static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2])));
      i += 2;
    } else if (s[i] == '+' && m == mode::queryComponent) {
      t.push_back(' ');
    } else {
      t.push_back(s[i]);
    }
  }
  return t;
}

std::string escape(std::string_view s, mode m) {
  std::size_t hex = 0;
  bool spaces = false;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (shouldEscape(c, m)) {
      // A space in a query becomes "+" and adds no length, so it is kept out of the count used for
      // the reserve below.
      if (c == ' ' && m == mode::queryComponent) {
        spaces = true;
      } else {
        ++hex;
      }
    }
  }
  if (hex == 0 && !spaces) return std::string(s);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string t;
  t.reserve(s.size() + 2 * hex);
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ' && m == mode::queryComponent) {
      t.push_back('+');
    } else if (shouldEscape(c, m)) {
      t.push_back('%');
      t.push_back(kHex[c >> 4]);
      t.push_back(kHex[c & 15]);
    } else {
      t.push_back(ch);
    }
  }
  return t;
}

// scheme is a copy because it gets lowercased; rest points into the input and is valid only as
// long as that is.
struct schemeSplit {
  std::string scheme;
  std::string_view rest;
};

// Looks for a scheme before the first colon. Text without one is no error here: it comes back
// whole in rest with an empty scheme.
platform::Result<schemeSplit> getscheme(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return schemeSplit{{}, raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return platform::Fail(platform::Error::New("missing protocol scheme"));
      std::string scheme(raw.substr(0, i));
      for (char& ch : scheme) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      }
      return schemeSplit{std::move(scheme), raw.substr(i + 1)};
    }
    // Any other character ends the search: in "a/b:c" the slash comes first, so the later colon
    // belongs to the path.
    return schemeSplit{{}, raw};
  }
  return schemeSplit{{}, raw};
}

// before and after the first sep; with cutc the separator is dropped, else it begins after.
std::pair<std::string_view, std::string_view> split(std::string_view s, char sep, bool cutc) {
  const auto i = s.find(sep);
  if (i == std::string_view::npos) return {s, {}};
  if (cutc) return {s.substr(0, i), s.substr(i + 1)};
  return {s.substr(0, i), s.substr(i)};
}

// Runs on the text before decoding, which is why "%" is allowed; "@" is allowed because only the
// last one separates the host.
bool validUserinfo(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (isAlnum(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

// Accepts nothing, or a colon with any number of digits, so ":" alone passes. The port's range is
// not checked.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The port check applies to bracketed hosts only; in "host:abc" the colon and what follows are
// simply part of the host text.
platform::Result<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    const auto i = host.rfind(']');
    if (i == std::string_view::npos) return platform::Fail(platform::Error::New("missing ']' in host"));
    const auto colonPort = host.substr(i + 1);
    if (!validOptionalPort(colonPort)) return platform::Failf("invalid port %q after host", colonPort);
    // The zone runs from "%25" up to the bracket and is decoded on its own: "[fe80::1%25eth0]:80"
    // is split into "[fe80::1", "%25eth0" and "]:80" and joined again as "[fe80::1%eth0]:80".
    const auto zone = host.substr(0, i).find("%25");
    if (zone != std::string_view::npos) {
      auto host1 = PLATFORM_TRY(unescape(host.substr(0, zone), mode::host));
      auto host2 = PLATFORM_TRY(unescape(host.substr(zone, i - zone), mode::zone));
      auto host3 = PLATFORM_TRY(unescape(host.substr(i), mode::host));
      return host1 + host2 + host3;
    }
  }
  return unescape(host, mode::host);
}

platform::Result<void> parseAuthority(std::string_view authority, URL& u) {
  // The last "@" is the separator, so an earlier one stays in the user info.
  const auto i = authority.rfind('@');
  u.Host = PLATFORM_TRY(parseHost(i == std::string_view::npos ? authority : authority.substr(i + 1)));
  if (i == std::string_view::npos) return {};
  const auto userinfo = authority.substr(0, i);
  if (!validUserinfo(userinfo)) return platform::Fail(platform::Error::New("net/url: invalid userinfo"));
  // The split at the first colon comes before decoding, so an escaped colon in the name does not
  // separate, and further colons belong to the password.
  const auto colon = userinfo.find(':');
  if (colon == std::string_view::npos) {
    u.User = Userinfo(PLATFORM_TRY(unescape(userinfo, mode::userPassword)));
    return {};
  }
  auto username = PLATFORM_TRY(unescape(userinfo.substr(0, colon), mode::userPassword));
  auto password = PLATFORM_TRY(unescape(userinfo.substr(colon + 1), mode::userPassword));
  u.User = Userinfo(std::move(username), std::move(password));
  return {};
}

// RawPath is set only when encoding Path again would not give back p. "/a%2Fb" decodes to "/a/b",
// which encodes to itself, so the original is kept; "/a%20b" comes back unchanged and RawPath
// stays empty.
platform::Result<void> setPath(URL& u, std::string_view p) {
  u.Path = PLATFORM_TRY(unescape(p, mode::path));
  if (escape(u.Path, mode::path) == p) {
    u.RawPath.clear();
  } else {
    u.RawPath = std::string(p);
  }
  return {};
}

platform::Result<URL> parse(std::string_view raw) {
  URL u;
  // Handled apart because setPath would encode "*" as "%2A", see a difference and fill RawPath.
  if (raw == "*") {
    u.Path = "*";
    return u;
  }
  auto [scheme, rest] = PLATFORM_TRY(getscheme(raw));
  u.Scheme = std::move(scheme);
  // A single "?" at the very end means a query that is present but empty, which RawQuery alone
  // could not show. "/p?a?" goes the other way, is cut at its first "?" and gives the query "a?".
  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    u.ForceQuery = true;
    rest.remove_suffix(1);
  } else {
    auto [before, after] = split(rest, '?', true);
    rest = before;
    u.RawQuery = std::string(after);
  }
  // Without a leading slash, the text after a scheme is opaque and kept undecoded, as "x@y" in
  // "mailto:x@y".
  if (rest.empty() || rest[0] != '/') {
    if (!u.Scheme.empty()) {
      u.Opaque = std::string(rest);
      return u;
    }
    const auto colon = rest.find(':');
    // If there is no slash, find gives npos, the largest value, so any colon counts as being in
    // the first segment.
    if (colon != std::string_view::npos && colon < rest.find('/')) {
      return platform::Fail(platform::Error::New("first path segment in URL cannot contain colon"));
    }
  }
  if (rest.starts_with("//") && (!u.Scheme.empty() || !rest.starts_with("///"))) {
    auto [authority, remainder] = split(rest.substr(2), '/', false);
    // Must run before rest is replaced; an error here abandons the partly filled URL.
    PLATFORM_TRY(parseAuthority(authority, u));
    rest = remainder;
  }
  PLATFORM_TRY(setPath(u, rest));
  return u;
}

platform::Error wrapped(std::string_view url, platform::Error cause) {
  return platform::Error::Make<Error>("parse", std::string(url), std::move(cause));
}

}  // namespace

bool Error::Timeout() const {
  // The answer comes from the cause if it implements Temporal; for any other cause the cast gives
  // null and the result is false.
  const auto* t = dynamic_cast<const Temporal*>(&Err.Impl());
  return t != nullptr && t->Timeout();
}

bool Error::Temporary() const {
  const auto* t = dynamic_cast<const Temporal*>(&Err.Impl());
  return t != nullptr && t->Temporary();
}

std::string EscapeError::Message() const {
  return platform::Sprintf("invalid URL escape %q", text);
}

std::string InvalidHostError::Message() const {
  return platform::Sprintf("invalid character %q in host name", text);
}

// The fragment is cut off first, so a "?" or "/" after the "#" never reaches the other rules.
platform::Result<URL> Parse(std::string_view rawURL) {
  auto [u, frag] = split(rawURL, '#', true);
  auto parsed = parse(u);
  if (!parsed) return platform::Fail(wrapped(u, std::move(parsed).error()));
  // A "#" with nothing after it gives the same URL as no "#" at all.
  if (frag.empty()) return parsed;
  auto fragment = unescape(frag, mode::fragment);
  // Here the error names the full text, since the fault lies in the fragment that u leaves out.
  if (!fragment) return platform::Fail(wrapped(rawURL, std::move(fragment).error()));
  parsed->Fragment = std::move(*fragment);
  return parsed;
}

}  // namespace ovmera::url
