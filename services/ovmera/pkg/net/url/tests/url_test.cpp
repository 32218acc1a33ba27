/*
 * Checks Parse against two tables, one of inputs with the parts they must yield and one of inputs
 * with the error text they must give. flat copies a URL into a plain struct so that a table row
 * can be written as a brace list and compared field by field. Lookups after each table cover what
 * the rows cannot express: whether user info or a password is present at all, and which error type
 * is the cause.
 */
#include "ovmera/pkg/net/url/url.h"

#include <gtest/gtest.h>

#include <string>

namespace ovmera::url {
namespace {

// The strings come first so that a row can stop after the fragment; forceQuery then stays false
// unless the row adds it.
struct parsed {
  std::string scheme, opaque, user, password, host, path, rawPath, rawQuery, fragment;
  bool forceQuery = false;
  bool hasUser = false;
};

parsed flat(const URL& u) {
  // The values are matched by position and must follow the order of the fields in parsed; the two
  // empty strings hold the places of user and password, filled in below.
  parsed p{u.Scheme,     u.Opaque,          "", "", u.Host, u.Path, u.RawPath, u.RawQuery, u.Fragment,
           u.ForceQuery, u.User.has_value()};
  if (u.User) {
    p.user = u.User->Username();
    p.password = u.User->Password().first;
  }
  return p;
}

TEST(Parse, ReadsTheParts) {
  struct Case {
    const char* in;
    parsed want;
  };
  // Neighbouring rows differ in one rule. "%2F" decodes to a slash that would not be escaped
  // again, so rawPath is kept, while "%20" is restored exactly and leaves rawPath empty. "//h/p"
  // has a host, but "///h/p" without a scheme is all path.
  const Case cases[] = {
      {"apn://peer@ws(example:443)/.apn", {"apn", "", "peer", "", "ws(example:443)", "/.apn", "", "", ""}},
      {"APNS://peer@http(h:8443)/.apn", {"apns", "", "peer", "", "http(h:8443)", "/.apn", "", "", ""}},
      {"apn://host:abc/x", {"apn", "", "", "", "host:abc", "/x", "", "", ""}},
      {"http://u:p%40w@h/", {"http", "", "u", "p@w", "h", "/", "", "", ""}},
      {"http://[fe80::1%25eth0]:80/", {"http", "", "", "", "[fe80::1%eth0]:80", "/", "", "", ""}},
      {"http://[::1]:/", {"http", "", "", "", "[::1]:", "/", "", "", ""}},
      {"http://h/a%2Fb?q", {"http", "", "", "", "h", "/a/b", "/a%2Fb", "q", ""}},
      {"http://h/a%20b", {"http", "", "", "", "h", "/a b", "", "", ""}},
      {"http://h/p?", {"http", "", "", "", "h", "/p", "", "", "", true}},
      {"http://h/p?a?", {"http", "", "", "", "h", "/p", "", "a?", ""}},
      {"http://h/p#a%20b", {"http", "", "", "", "h", "/p", "", "", "a b"}},
      {"http://h/p\x01q", {"http", "", "", "", "h", "/p\x01q", "/p\x01q", "", ""}},
      {"//h/p", {"", "", "", "", "h", "/p", "", "", ""}},
      {"///h/p", {"", "", "", "", "", "///h/p", "", "", ""}},
      {"mailto:x@y", {"mailto", "x@y", "", "", "", "", "", "", ""}},
      {"a/b:c", {"", "", "", "", "", "a/b:c", "", "", ""}},
      {"*", {"", "", "", "", "", "*", "", "", ""}},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.in);
    // Stops the test at a failed row, since *u below needs a value.
    ASSERT_TRUE(u) << c.in << ": " << u.error().Message();
    const auto got = flat(*u);
    EXPECT_EQ(got.scheme, c.want.scheme) << c.in;
    EXPECT_EQ(got.opaque, c.want.opaque) << c.in;
    EXPECT_EQ(got.user, c.want.user) << c.in;
    EXPECT_EQ(got.password, c.want.password) << c.in;
    EXPECT_EQ(got.host, c.want.host) << c.in;
    EXPECT_EQ(got.path, c.want.path) << c.in;
    EXPECT_EQ(got.rawPath, c.want.rawPath) << c.in;
    EXPECT_EQ(got.rawQuery, c.want.rawQuery) << c.in;
    EXPECT_EQ(got.fragment, c.want.fragment) << c.in;
    EXPECT_EQ(got.forceQuery, c.want.forceQuery) << c.in;
  }
  EXPECT_FALSE(Parse("http://h/")->User.has_value());
  // An "@" with nothing before it still sets User, with an empty name.
  EXPECT_TRUE(Parse("http://@h/")->User.has_value());
  // The second member tells a password that is present but empty from none: "u:" has one, "u" has
  // not.
  EXPECT_TRUE(Parse("http://u:@h/")->User->Password().second);
}

TEST(Parse, ErrorsNameTheInputAndCause) {
  const std::pair<const char*, const char*> cases[] = {
      {":x", "parse :x: missing protocol scheme"},
      {"a:b/c", ""},  // a scheme, then an opaque part
      {"b/c:d", ""},  // the colon comes after the first "/"
      {"1http://h", "parse 1http://h: first path segment in URL cannot contain colon"},
      {"http://a b/", "parse http://a b/: invalid character \" \" in host name"},
      {"http://a b@h/", "parse http://a b@h/: net/url: invalid userinfo"},
      {"http://%41/", "parse http://%41/: invalid URL escape \"%41\""},
      {"http://[::1/", "parse http://[::1/: missing ']' in host"},
      {"http://[::1]:80x/", "parse http://[::1]:80x/: invalid port \":80x\" after host"},
      {"http://h/%zz", "parse http://h/%zz: invalid URL escape \"%zz\""},
      {"http://h/%4", "parse http://h/%4: invalid URL escape \"%4\""},
      {"http://h/\x7f%", "parse http://h/\x7f%: invalid URL escape \"%\""},
      {"http://h\x01/", "parse http://h\x01/: invalid character \"\\x01\" in host name"},
      {"http://h/#%zz", "parse http://h/#%zz: invalid URL escape \"%zz\""},
      {"http://h/x#%zz", "parse http://h/x#%zz: invalid URL escape \"%zz\""},
      {"http://h/%zz#f", "parse http://h/%zz: invalid URL escape \"%zz\""},
      {"http://[fe80::1%25%2F]/", "parse http://[fe80::1%25%2F]/: invalid URL escape \"%2F\""},
  };
  for (const auto& [in, want] : cases) {
    auto u = Parse(in);
    // An empty want marks an input that must parse, placed here beside the failures it resembles.
    if (*want == '\0') {
      EXPECT_TRUE(u) << in;
      continue;
    }
    ASSERT_FALSE(u) << in;
    EXPECT_EQ(u.error().Message(), want);
    const auto* e = platform::As<Error>(u.error());
    ASSERT_NE(e, nullptr) << in;
    EXPECT_EQ(e->Op, "parse");
    EXPECT_FALSE(e->Timeout());
    EXPECT_FALSE(e->Temporary());
  }
  // The specific cause must still be found by type through the Error that wraps it.
  EXPECT_NE(platform::As<InvalidHostError>(Parse("http://a b/").error()), nullptr);
  EXPECT_NE(platform::As<EscapeError>(Parse("http://h/%zz").error()), nullptr);
}

}  // namespace
}  // namespace ovmera::url
