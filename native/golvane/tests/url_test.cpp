#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "golvane/simple_uri.h"
#include "golvane/url.h"

namespace {

UrlParts Parts(SchemeKind scheme, std::string host, std::uint16_t port, std::string path, std::string user,
               std::string password, std::string base, std::string authority) {
  UrlParts parts{scheme, host, port, path, user, password, base, authority, ""};
  parts.full = parts.authority + parts.path;
  return parts;
}

TEST(ParseUrl, WithTheDefaultsOfTheCheck) {
  const UrlDefaults defaults{true, true, kSchemeHttps, 9877};
  const struct {
    std::string text;
    UrlParts parts;
  } cases[] = {
      {"host1", Parts(2, "host1", 9877, "", "", "", "https://host1", "https://host1:9877")},
      {"http://host1", Parts(1, "host1", 9877, "", "", "", "http://host1", "http://host1:9877")},
      {"https://host1:8443/path", Parts(2, "host1", 8443, "/path", "", "", "https://host1", "https://host1:8443")},
      {"host1:80/a?b=c", Parts(2, "host1", 80, "/a?b=c", "", "", "https://host1", "https://host1:80")},
      {"user:pw@host1", {}},
      {"user@host1", {}},
      {"https://:pw@host1", {}},
      {"https://user@host1",
       Parts(2, "host1", 9877, "", "user", "", "https://host1", "https://user@host1:9877")},
      {"http://user:pw@host1:81",
       Parts(1, "host1", 81, "", "user", "pw", "http://host1", "http://user:pw@host1:81")},
      {"[fe80::1]:9877", Parts(2, "[fe80::1]", 9877, "", "", "", "https://[fe80::1]", "https://[fe80::1]:9877")},
      {"https://[::1]", Parts(2, "[::1]", 9877, "", "", "", "https://[::1]", "https://[::1]:9877")},
      // the number keeps its low 16 bits, the text all of it
      {"host1:65537", Parts(2, "host1", 1, "", "", "", "https://host1", "https://host1:65537")},
      {"", {}},
      // another scheme is a host followed by a path
      {"ftp://host1", Parts(2, "ftp", 9877, "//host1", "", "", "https://ftp", "https://ftp:9877")},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseUrl(c.text, defaults), c.parts) << c.text;
  EXPECT_THROW(ParseUrl("host1:4294967296", defaults), std::out_of_range);
  EXPECT_EQ(ParseUrl("host1:4294967295", defaults).authority, "https://host1:4294967295");
}

// Far below the longest text a command line can carry, which would exhaust the stack.
TEST(ParseUrl, LengthOfAnAddressIsBounded) {
  const UrlDefaults defaults{true, true, kSchemeHttps, 9877};
  const std::string longest = "host1/" + std::string(kLongestAddress - 6, 'p');
  EXPECT_EQ(ParseUrl(longest, defaults).full, "https://host1:9877" + longest.substr(5));
  EXPECT_EQ(ParseUrl(longest + "p", defaults), UrlParts{});
  EXPECT_EQ(ParseUrl("host1/" + std::string(32000, 'p'), defaults), UrlParts{});
  // Texts of the longest length that make the expression try hardest.
  const std::size_t n = kLongestAddress;
  for (const std::string& text : {"[" + std::string(n - 1, ':'), "https://" + std::string(n - 8, 'a'),
                                  std::string(n - 1, ':') + "@", "[" + std::string(n - 2, ']') + "]",
                                  std::string(n, '9')}) {
    ParseUrl(text, defaults);
  }
}

TEST(ParseUrl, TheSchemesOwnPortIsLeftOut) {
  const UrlDefaults defaults{true, true, kSchemeHttps, 0};
  EXPECT_EQ(ParseUrl("host1", defaults), Parts(2, "host1", 443, "", "", "", "https://host1", "https://host1"));
  EXPECT_EQ(ParseUrl("http://host1/x", defaults), Parts(1, "host1", 80, "/x", "", "", "http://host1", "http://host1"));
  EXPECT_EQ(ParseUrl("host1:8080", defaults),
            Parts(2, "host1", 8080, "", "", "", "https://host1", "https://host1:8080"));
  // Without defaults there is no scheme and no port to complete.
  EXPECT_EQ(ParseUrl("host1", UrlDefaults{}), Parts(0, "host1", 0, "", "", "", "host1", "host1"));
  EXPECT_EQ(ParseUrl("host1", UrlDefaults{true, false, kSchemeNone, 9877}),
            Parts(0, "host1", 0, "", "", "", "host1", "host1"));
}

TEST(SimpleUri, ScansForItsSeparators) {
  const struct {
    std::string text;
    std::string scheme, host;
    int port;
    std::string path, query;
  } cases[] = {
      {"https://host1", "https", "host1", 0, "", ""},
      {"host1:9877", "", "host1", 9877, "", ""},
      {"a://", "", "a", 0, "//", ""},
      {"a://b", "a", "b", 0, "", ""},
      {"http://h:81/api/v1?x=1&y=2", "http", "h", 81, "/api/v1", "x=1&y=2"},
      {"h:  42x/p", "", "h", 42, "/p", ""},
      {"h:-5", "", "h", -5, "", ""},
      {"h:99999999999", "", "h", 2147483647, "", ""},
      {"h?q", "", "h", 0, "", "q"},
      {"h:1?q/r", "", "h", 1, "", "q/r"},
      {"a?b://h", "a?b", "", 0, "", "b://h"},
      {"", "", "", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Http::SimpleUri uri(c.text);
    EXPECT_EQ(uri.GetScheme(), c.scheme);
    const Http::UriAuthority authority = uri.GetAuthority();
    EXPECT_EQ(authority.host, c.host);
    EXPECT_EQ(authority.port, c.port);
    EXPECT_EQ(authority.user, "");
    EXPECT_EQ(authority.password, "");
    EXPECT_EQ(uri.GetPath().path, c.path);
    EXPECT_EQ(uri.GetQuery(), c.query);
  }
}

TEST(SimpleUri, QueryParametersAreJoinedByAmpersands) {
  Http::SimpleUri uri("h/p");
  uri.AddQueryParameter("a=1");
  uri.AddQueryParameter("b=2");
  EXPECT_EQ(uri.GetQuery(), "a=1&b=2");
  EXPECT_EQ(uri.SetAuthority("u", "p", "host2", 8), 8);
  EXPECT_EQ(uri.GetAuthority().host, "host2");
  const Http::Uri& as_interface = uri;
  EXPECT_EQ(&as_interface.GetQueryObject(), &uri.GetQueryObject());
}

}  // namespace
