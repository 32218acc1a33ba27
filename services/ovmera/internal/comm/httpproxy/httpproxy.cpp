/*
 * Decides which proxy, if any, a request goes through. Parsing a configuration turns the proxy
 * texts into URLs and the no-proxy list into two lists of matchers, one tried only for hosts that
 * are IP addresses and one tried for all hosts. The function handed to callers picks the proxy by
 * the request's scheme, brings the request's address into "host:port" form and asks UseProxy,
 * where a single match means a direct connection. The parsed form is not changed after that, so
 * later edits to the configuration need a new function.
 */
#include "ovmera/internal/comm/httpproxy/httpproxy.h"

#include <idn2.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "ovmera/internal/comm/httpproxy/detail/parse.h"
#include "platform/format.h"
#include "platform/hostport.h"
#include "platform/ip.h"

namespace ovmera::comm::httpproxy {

namespace detail {

// One entry of the no-proxy list; true means that the address is reached without the proxy.
class matcher {
 public:
  virtual ~matcher() = default;
  // host: trimmed and lower-cased; ip: the host's address when it is one.
  virtual bool match(std::string_view host, std::string_view port,
                     const std::optional<platform::IP>& ip) const = 0;
};

namespace {

class allMatch final : public matcher {
 public:
  bool match(std::string_view, std::string_view, const std::optional<platform::IP>&) const override {
    return true;
  }
};

class cidrMatch final : public matcher {
 public:
  explicit cidrMatch(platform::IPNet cidr) : cidr_(cidr) {}
  bool match(std::string_view, std::string_view, const std::optional<platform::IP>& ip) const override {
    // A host name never matches a range, as it is not resolved here.
    return ip && cidr_.Contains(*ip);
  }

 private:
  platform::IPNet cidr_;
};

class ipMatch final : public matcher {
 public:
  ipMatch(platform::IP ip, std::string port) : ip_(ip), port_(std::move(port)) {}
  bool match(std::string_view, std::string_view port, const std::optional<platform::IP>& ip) const override {
    // An entry without a port covers all ports of the address.
    return ip && *ip == ip_ && (port_.empty() || port_ == port);
  }

 private:
  platform::IP ip_;
  std::string port_;
};

class domainMatch final : public matcher {
 public:
  domainMatch(std::string host, std::string port, bool matchHost)
      : host_(std::move(host)), port_(std::move(port)), matchHost_(matchHost) {}
  bool match(std::string_view host, std::string_view port,
             const std::optional<platform::IP>&) const override {
    // The leading dot keeps matches on label borders: ".example.com" covers "a.example.com" but
    // not "badexample.com". The bare "example.com" matches only with matchHost_, by comparison
    // without the dot.
    const bool named = host.ends_with(host_) || (matchHost_ && host == std::string_view(host_).substr(1));
    return named && (port_.empty() || port_ == port);
  }

