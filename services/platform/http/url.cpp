/*
 * Turns URL texts into plain string fields and back, with Boost.URL doing most of the parsing,
 * resolving and percent-encoding. ParseURL and ResolveReference both end in FromView, which copies
 * the pieces out, so a URL keeps no view into the text it came from. The path is held decoded,
 * with its written form beside it when the two differ, and String and RequestURI both get the path
 * through EscapedPath. The free functions below handle single escaped texts and whole forms.
 * Queries have two readers: URL::Query gives an empty map for a query it can't parse, ParseQuery
 * reports an error.
 */
#include "platform/http/url.h"

#include <algorithm>

#include <boost/url.hpp>

#include "platform/format.h"
#include "platform/hostport.h"
#include "platform/text.h"

namespace platform::http {

namespace urls = boost::urls;

namespace {

URL FromView(urls::url_view u) {
  URL out;
  out.scheme = text::ToLower(std::string_view(u.scheme()));
  if (u.has_userinfo()) {
    out.user = u.user();
    out.has_password = u.has_password();
    out.password = u.password();
  }
  out.host = u.host_address();
  if (u.has_port()) out.port = std::string(u.port());
  out.path = u.path();
  const std::string_view encoded_path = u.encoded_path();
  // "/a%2Fb" decodes to "/a/b", which no longer tells the escaped slash from a separator, so the
  // written form is kept too. For "/a/b" both are equal and raw_path stays empty.
  if (encoded_path != out.path) out.raw_path = std::string(encoded_path);
  if (u.has_query()) out.raw_query = std::string(std::string_view(u.encoded_query()));
  if (u.has_fragment()) out.fragment = u.fragment();
  return out;
}

// With the default options a space becomes "%20", not "+".
std::string Encode(std::string_view s, const urls::grammar::lut_chars& allowed) {
  urls::encoding_opts opts;
  return urls::encode(s, allowed, opts);
}

// "%" is in neither set, so a text with escapes fails a test against them. "?" is missing from the
// path set and "#" from both.
constexpr auto kPathChars = urls::pchars + '/';
constexpr auto kQueryChars = urls::pchars + '/' + '?';

}  // namespace

std::string URL::Host() const {
  if (host.find(':') != std::string::npos) {
    // "::1" without a port gives "[::1]".
    return port.empty() ? "[" + host + "]" : JoinHostPort(host, port);
  }
  return port.empty() ? host : JoinHostPort(host, port);
}

std::string URL::PortOrDefault() const {
  if (!port.empty()) return port;
  if (scheme == "https" || scheme == "wss") return "443";
  // Any other scheme ends here as well, an empty one included.
  return "80";
}

std::string URL::EscapedPath() const {
  // raw_path wins without a comparison with path, so code that changes path on a parsed URL has to
  // clear or renew raw_path too.
  if (!raw_path.empty()) return raw_path;
  if (std::all_of(path.begin(), path.end(), kPathChars)) return path;
  return Encode(path, kPathChars);
}

std::string URL::RequestURI() const {
  std::string out = EscapedPath();
  // An empty path gives "/", and "a/b" gives "/a/b".
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  if (!raw_query.empty()) {
    out.push_back('?');
    out.append(raw_query);
  }
  return out;
}

// Puts the fields together in URL order and escapes the decoded ones for their place; raw_query
// goes out as it is. A path "//a" without a host is written "////a": the empty authority keeps "a"
// from being read as a host.
std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) out = scheme + ":";
  const std::string escaped_path = EscapedPath();
  // An authority is written when there is one to write, and when the path would otherwise read as one.
  if (!host.empty() || !port.empty() || !user.empty() || has_password || escaped_path.starts_with("//")) {
    out.append("//");
    if (!user.empty() || has_password) {
      out.append(Encode(user, urls::unreserved_chars + urls::sub_delim_chars));
      if (has_password) out.append(":" + Encode(password, urls::unreserved_chars + urls::sub_delim_chars));
      out.push_back('@');
    }
    // Only an IPv6 address goes in brackets; a name that decodes to a colon keeps it escaped.
    if (urls::parse_ipv6_address(host)) {
      out.append("[" + host + "]");
    } else {
      out.append(Encode(host, urls::unreserved_chars + urls::sub_delim_chars));
    }
    if (!port.empty()) out.append(":" + port);
  }
  out.append(escaped_path);
  if (!raw_query.empty()) out.append("?" + raw_query);
  if (!fragment.empty()) out.append("#" + Encode(fragment, urls::pchars + '/' + '?'));
  return out;
}

std::map<std::string, std::vector<std::string>> URL::Query() const {
  std::map<std::string, std::vector<std::string>> out;
  auto params = urls::parse_query(raw_query);
  // A query that does not parse counts as having no parameters; the caller sees no error.
  if (!params) return out;
  // "+" stands for a space in form-encoded queries; "%2B" is a plus.
  urls::encoding_opts opts;
  opts.space_as_plus = true;
  for (auto p : *params) {
    std::string key = p.key.decode(opts);
    // "a" and "a=" both give an empty value, so the map does not show which was written.
    std::string value = p.has_value ? p.value.decode(opts) : std::string();
    out[std::move(key)].push_back(std::move(value));
  }
  return out;
}

