// Proxy selection rules: the agent core's HTTP proxy, HTTPS proxy and no-proxy list, parsed once, and the
// answer for any dial address (host and port) whether its connection goes through a proxy.
//
//   auto rules = httpproxy::ParseConfig({.HTTPProxy = "proxy:3128", .NoProxy = "*.corp, 10.0.0.0/8"});
//   if (rules.HttpProxy && rules.UseProxy("cloud.example:443")) ...   // dial through *rules.HttpProxy
//
// The common HTTP_PROXY / HTTPS_PROXY / NO_PROXY rules, except that no environment is read (the texts are
// given) and no-proxy domains are compared as written (trimmed, lower-cased; not converted to ASCII).
// No-proxy pieces: "*" (everything), an IP prefix ("10.0.0.0/8"), an IP address with or without a port,
// a domain "d" (d itself and hosts below it), ".d" or "*.d" (hosts below d only), each with an optional port.
// A ParsedConfig does not change once made: any number of threads may ask it at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/http/url.h"

namespace ovmera::comm::httpproxy {

// The proxy for a request URL: a proxy URL, none (go direct), or an error.
using ProxyFn =
    std::function<platform::Result<std::optional<platform::http::URL>>(const platform::http::URL& request)>;

struct Config {
  std::string HTTPProxy;
  std::string HTTPSProxy;
  std::string NoProxy;
  bool CGI = false;  // refuse the HTTP proxy for https requests (nothing here sets it)

  ProxyFn ProxyFunc() const;
};

namespace detail {
class matcher;
}  // namespace detail

class ParsedConfig {
 public:
  httpproxy::Config Config;
  // The parsed proxy URLs; none when unset or unparsable.
  std::optional<platform::http::URL> HttpsProxy;
  std::optional<platform::http::URL> HttpProxy;

  // Whether a connection to address ("host:port") goes through a proxy. An empty address does; one that
  // does not split into host and port, localhost and loopback addresses do not.
  bool UseProxy(std::string_view address) const;
  ProxyFn ProxyFunc() const;

 private:
  friend ParsedConfig ParseConfig(httpproxy::Config config);
  void init();

  std::vector<std::shared_ptr<const detail::matcher>> ipMatchers;
  std::vector<std::shared_ptr<const detail::matcher>> domainMatchers;
};

ParsedConfig ParseConfig(Config config);

}  // namespace ovmera::comm::httpproxy
