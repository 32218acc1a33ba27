/*
 * Checks the LDAP client's parts that need no directory server: configuration rules, time limits,
 * addresses, search options, error kinds and escaping. Most tests compare pure functions with
 * tables of exact results. The Open test relies on validation failing before any connection, and
 * the Dial test provokes real failures on loopback and in name lookup. Error tests check the kind
 * through the chain of causes as well as the text, because callers branch on the kind.
 */
#include <gtest/gtest.h>

#include "platform/format.h"
#include "quorvane/internal/ds/ldap/client.h"
#include "quorvane/internal/ds/ldap/detail/dial.h"
#include "quorvane/internal/ds/ldap/detail/tls.h"
#include "quorvane/internal/ds/ldap/errors.h"
#include "quorvane/internal/ds/ldap/filter.h"
#include "quorvane/internal/ds/model/errors.h"

namespace quorvane::ds::ldap {
namespace {

using namespace std::chrono_literals;

// Passes Validate as it stands, so a test's own change decides the outcome. UseSSL, Port and
// ServerName keep their defaults, which the address and SNI cases build on.
Config Valid() {
  Config c;
  c.Host = "dc1.corp.example.com";
  c.BindDN = "cn=admin,dc=corp,dc=example,dc=com";
  c.BindPassword = "secret";
  return c;
}

// Text of nothing but white space counts as missing for the host and the server name. When host
// and bind DN are both empty, the host is the one reported. A server name is demanded under
// UseSSL, but not when verification is skipped, since there is then no name to verify against.
TEST(Config, ValidateInOrder) {
  struct Case {
    const char* name;
    std::function<void(Config&)> change;
    std::string error;  // empty: valid
  } cases[] = {
      {"valid", [](Config&) {}, ""},
      {"blank host", [](Config& c) { c.Host = " \t"; }, "host expected"},
      {"host checked first", [](Config& c) { c.Host = ""; c.BindDN = ""; }, "host expected"},
      {"no bind dn", [](Config& c) { c.BindDN = ""; }, "bind domain name expected"},
      {"no password", [](Config& c) { c.BindPassword = ""; }, "bind password expected"},
      {"ldaps without sni", [](Config& c) { c.UseSSL = true; c.ServerName = "  "; }, "sni expected"},
      {"ldaps skipping verification", [](Config& c) { c.UseSSL = true; c.InsecureSkipVerify = true; }, ""},
      {"ldaps with sni", [](Config& c) { c.UseSSL = true; c.ServerName = "dc1"; }, ""},
  };
  for (const auto& c : cases) {
    Config config = Valid();
    c.change(config);
    auto r = config.Validate();
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name;
    } else {
      // ASSERT rather than EXPECT: the lines below read r.error(), which needs a failed result.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().Message(), c.error) << c.name;
      EXPECT_TRUE(platform::Is(r.error(), model::ErrExpected)) << c.name;
    }
  }
}

// Getting Validate's own message out of Open shows that the configuration is checked before the
// address is used.
TEST(Open, InvalidConfigFailsBeforeConnecting) {
  Config c = Valid();
  c.Host = "198.51.100.1";  // would hang if dialled
  c.BindPassword = "";
  auto client = Open(platform::Context::Background(), c);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().Message(), "bind password expected");
}

// A zero timeout means 120 s for connect, bind and request, and no search limit. Otherwise connect
// is raised to at least 1 s (300 ms gives 1 s), the initial bind is capped at 10 s (30 s gives 10
// s), and the request limit is the timeout itself. The search limit is in whole seconds, rounded
// down: 1900 ms gives 1 and 300 ms gives 0.
TEST(Limits, FromTimeout) {
  struct Case {
    platform::Duration timeout, connect, bind, request;
    int search;
  } cases[] = {
      {0ns, 120s, 120s, 120s, 0},
      {300ms, 1s, 300ms, 300ms, 0},
      {1900ms, 1900ms, 1900ms, 1900ms, 1},
      {30s, 30s, 10s, 30s, 30},
  };
  for (const auto& c : cases) {
    auto l = LimitsOf(c.timeout);
    EXPECT_EQ(l.connect, c.connect) << platform::FormatDuration(c.timeout);
    EXPECT_EQ(l.initial_bind, c.bind) << platform::FormatDuration(c.timeout);
    EXPECT_EQ(l.request, c.request) << platform::FormatDuration(c.timeout);
    EXPECT_EQ(l.search_seconds, c.search) << platform::FormatDuration(c.timeout);
  }
}

