// URL splitting: credentials, bracketed IPv6, no scheme, capitals, the default ports, refused texts.
#include "dezudororo/brimwald/install/component/custom_dll/lib/url.h"

#include <gtest/gtest.h>

namespace {

using ComponentUrl::ParseUrl;
using ComponentUrl::UrlDefaults;
using ComponentUrl::UrlParts;

TEST(ParseUrl, TheTableOfForms) {
  const struct {
    const char* url;
    UrlDefaults defaults;
    UrlParts parts;
  } cases[] = {
      {"http://user:secret@proxy:3128/a/b",
       {},
       {ComponentUrl::kSchemeHttp, "proxy", 3128, "/a/b", "user", "secret", "http://proxy",
        "http://user:secret@proxy:3128", "http://user:secret@proxy:3128/a/b"}},
      {"localhost:9877/health",
       {},
       {ComponentUrl::kSchemeNone, "localhost", 9877, "/health", "", "", "localhost", "localhost:9877",
        "localhost:9877/health"}},
      {"https://[fe80::1]/x",
       {},
       {ComponentUrl::kSchemeHttps, "[fe80::1]", 0, "/x", "", "", "https://[fe80::1]", "https://[fe80::1]",
        "https://[fe80::1]/x"}},
      {"https://user@host",
       {},
       {ComponentUrl::kSchemeHttps, "host", 0, "", "user", "", "https://host", "https://user@host",
        "https://user@host"}},
      // Capitals are no scheme: the letters become the host and the slashes start the path.
      {"HTTP://host/p",
       {},
       {ComponentUrl::kSchemeNone, "HTTP", 0, "//host/p", "", "", "HTTP", "HTTP", "HTTP//host/p"}},
      {"https://host/p",
       {true, false, ComponentUrl::kSchemeNone, 0},
       {ComponentUrl::kSchemeHttps, "host", 443, "/p", "", "", "https://host", "https://host", "https://host/p"}},
      {"http://host",
       {true, false, ComponentUrl::kSchemeNone, 0},
       {ComponentUrl::kSchemeHttp, "host", 80, "", "", "", "http://host", "http://host", "http://host"}},
      {"https://host/p",
       {true, false, ComponentUrl::kSchemeNone, 8443},
       {ComponentUrl::kSchemeHttps, "host", 8443, "/p", "", "", "https://host", "https://host:8443",
        "https://host:8443/p"}},
      {"host:65535",
       {true, true, ComponentUrl::kSchemeHttps, 9877},
       {ComponentUrl::kSchemeHttps, "host", 65535, "", "", "", "https://host", "https://host:65535",
        "https://host:65535"}},
      {"host", {true, true, ComponentUrl::kSchemeHttp, 0}, {ComponentUrl::kSchemeHttp, "host", 80, "", "", "",
                                                             "http://host", "http://host", "http://host"}},
      // Refused: credentials without a scheme, a password without a user, the empty text, a port over 16 bits.
      {"user:pw@host", {}, {}},
      {"http://:pw@host", {}, {}},
      {"", {}, {}},
      {"host:65536", {}, {}},
      {"http://host:99999999999999999999/x", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseUrl(c.url, c.defaults), c.parts) << c.url;
  EXPECT_EQ(ParseUrl("http://h:1/x"), ParseUrl("http://h:1/x", UrlDefaults{}));
  EXPECT_EQ(ParseUrl("http://h/" + std::string(2000, 'a')), UrlParts{});
}

}  // namespace
