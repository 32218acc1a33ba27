#include "ovmera/internal/comm/httpproxy/httpproxy.h"

#include <gtest/gtest.h>

#include "ovmera/internal/comm/httpproxy/detail/parse.h"

namespace ovmera::comm::httpproxy {
namespace {

TEST(UseProxy, NoProxyRules) {
  struct Case {
    const char* noProxy;
    const char* address;
    bool proxied;
  };
  const Case cases[] = {
      {"*", "cloud.example:443", false},
      {"*", "10.1.1.1:80", false},
      {"a.example, *", "b.example:80", false},
      {"  Corp.Example  ", "corp.example:443", false},
      {"corp.example", "host.corp.example:80", false},
      {"corp.example", "CORP.example:80", false},
      {"corp.example", "xcorp.example:80", true},
      {"corp.example", "other.example:80", true},
      {".corp.example", "host.corp.example:80", false},
      {".corp.example", "corp.example:80", true},
      {"*.corp.example", "a.b.corp.example:80", false},
      {"*.corp.example", "corp.example:80", true},
      {"corp.example:8443", "corp.example:8443", false},
      {"corp.example:8443", "a.corp.example:8443", false},
      {"corp.example:8443", "corp.example:443", true},
      {"10.1.2.3", "10.1.2.3:1", false},
      {"10.1.2.3", "[::ffff:10.1.2.3]:443", false},
      {"10.1.2.3", "10.1.2.4:443", true},
      {"10.1.2.3:80", "10.1.2.3:80", false},
      {"10.1.2.3:80", "10.1.2.3:81", true},
      {"[2001:db8::1]:443", "[2001:db8::1]:443", false},
      {"10.0.0.0/8", "10.200.3.4:9999", false},
      {"10.0.0.0/8", "11.0.0.1:80", true},
      {"2001:db8::/32", "[2001:db8:1::5]:443", false},
      {"", "localhost:80", false},
      {"", "127.5.5.5:443", false},
      {"", "[::1]:9877", false},
      {"", "LOCALHOST:80", true},
      {"localhost", "LOCALHOST:80", false},
      {"", "no-port.example", false},
      {"", "", true},
      {":8080", "anything.example:8080", true},
      {",, ,", "anything.example:80", true},
      // Domain pieces are compared as text against IP hosts as well.
      {"1.2.3", "4.1.2.3:80", false},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseConfig({.HTTPProxy = "proxy:3128", .NoProxy = c.noProxy});
    EXPECT_EQ(parsed.UseProxy(c.address), c.proxied)
        << "no-proxy \"" << c.noProxy << "\", address " << c.address;
  }
}

TEST(ParseConfig, ProxyTexts) {
  struct Case {
    const char* text;
    const char* scheme;  // nullptr: no proxy
    const char* host;
  };
  const Case cases[] = {
      {"proxy.example:3128", "http", "proxy.example:3128"},
      {"10.0.0.1:3128", "http", "10.0.0.1:3128"},
      {"http://user:pw@proxy.example:3128", "http", "proxy.example:3128"},
      {"https://proxy.example:8443", "https", "proxy.example:8443"},
      {"socks5://proxy.example:1080", "socks5", "proxy.example:1080"},
      {"ftp://proxy.example:21", "http", "ftp"},  // an unknown scheme is read again after "http://"
      {"", nullptr, nullptr},
      {"http://[::1", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseConfig({.HTTPProxy = c.text});
    if (c.scheme == nullptr) {
      EXPECT_FALSE(parsed.HttpProxy) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed.HttpProxy) << c.text;
    EXPECT_EQ(parsed.HttpProxy->scheme, c.scheme) << c.text;
    EXPECT_EQ(parsed.HttpProxy->Host(), c.host) << c.text;
  }
  EXPECT_FALSE(ParseConfig({.HTTPProxy = "proxy:1"}).HttpsProxy);
  // The installer writes login and password percent-encoded, without a scheme.
  const auto encoded = ParseConfig({.HTTPProxy = "a%40b:p%3Aw%2Fx@P:8080"});
  ASSERT_TRUE(encoded.HttpProxy);
  EXPECT_EQ(encoded.HttpProxy->user, "a@b");
  EXPECT_EQ(encoded.HttpProxy->password, "p:w/x");
  EXPECT_EQ(encoded.HttpProxy->Host(), "P:8080");
  auto err = detail::parseProxy("http://[::1");
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().Message().starts_with("invalid proxy address \"http://[::1\": "))
      << err.error().Message();
}

TEST(ProxyFunc, ChoosesBySchemeAndRules) {
  const Config config{
      .HTTPProxy = "http-proxy:3128", .HTTPSProxy = "https://tls-proxy:8443", .NoProxy = "direct.example"};
  const auto proxy = config.ProxyFunc();
  const auto hostOf = [&](const char* url) -> std::string {
    auto got = proxy(platform::http::ParseURL(url).value());
    if (!got) return "error: " + got.error().Message();
    return *got ? (*got)->Host() : "direct";
  };
  EXPECT_EQ(hostOf("http://cloud.example/a"), "http-proxy:3128");
  EXPECT_EQ(hostOf("https://cloud.example/a"), "tls-proxy:8443");
  EXPECT_EQ(hostOf("https://direct.example/a"), "direct");
  EXPECT_EQ(hostOf("http://localhost:8080/"), "direct");

  const auto cgi = Config{.HTTPProxy = "p:1", .CGI = true}.ProxyFunc();
  EXPECT_FALSE(cgi(platform::http::ParseURL("http://cloud.example/").value()));
}

TEST(ProxyFunc, InternationalHostsAreComparedInASCII) {
  EXPECT_EQ(detail::idnaASCII("b\xC3\xBC"
                              "cher.example")
                .value(),
            "xn--bcher-kva.example");
  EXPECT_EQ(detail::idnaASCII("plain.example").value(), "plain.example");
  EXPECT_FALSE(
      detail::idnaASCII("a\xE2\x80\x8D"
                        "b.example"));  // a joiner outside its context

  platform::http::URL url{.scheme = "https",
                          .host =
                              "b\xC3\xBC"
                              "cher.example"};
  EXPECT_EQ(detail::canonicalAddr(url), "xn--bcher-kva.example:443");
  url.scheme = "socks5";
  EXPECT_EQ(detail::canonicalAddr(url), "xn--bcher-kva.example:1080");
  const auto proxy = Config{.HTTPSProxy = "p:1", .NoProxy = "xn--bcher-kva.example"}.ProxyFunc();
  url.scheme = "https";
  EXPECT_FALSE(proxy(url).value());
}

}  // namespace
}  // namespace ovmera::comm::httpproxy