// An IPv6 host needs the brackets, or its colons would run into the one before the port. The steps
// build on one Config: UseSSL is still on at the end, where the explicit port 3269 takes the place
// of 636.
TEST(Address, DefaultPortsAndBrackets) {
  Config c = Valid();
  c.Host = "fe80::1";
  EXPECT_EQ(AddressOf(c), "[fe80::1]:389");
  c.UseSSL = true;
  EXPECT_EQ(AddressOf(c), "[fe80::1]:636");
  c.Host = "dc1";
  c.Port = 3269;
  EXPECT_EQ(AddressOf(c), "dc1:3269");
}

// All options are applied to the same object, so the first two must leave 100 and 2 untouched.
// Zero is no size limit to set, yet it is a valid scope (base object), while 3 is outside the
// accepted scopes.
TEST(SearchOptions, OnlyMeaningfulValuesChangeTheDefaults) {
  searchOptions o;
  WithSearchSizeLimit(0)(o);
  WithSearchScope(3)(o);
  EXPECT_EQ(o.sizeLimit, 100);
  EXPECT_EQ(o.scope, 2);
  WithSearchSizeLimit(7)(o);
  WithSearchScope(0)(o);
  EXPECT_EQ(o.sizeLimit, 7);
  EXPECT_EQ(o.scope, 0);
}

TEST(ProtocolError, TextAndCause) {
  auto cause = platform::Error::New("dial tcp 10.0.0.1:636: i/o timeout");
  auto err = NewProtocolError(kResultNetworkError, cause);
  EXPECT_EQ(err.Message(), "LDAP Result Code 200 \"Network Error\": dial tcp 10.0.0.1:636: i/o timeout");
  EXPECT_TRUE(platform::Is(err, cause));
  // An empty cause still leaves the colon and the space after the name.
  EXPECT_EQ(NewProtocolError(49, "").Message(), "LDAP Result Code 49 \"Invalid Credentials\": ");
}