Result<URL> ParseURL(std::string_view text) {
  // The common request target: a path of plain characters (no escapes) with an optional plain query, read
  // as the full parse would read it.
  if (text.size() >= 1 && text.front() == '/' && !text.starts_with("//")) {
    const std::string_view path = text.substr(0, text.find('?'));
    const std::string_view query =
        path.size() < text.size() ? text.substr(path.size() + 1) : std::string_view();
    if (std::all_of(path.begin(), path.end(), kPathChars) &&
        std::all_of(query.begin(), query.end(), kQueryChars)) {
      // Without "%" in the path its decoded and written forms are the same, so raw_path can stay
      // empty. Targets with an escape or a "#" were turned away by the character tests and take
      // the full parse.
      URL out;
      out.path = std::string(path);
      out.raw_query = std::string(query);
      return out;
    }
  }
  auto u = urls::parse_uri_reference(text);
  if (!u) return Failf("parse url %q: %s", text, u.error().message());
  // After an authority the path is empty or begins with "/" (RFC 3986 section 3.3); the parser lets a port
  // that is not a number through as the start of such a path ("http://host:x/a").
  if (u->has_authority() && !u->encoded_path().empty() && u->encoded_path().front() != '/')
    return Failf("parse url %q: invalid port", text);
  return FromView(*u);
}

Result<URL> ResolveReference(const URL& base, std::string_view ref) {
  const std::string base_text = base.String();  // the views below point into it
  auto b = urls::parse_uri(base_text);
  if (!b) return Failf("parse url %q: %s", base_text, b.error().message());
  auto r = urls::parse_uri_reference(ref);
  if (!r) return Failf("parse url %q: %s", ref, r.error().message());
  urls::url dest;
  auto ok = urls::resolve(*b, *r, dest);
  if (!ok) return Failf("resolve url %q: %s", ref, ok.error().message());
  return FromView(dest);
}

// "/" is escaped too ("a/b" gives "a%2Fb"), so the text stays one segment.
std::string PathEscape(std::string_view s) {
  return Encode(s, urls::unreserved_chars);
}
std::string QueryEscape(std::string_view s) {
  return Encode(s, urls::unreserved_chars);
}

// A plus in the text becomes "%2B", which keeps it apart from a space: "a b+c" gives "a+b%2Bc".
// FormUnescape turns this back.
std::string FormEscape(std::string_view s) {
  urls::encoding_opts opts;
  opts.space_as_plus = true;
  return urls::encode(s, urls::unreserved_chars, opts);
}

std::string EncodeForm(const std::map<std::string, std::vector<std::string>>& values) {
  std::string out;
  for (const auto& [name, list] : values) {
    for (const auto& value : list) {
      // A written pair holds at least "=", so out is empty just before the first one. A name with
      // an empty list adds nothing.
      if (!out.empty()) out += '&';
      out += FormEscape(name) + "=" + FormEscape(value);
    }
  }
  return out;
}

Result<std::string> FormUnescape(std::string_view s) {
  auto v = urls::make_pct_string_view(s);
  if (!v) return Failf("invalid URL escape in %q", s);
  urls::encoding_opts opts;
  opts.space_as_plus = true;
  return v->decode(opts);
}

Result<std::map<std::string, std::vector<std::string>>> ParseQuery(std::string_view raw) {
  std::map<std::string, std::vector<std::string>> out;
  while (!raw.empty()) {
    const std::size_t amp = raw.find('&');
    const std::string_view pair = raw.substr(0, amp);
    // raw moves past the pair before the checks, so skipping an empty pair, as in "a=1&&b=2",
    // still moves the loop on.
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    // Tested before decoding, so an escaped "%3B" is accepted as part of a name or value.
    if (pair.find(';') != std::string_view::npos)
      return Fail(Error::New("invalid semicolon separator in query"));
    if (pair.empty()) continue;
    // The first "=" splits the pair, and decoding comes after: "a=b=c" gives the value "b=c", and
    // "%3D" or "%26" can't act as a separator. Without "=" the whole pair is the name and its
    // value is empty.
    const std::size_t eq = pair.find('=');
    auto key = PLATFORM_TRY(FormUnescape(pair.substr(0, eq)));
    std::string value;
    if (eq != std::string_view::npos) value = PLATFORM_TRY(FormUnescape(pair.substr(eq + 1)));
    out[std::move(key)].push_back(std::move(value));
  }
  return out;
}

// Unlike FormUnescape this leaves "+" as a plus.
Result<std::string> PathUnescape(std::string_view s) {
  auto v = urls::make_pct_string_view(s);
  if (!v) return Failf("invalid URL escape in %q", s);
  return v->decode();
}

}  // namespace platform::http