 private:
  std::string host_;  // begins with "."
  std::string port_;
  bool matchHost_;
};

std::string lowerTrimmed(std::string_view text) {
  // Takes unsigned char because isspace is undefined for negative values, which a plain char above
  // 0x7F can have.
  const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Gives at least one piece and keeps empty ones: "a,,b" yields "a", "" and "b". The pieces point
// into the text, which must outlive them.
std::vector<std::string_view> splitComma(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const auto comma = text.find(',', start);
    out.push_back(
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

}  // namespace

bool isASCII(std::string_view text) {
  return std::ranges::all_of(text, [](unsigned char c) { return c < 0x80; });
}

platform::Result<std::string> idnaASCII(std::string_view text) {
  if (isASCII(text)) return std::string(text);
  // The library reads up to a terminating zero, which a string_view does not promise.
  const std::string in(text);
  char* out = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(in.c_str()),
                                reinterpret_cast<uint8_t**>(&out), IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) return platform::Fail(platform::Errorf("idna: %s", idn2_strerror(rc)));
  std::string result(out);
  // The library allocated the buffer, so it is freed with the library's own function, after the
  // copy above.
  idn2_free(out);
  return result;
}

platform::Result<std::optional<platform::http::URL>> parseProxy(std::string_view text) {
  if (text.empty()) return std::optional<platform::http::URL>();
  auto url = platform::http::ParseURL(text);
  if (!url || (url->scheme != "http" && url->scheme != "https" && url->scheme != "socks5")) {
    if (auto again = platform::http::ParseURL("http://" + std::string(text))) {
      return std::optional<platform::http::URL>(std::move(*again));
    }
  }
  if (!url) return platform::Fail(platform::Errorf("invalid proxy address %q: %v", text, url.error()));
  return std::optional<platform::http::URL>(std::move(*url));
}

std::string canonicalAddr(const platform::http::URL& url) {
  std::string host = url.host;
  // A host that cannot be converted is kept as written, so this function has no failure to report.
  if (auto ascii = idnaASCII(host)) host = std::move(*ascii);
  std::string port = url.port;
  if (port.empty()) {
    if (url.scheme == "http") port = "80";
    if (url.scheme == "https") port = "443";
    if (url.scheme == "socks5") port = "1080";
  }
  return platform::JoinHostPort(host, port);
}

}  // namespace detail

ParsedConfig ParseConfig(Config config) {
  ParsedConfig parsed;
  parsed.Config = std::move(config);
  parsed.init();
  return parsed;
}

void ParsedConfig::init() {
  // A text that cannot be read leaves its proxy unset and the error is dropped, so requests of
  // that kind go direct.
  if (auto p = detail::parseProxy(Config.HTTPProxy)) HttpProxy = std::move(*p);
  if (auto p = detail::parseProxy(Config.HTTPSProxy)) HttpsProxy = std::move(*p);

  for (const auto raw : detail::splitComma(Config.NoProxy)) {
    const std::string piece = detail::lowerTrimmed(raw);
    if (piece.empty()) continue;
    if (piece == "*") {
      // Replaces whatever was collected so far and ends the parsing, since no further entry could
      // add to it. The domain list alone would do for names; both are set so that either check
      // matches.
      ipMatchers = {std::make_shared<detail::allMatch>()};
      domainMatchers = {std::make_shared<detail::allMatch>()};
      return;
    }
    if (auto cidr = platform::ParseCIDR(piece)) {
      ipMatchers.push_back(std::make_shared<detail::cidrMatch>(*cidr));
      continue;
    }
    std::string host = piece;
    std::string port;
    if (auto split = platform::SplitHostPort(piece)) {
      // An entry with a port but no host, such as ":80", is skipped.
      if (split->first.empty()) continue;
      host = split->first;
      port = split->second;
    }
    if (auto ip = platform::ParseIP(host)) {
      ipMatchers.push_back(std::make_shared<detail::ipMatch>(*ip, port));
      continue;
    }
    bool matchHost = false;
    // "*.example.com" becomes ".example.com" and covers subdomains only, just as ".example.com"
    // does. Plain "example.com" gets its dot below and sets matchHost, so it covers the domain
    // itself as well.
    if (host.starts_with("*.")) host.erase(0, 1);
    if (!host.starts_with(".")) {
      matchHost = true;
      host.insert(0, ".");
    }
    domainMatchers.push_back(std::make_shared<detail::domainMatch>(host, port, matchHost));
  }
}

bool ParsedConfig::UseProxy(std::string_view address) const {
  // An empty address counts as proxied, while one that does not split into host and port goes
  // direct.
  if (address.empty()) return true;
  auto split = platform::SplitHostPort(address);
  if (!split) return false;
  const auto& [rawHost, port] = *split;
  // Local destinations go direct whatever the no-proxy list says.
  if (rawHost == "localhost") return false;
  if (auto ip = platform::ParseIP(rawHost); ip && ip->IsLoopback()) return false;
  const std::string host = detail::lowerTrimmed(rawHost);
  const auto ip = platform::ParseIP(host);
  if (ip) {
    for (const auto& m : ipMatchers) {
      if (m->match(host, port, ip)) return false;
    }
  }
  // Tried for IP hosts too, after the address matchers.
  for (const auto& m : domainMatchers) {
    if (m->match(host, port, ip)) return false;
  }
  return true;
}

ProxyFn ParsedConfig::ProxyFunc() const {
  // Parses the stored Config again, so changes made directly to this object's proxies or matchers
  // do not reach the function.
  return Config.ProxyFunc();
}

ProxyFn Config::ProxyFunc() const {
  // Copies of the returned function share this one parsed configuration, and it lives as long as
  // they do.
  auto parsed = std::make_shared<const ParsedConfig>(ParseConfig(*this));
  return
      [parsed](const platform::http::URL& request) -> platform::Result<std::optional<platform::http::URL>> {
        std::optional<platform::http::URL> proxy;
        if (request.scheme == "https") {
          proxy = parsed->HttpsProxy;
        } else {
          proxy = parsed->HttpProxy;
          // Under CGI a client's "Proxy" header arrives as the HTTP_PROXY variable, so the value
          // may come from the client. The refusal comes before the no-proxy check, so it also
          // applies to hosts on that list; https requests are not affected.
          if (proxy && parsed->Config.CGI) {
            return platform::Fail(
                platform::Error::New("refusing to use the HTTP proxy value in a CGI environment"));
          }
        }
        if (!proxy) return proxy;
        if (parsed->UseProxy(detail::canonicalAddr(request))) return proxy;
        return std::optional<platform::http::URL>();
      };
}

}  // namespace ovmera::comm::httpproxy