// The kind comes from the chain, not from the text: a plain error reading "connection refused" has
// none, and code 200 stays a network error even when its cause says "timed out". A dial kind under
// a 200 wins over the code. Codes 3 and 85 both mean a timeout, and a code without a kind, such as
// 32, gives nothing.
TEST(KnownError, Kinds) {
  struct Case {
    const char* name;
    platform::Error err;
    std::optional<platform::Error> kind;
  } cases[] = {
      {"refused", platform::Errorf("dial tcp 1.2.3.4:389: connect: %w", ErrConnectionRefused),
       ErrConnectionRefused},
      {"no such host",
       platform::Errorf("ldap.Open: failed to establish connection: %w",
                        platform::Errorf("dial tcp: lookup x.invalid: %w", ErrNoSuchHost)),
       ErrNoSuchHost},
      {"dial kind wins over code",
       NewProtocolError(kResultNetworkError, platform::Errorf("dial tcp: %w", ErrConnectionRefused)),
       ErrConnectionRefused},
      {"text alone is no kind", platform::Error::New("dial tcp 1.2.3.4:389: connect: connection refused"),
       std::nullopt},
      {"wrapped 49",
       platform::Errorf("ldap.Open: initial bind for user %q failed: %w", "cn=x", NewProtocolError(49, "")),
       ErrInvalidCredentials},
      {"3", NewProtocolError(3, ""), ErrTimeout},
      {"85", NewProtocolError(85, "x"), ErrTimeout},
      {"4", NewProtocolError(4, ""), ErrResultSizeLimitExceeded},
      {"200", NewProtocolError(kResultNetworkError, "ldap: connection timed out"), ErrNetworkError},
      {"32", NewProtocolError(32, "no such object"), std::nullopt},
      {"plain", platform::Error::New("something else"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto kind = KnownError(c.err);
    // Stops the test on a mismatch, so that *c.kind below is read only when it holds a value.
    ASSERT_EQ(kind.has_value(), c.kind.has_value()) << c.name;
    if (kind) {
      EXPECT_TRUE(kind->SameAs(*c.kind)) << c.name << ": " << kind->Message();
    }
  }
}

// The dialers make the kinds where the failure happens; the texts stay the system's.
TEST(Dial, FailuresCarryTheirKinds) {
  const auto ctx = platform::Context::Background();
  // Nothing listens on port 1 of loopback.
  auto plain = detail::DialTCP(ctx, "127.0.0.1", 1, 2s);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Message(), "dial tcp 127.0.0.1:1: connect: connection refused");
  EXPECT_TRUE(platform::Is(plain.error(), ErrConnectionRefused));
  // The TCP connection is refused before any handshake could start, so this needs no TLS server
  // and must give the same kind as the plain dial.
  auto tls = detail::DialTLSTransport(ctx, "127.0.0.1", 1, 2s);
  ASSERT_FALSE(tls);
  EXPECT_TRUE(platform::Is(tls.error(), ErrConnectionRefused)) << tls.error().Message();

  // The .invalid domain is reserved and never resolves. The end of the message is the resolver's
  // own wording and differs between systems, so only its start is compared.
  auto lookup = detail::ResolveTCP("no-such-host.invalid", 389);
  ASSERT_FALSE(lookup);
  EXPECT_TRUE(lookup.error().Message().starts_with("dial tcp: lookup no-such-host.invalid: "));
  EXPECT_TRUE(platform::Is(lookup.error(), ErrNoSuchHost)) << lookup.error().Message();
}

TEST(BaseDN, LabelsEscaped) {
  EXPECT_EQ(BaseDN("example.com"), "dc=example,dc=com");
  EXPECT_EQ(BaseDN("corp.example.com"), "dc=corp,dc=example,dc=com");
  // An empty domain still gives one label with an empty value, not an empty name.
  EXPECT_EQ(BaseDN(""), "dc=");
  EXPECT_EQ(BaseDN("a,b.com"), "dc=a\\,b,dc=com");
  // Splits at the dot into "#x+y" and " z ". The leading "#" and the "+" get a backslash in the
  // first label, the spaces at both ends in the second.
  EXPECT_EQ(BaseDN("#x+y. z "), "dc=\\#x\\+y,dc=\\ z\\ ");
  // A tab, CR or LF at an edge would be dropped as white space by a reader of the name.
  EXPECT_EQ(BaseDN("\tx\n.a\tb"), "dc=\\09x\\0a,dc=a\tb");
}

// The comma, "=" and space of the last case stay as they are: they have a meaning in distinguished
// names but need no escape in a filter value.
TEST(EscapeFilter, SpecialAndHighBytes) {
  EXPECT_EQ(EscapeFilter("a*b"), "a\\2ab");
  EXPECT_EQ(EscapeFilter("(cn=x)\\"), "\\28cn=x\\29\\5c");
  EXPECT_EQ(EscapeFilter(std::string("a\0b", 3)), "a\\00b");
  EXPECT_EQ(EscapeFilter("\xC3\xA9"), "\\c3\\a9");
  EXPECT_EQ(EscapeFilter("plain.name-1@x =,"), "plain.name-1@x =,");
}

}  // namespace
}  // namespace quorvane::ds::ldap
