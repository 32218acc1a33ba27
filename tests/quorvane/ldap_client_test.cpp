// The LDAP client against a real slapd (and, for failing handshakes, openssl s_server), with ldapsearch and
// openssl as the references.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/concurrency/task.h"
#include "platform/format.h"
#include "platform/scope.h"
#include "quorvane/internal/cryptox/cert_pool.h"
#include "quorvane/internal/ds/ldap/certificates.h"
#include "quorvane/internal/ds/ldap/client.h"
#include "quorvane/internal/ds/ldap/errors.h"
#include "sevrane/netx/httpx/httpxtest/roots_file.h"
#include "skelmar/skelmar.h"
#include "slapd.h"

namespace quorvane::ds::ldap {
namespace {

using namespace std::chrono_literals;
using dirlink::fixtures::RunShell;
using dirlink::fixtures::SilentListener;
using dirlink::fixtures::SlapdServer;
using dirlink::fixtures::TLSPeer;
using platform::Context;
using sevrane::httpx::httpxtest::ScopedRootsFile;
using testing::HasSubstr;

// Owned by SlapdEnvironment, which sets it in SetUp and clears it in TearDown. The helpers and
// tests below dereference it without a check, so nothing may use them before RUN_ALL_TESTS has run
// the environment's SetUp, for instance to initialise a static.
SlapdServer* slapd = nullptr;

// The server's root, the test CA, is the process's one system root unless a test says otherwise.
class SlapdEnvironment : public testing::Environment {
 public:
  // The order matters: the server object supplies the path of ca.pem, so it has to exist before
  // the roots file can be named.
  void SetUp() override {
    server_ = std::make_unique<SlapdServer>();
    slapd = server_.get();
    roots_ = std::make_unique<ScopedRootsFile>(slapd->path("ca.pem"));
  }
  // Undoes SetUp in reverse. The roots guard goes while the server whose file it names still
  // exists, and the shared pointer is cleared before its target is destroyed, so it never dangles.
  void TearDown() override {
    roots_.reset();
    slapd = nullptr;
    server_.reset();
  }

 private:
  std::unique_ptr<SlapdServer> server_;
  std::unique_ptr<ScopedRootsFile> roots_;
};

// For its scope the process trusts another CA only: the server's chain leads to no system root.
struct TestCAUntrusted : ScopedRootsFile {
  // Takes effect inside the environment's own ScopedRootsFile, so an instance has to end within
  // the test that made it. The tests hold it in a block or in a per-case optional, and it must
  // exist before the connection is opened.
  TestCAUntrusted() : ScopedRootsFile(slapd->path("other-ca.pem")) {}
};

// Base for the other configurations: bound as the administrator, without TLS. The 10 s limit is
// generous for ordinary requests; the tests of time limits and cancellation replace it.
Config Plain() {
  Config c;
  c.Host = "127.0.0.1";
  c.Port = slapd->port();
  c.BindDN = SlapdServer::kAdminDN;
  c.BindPassword = SlapdServer::kAdminPassword;
  c.Timeout = 10s;
  return c;
}

Config Secure() {
  Config c = Plain();
  c.Port = slapd->ldaps_port();
  c.UseSSL = true;
  c.ServerName = SlapdServer::kServerName;
  c.RootCA = slapd->ca_pem();
  return c;
}

// Collects entries as "dn" -> attribute -> values.
class Collect final : public SearchResult {
 public:
  explicit Collect(std::vector<std::string> attributes) : attributes_(std::move(attributes)) {}
  std::vector<std::string> Attributes() const override { return attributes_; }
  // Values are sorted because LDAP gives an attribute's values no order, and LdapSearch sorts its
  // own the same way, so the two maps compare equal. For example {"top", "person"} is kept as
  // {"person", "top"}. An entry without attributes still gets its key in entries.
  void ReadEntry(const Entry& entry) override {
    order.push_back(entry.DN);
    auto& attrs = entries[entry.DN];
    for (const auto& a : entry.Attributes) {
      auto& values = attrs[a.Name];
      values.insert(values.end(), a.Values.begin(), a.Values.end());
      std::sort(values.begin(), values.end());
    }
  }
  // Gets one DN per ReadEntry call, so its size counts deliveries, even of the same DN twice.
  // Nothing clears it between searches: a collector used again accumulates.
  std::vector<std::string> order;
  std::map<std::string, std::map<std::string, std::vector<std::string>>> entries;

 private:
  std::vector<std::string> attributes_;
};

// The same shape from ldapsearch's LDIF output (no line wrapping, no base64 expected in the seed).
std::map<std::string, std::map<std::string, std::vector<std::string>>> LdapSearch(const std::string& base,
                                                                                  const std::string& scope,
                                                                                  const std::string& filter,
                                                                                  const std::string& attrs) {
  // -LLL leaves out comments and the version line, and the wrap option keeps each value on one
  // line, as the line parser below needs. Base, scope and filter reach the shell as one word each
  // and must hold no single quote; attrs is left unquoted so that the shell splits it into
  // separate names.
  const std::string out = RunShell(platform::Sprintf(
      "ldapsearch -LLL -o ldif-wrap=no -x -H ldap://127.0.0.1:%d -D '%s' -w '%s' -b '%s' -s %s '%s' %s",
      slapd->port(), SlapdServer::kAdminDN, SlapdServer::kAdminPassword, base, scope, filter, attrs));
  std::map<std::string, std::map<std::string, std::vector<std::string>>> result;
  std::istringstream in(out);
  std::string line, dn;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // The split is at the first ": ", so a value may contain the separator itself: "cn: a: b"
    // gives the name "cn" and the value "a: b".
    const auto colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon), value = line.substr(colon + 2);
    if (name == "dn") {
      dn = value;
      // Creates the entry even if no attribute line follows, as Collect does for an entry that has
      // none of the requested attributes. Without it such an entry would be missing from this side
      // of the comparison.
      result[dn];
    } else {
      auto& values = result[dn][name];
      values.push_back(value);
      std::sort(values.begin(), values.end());
    }
  }
  return result;
}

// Records a failure and returns null instead of asserting, since gtest's ASSERT macros work only
// in functions returning void. Callers therefore wrap the result in ASSERT_TRUE before using it.
std::unique_ptr<Client> MustOpen(const Config& c) {
  auto client = Open(Context::Background(), c);
  if (!client) ADD_FAILURE() << client.error().Message();
  return client ? std::move(*client) : nullptr;
}

// An error that KnownError maps to no kind counts as a mismatch, so the calling expectation fails
// and the empty result is not dereferenced.
bool IsKind(const platform::Error& err, const platform::Error& kind) {
  auto known = KnownError(err);
  return known && known->SameAs(kind);
}

TEST(LdapClient, SearchMatchesLdapsearch) {
  auto client = MustOpen(Plain());
  ASSERT_TRUE(client);
  struct Case {
    // The word in scope goes to ldapsearch and the options to the client, so both must name the
    // same scope: 0 is base and 1 is one level. The cases without options are compared with "sub",
    // which also fixes the whole subtree as the client's default.
    std::string base, scope, filter;
    std::vector<std::string> attrs;
    std::vector<SearchOption> options;
  } cases[] = {
      {"ou=people,dc=example,dc=com", "sub", "(objectClass=inetOrgPerson)", {"uid", "cn", "mail"}, {}},
      {"dc=example,dc=com", "sub", "(|(cn=engineers)(uid=carol))", {"member", "sn"}, {}},
      {"dc=example,dc=com", "one", "(objectClass=*)", {"ou"}, {WithSearchScope(1)}},
      {"uid=alice,ou=people,dc=example,dc=com",
       "base",
       "(objectClass=*)",
       {"cn", "objectClass", "mail"},
       {WithSearchScope(0)}},
  };
  for (const auto& c : cases) {
    Collect got(c.attrs);
    auto ok = client->Search(Context::Background(), c.base, c.filter, got, c.options);
    ASSERT_TRUE(ok) << c.filter << ": " << ok.error().Message();
    std::string attr_list;
    for (const auto& a : c.attrs) attr_list += " " + a;
    EXPECT_EQ(got.entries, LdapSearch(c.base, c.scope, c.filter, attr_list)) << c.filter;
    // Two empty maps would compare equal, so a search that finds nothing on either side has to be
    // ruled out separately.
    EXPECT_FALSE(got.entries.empty()) << c.filter;
  }
}

TEST(LdapClient, BindAsUserAndBindFailures) {
  auto client = MustOpen(Plain());
  ASSERT_TRUE(client);
  const Context ctx = Context::Background();
  EXPECT_TRUE(client->Bind(ctx, "uid=alice,ou=people,dc=example,dc=com", SlapdServer::UserPassword("alice")));

  auto wrong = client->Bind(ctx, "uid=alice,ou=people,dc=example,dc=com", "nope");
  ASSERT_FALSE(wrong);
  // What follows the last colon is the diagnostic text, empty for this answer, so the expected
  // string ends in a space. The next case shows the same format with a text in that place.
  EXPECT_EQ(wrong.error().Message(), "LDAP Result Code 49 \"Invalid Credentials\": ");
  EXPECT_TRUE(IsKind(wrong.error(), ErrInvalidCredentials));

  // In LDAP a simple bind with a name and an empty password is an unauthenticated bind, which a
  // server may accept without checking any password. The client therefore has to refuse it itself,
  // and the message with code 206 shows that the refusal is its own.
  auto empty = client->Bind(ctx, "uid=alice,ou=people,dc=example,dc=com", "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(),
            "LDAP Result Code 206 \"Empty password not allowed by the client\": "
            "ldap: empty password not allowed by the client");

  // After a failed bind the connection still serves (anonymously readable here).
  Collect got({"uid"});
  EXPECT_TRUE(client->Search(ctx, "ou=people,dc=example,dc=com", "(uid=bob)", got));
  EXPECT_EQ(got.order.size(), 1u);
  EXPECT_TRUE(client->Close());
  // A closed client reports the closed connection and does not quietly dial again. The collector's
  // count was checked before, so this call cannot disturb it.
  auto closed = client->Search(ctx, "ou=people,dc=example,dc=com", "(uid=bob)", got);
  ASSERT_FALSE(closed);
  EXPECT_THAT(closed.error().Message(), HasSubstr("connection closed"));
}

// Under a work scope a bound connection serves the next Open, which then does not bind again: a password
// changed on the server in between does not matter to it, while every new connection is refused.
TEST(LdapClient, ScopeKeepsABoundConnection) {
  const std::string bob = "uid=bob,ou=people,dc=example,dc=com";
  // Changes the password as the administrator, over a connection of ldapmodify's own, so bob's
  // open connections are not touched. The doubled backslashes leave \n for the shell's printf to
  // expand. The password becomes part of printf's format, so it must hold no percent sign or
  // quote.
  const auto setPassword = [&](const std::string& password) {
    RunShell(platform::Sprintf(
        "printf 'dn: %s\\nchangetype: modify\\nreplace: userPassword\\nuserPassword: %s\\n' | "
        "ldapmodify -x -H ldap://127.0.0.1:%d -D '%s' -w '%s'",
        bob, password, slapd->port(), SlapdServer::kAdminDN, SlapdServer::kAdminPassword));
  };
  Config asBob = Plain();
  asBob.BindDN = bob;
  asBob.BindPassword = SlapdServer::UserPassword("bob");
  auto scope = std::make_shared<platform::Scope>();
  // Only an Open given this context takes part in the scope. The one further down that uses
  // Context::Background() has no access to a kept connection.
  const Context ctx = platform::WithScope(Context::Background(), scope);
  const auto search = [&](Client& c) {
    Collect got({"uid"});
    return c.Search(ctx, "ou=people,dc=example,dc=com", "(uid=alice)", got);
  };

  auto rebound = Open(ctx, asBob).value();  // bound as another identity: not kept
  ASSERT_TRUE(
      rebound->Bind(ctx, "uid=alice,ou=people,dc=example,dc=com", SlapdServer::UserPassword("alice")));
  ASSERT_TRUE(rebound->Close());
  auto failing = Open(ctx, asBob).value();  // a failed call: not kept
  Collect none({"uid"});
  EXPECT_FALSE(failing->Search(ctx, "ou=nowhere,dc=example,dc=com", "(uid=alice)", none));
  ASSERT_TRUE(failing->Close());
  auto first = Open(ctx, asBob).value();
  ASSERT_TRUE(search(*first));
  ASSERT_TRUE(first->Close());  // kept

  // From here asBob holds an outdated password, so a new bind with it must fail. That makes the
  // next Open a probe: it can succeed only by taking over the connection that was bound before the
  // change.
  setPassword("changed-pw");
  auto again = Open(ctx, asBob);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_TRUE(search(**again));
  auto second = Open(ctx, asBob);  // the kept one is in use: a new connection, refused
  EXPECT_FALSE(second);
  auto outside = Open(Context::Background(), asBob);
  ASSERT_FALSE(outside);
  EXPECT_TRUE(IsKind(outside.error(), ErrInvalidCredentials));
  // Hands the connection back, so that the scope has one to close when it ends.
  ASSERT_TRUE((*again)->Close());

  scope->End();  // closes the kept connection: the next Open binds again
  auto ended = Open(ctx, asBob);
  // Restored only after the Open above, which would otherwise succeed and prove nothing, and
  // before its result is checked. A later test binds as bob with the original password.
  setPassword(SlapdServer::UserPassword("bob"));
  EXPECT_FALSE(ended);
}

TEST(LdapClient, OpenFailuresMappedToKinds) {
  Config wrong_password = Plain();
  wrong_password.BindPassword = "wrong";
  Config missing_user = Plain();
  missing_user.BindDN = "uid=nobody,ou=people,dc=example,dc=com";
  Config refused = Plain();
  // Nothing listens on a port just found free, so the dial is refused at once and does not run
  // into the time limit.
  refused.Port = static_cast<std::uint16_t>(dirlink::fixtures::peers::FreePort());
  Config no_host = Plain();
  // The top-level name .invalid is reserved and never resolves, so the lookup fails on any
  // network.
  no_host.Host = "no-such-host.invalid";

  struct Case {
    const char* name;
    Config config;
    std::string text;
    platform::Error kind;
  } cases[] = {
      {"wrong password", wrong_password,
       "ldap.Open: initial bind for user \"cn=admin,dc=example,dc=com\" failed: LDAP Result Code 49 "
       "\"Invalid Credentials\": ",
       ErrInvalidCredentials},
      {"unknown user", missing_user, "LDAP Result Code 49", ErrInvalidCredentials},
      {"refused", refused,
       "ldap.Open: failed to establish connection: LDAP Result Code 200 \"Network Error\": dial tcp "
       "127.0.0.1:",
       ErrConnectionRefused},
      {"no such host", no_host,
       "ldap.Open: failed to establish connection: LDAP Result Code 200 \"Network Error\": dial tcp: lookup "
       "no-such-host.invalid: no such host",
       ErrNoSuchHost},
  };
  for (const auto& c : cases) {
    auto client = Open(Context::Background(), c.config);
    ASSERT_FALSE(client) << c.name;
    EXPECT_THAT(client.error().Message(), HasSubstr(c.text)) << c.name;
    EXPECT_TRUE(IsKind(client.error(), c.kind)) << c.name << ": " << client.error().Message();
  }
}

TEST(LdapClient, SizeLimit) {
  auto client = MustOpen(Plain());
  ASSERT_TRUE(client);
  const Context ctx = Context::Background();
  Collect got({"uid"});
  // No limit is requested, and the search still exceeds the one in force by default. Asking for
  // exactly kManyUsers entries succeeds at the end of the test, so a result as large as its limit
  // is allowed.
  auto over = client->Search(ctx, "ou=many,dc=example,dc=com", "(uid=user*)", got);
  ASSERT_FALSE(over);
  EXPECT_TRUE(IsKind(over.error(), ErrResultSizeLimitExceeded)) << over.error().Message();
  EXPECT_TRUE(got.order.empty());  // nothing reaches the visitor on failure

  auto small = client->Search(ctx, "ou=many,dc=example,dc=com", "(uid=user*)", got, {WithSearchSizeLimit(5)});
  EXPECT_FALSE(small);
  EXPECT_TRUE(got.order.empty());

  EXPECT_TRUE(client->Search(ctx, "ou=many,dc=example,dc=com", "(uid=user*)", got,
                             {WithSearchSizeLimit(SlapdServer::kManyUsers)}));
  // The same collector served all three searches. The count is exact only because the two failed
  // ones delivered nothing: had the search limited to 5 passed on its entries, the total would be
  // 5 too high.
  EXPECT_EQ(got.order.size(), static_cast<std::size_t>(SlapdServer::kManyUsers));
}

TEST(LdapClient, SilentServerTimesOut) {
  SilentListener silent;
  for (bool tls : {false, true}) {
    Config c = tls ? Secure() : Plain();
    c.Port = silent.port();
    c.Timeout = 300ms;  // dial and handshake bounded by 1 s, the bind by 300 ms
    const auto start = std::chrono::steady_clock::now();
    auto client = Open(Context::Background(), c);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(client) << tls;
    EXPECT_TRUE(IsKind(client.error(), ErrNetworkError)) << client.error().Message();
    // Far above the configured bounds, so a slow machine does not fail the test, yet below the 10
    // s that Plain sets, so a client that ignored the shorter Timeout would be noticed.
    EXPECT_LT(took, 5s) << tls;
    // Only without TLS does the client get as far as the bind, whose time limit produces this
    // text. With TLS the handshake never completes, so just the kind of error is checked.
    if (!tls) {
      EXPECT_THAT(client.error().Message(), HasSubstr("ldap: connection timed out"));
    }
  }
}

TEST(LdapClient, CancellationWhileOpening) {
  SilentListener silent;
  for (bool tls : {false, true}) {
    Config c = tls ? Secure() : Plain();
    c.Port = silent.port();
    // Much longer than the 2 s allowed below, so only the cancellation after 150 ms can end the
    // Open in time.
    c.Timeout = 60s;
    auto [ctx, cancel] = platform::WithCancel(Context::Background());
    // cancel is a structured binding, so the init-capture gives the thread a copy of its own.
    std::thread canceller([cancel = cancel] {
      std::this_thread::sleep_for(150ms);
      cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    auto client = Open(ctx, c);
    const auto took = std::chrono::steady_clock::now() - start;
    // Joined before the first ASSERT: a failing one returns from the test, and destroying a thread
    // that is still joinable terminates the process.
    canceller.join();
    ASSERT_FALSE(client) << tls;
    EXPECT_TRUE(platform::Is(client.error(), platform::ErrCanceled)) << client.error().Message();
    EXPECT_LT(took, 2s) << tls;
  }
}

// Relays one connection to slapd; on request it stops passing the server's answers on and records what the
// client sends from then on.
class StallingRelay {
 public:
  // The address is zeroed, so bind asks for port 0 and the kernel picks a free one, which
  // getsockname then reads back. Listening starts before the thread does, so a client may connect
  // as soon as the constructor returns: it waits in the backlog until Run accepts it.
  explicit StallingRelay(std::uint16_t target) : target_(target) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listen_fd_, 1);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  // shutdown wakes threads blocked in accept or read, whereas the descriptors are closed only
  // after the joins, so that no thread can touch a number that has been reused. thread_ is joined
  // before down_ is looked at, because Run is what starts down_.
  ~StallingRelay() {
    shutdown(listen_fd_, SHUT_RDWR);
    if (client_fd_ >= 0) shutdown(client_fd_, SHUT_RDWR);
    if (server_fd_ >= 0) shutdown(server_fd_, SHUT_RDWR);
    thread_.join();
    if (down_.joinable()) down_.join();
    close(listen_fd_);
    if (client_fd_ >= 0) close(client_fd_);
    if (server_fd_ >= 0) close(server_fd_);
  }
  std::uint16_t port() const { return port_; }
  // Stops one direction only. Requests still reach slapd, so from the client's side the server
  // looks alive but does not answer.
  void Stall() { stalled_ = true; }
  // Bytes the client sent after Stall, and whether it then closed its side.
  std::string SentAfterStall() {
    std::lock_guard lock(mu_);
    return after_stall_;
  }
  bool ClientClosed() const { return client_closed_; }

 private:
  void Run() {
    // Accepts a single connection, so each test needs its own relay and can open just one client
    // through it. This thread then carries client to server, while down_ carries server to client.
    client_fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_fd_ < 0) return;
    server_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(target_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(server_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    down_ = std::thread([this] {
      char buf[4096];
      ssize_t n;
      while ((n = read(server_fd_, buf, sizeof buf)) > 0) {
        // Answers are still read while stalled and then dropped, so slapd never blocks on a full
        // socket.
        if (!stalled_) (void)!send(client_fd_, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      }
    });
    char buf[4096];
    ssize_t n;
    while ((n = read(client_fd_, buf, sizeof buf)) > 0) {
      if (stalled_) {
        // The test thread reads the string while this one appends. Bytes are recorded before
        // client_closed_ can be set, so whoever sees the close also sees everything sent ahead of
        // it.
        std::lock_guard lock(mu_);
        after_stall_.append(buf, static_cast<std::size_t>(n));
      }
      (void)!send(server_fd_, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    }
    // Zero is an orderly close by the client; a read error gives -1 and leaves the flag false. The
    // shutdown that follows ends the read loop in down_, which would otherwise wait on slapd.
    if (n == 0) client_closed_ = true;
    shutdown(server_fd_, SHUT_RDWR);
  }

  std::uint16_t target_;
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  int client_fd_ = -1;
  int server_fd_ = -1;
  std::atomic<bool> stalled_{false};
  std::atomic<bool> client_closed_{false};
  std::mutex mu_;
  std::string after_stall_;
  std::thread thread_;
  std::thread down_;
};

TEST(LdapClient, CancellationMidSearchAbandonsAndCloses) {
  StallingRelay relay(slapd->port());
  Config c = Plain();
  c.Port = relay.port();
  auto client = MustOpen(c);
  ASSERT_TRUE(client);
  // Comes after MustOpen, because the bind needs its answer. From here the search is sent but
  // stays unanswered, so it is still pending when the cancellation arrives 200 ms later.
  relay.Stall();

  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  Collect got({"uid"});
  const auto start = std::chrono::steady_clock::now();
  auto r = client->Search(ctx, "ou=people,dc=example,dc=com", "(uid=*)", got);
  const auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), platform::ErrCanceled)) << r.error().Message();
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(got.order.empty());

  // On the wire: the search, then an abandon request (application tag 16, 0x50), then the unbind and close.
  for (int i = 0; i < 100 && !relay.ClientClosed(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(relay.ClientClosed());
  const std::string sent = relay.SentAfterStall();
  bool abandon = false;
  // 0x50 is the application class, 0x40, plus tag number 16, 0x10. The scan looks at each byte
  // without decoding messages, and 0x50 is also the letter P, so the base, filter and attribute of
  // the search must stay free of a capital P.
  for (std::size_t i = 0; i + 1 < sent.size(); ++i) {
    if (static_cast<unsigned char>(sent[i]) == 0x50) abandon = true;
  }
  EXPECT_TRUE(abandon);

  // Uses a fresh context, so the error comes from the connection and not from the cancelled one:
  // the cancellation closed the client for good.
  auto after = client->Search(Context::Background(), "ou=people,dc=example,dc=com", "(uid=*)", got);
  ASSERT_FALSE(after);
  EXPECT_THAT(after.error().Message(), HasSubstr("connection closed"));
}

TEST(LdapClient, RequestTimeLimitOnAStalledServer) {
  StallingRelay relay(slapd->port());
  Config c = Plain();
  c.Port = relay.port();
  // Also bounds the Open, which succeeds because the relay still passes answers then. The search
  // runs with a background context, so this setting is the only thing that can end it.
  c.Timeout = 400ms;
  auto client = MustOpen(c);
  ASSERT_TRUE(client);
  relay.Stall();
  Collect got({"uid"});
  auto r = client->Search(Context::Background(), "ou=people,dc=example,dc=com", "(uid=*)", got);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "LDAP Result Code 200 \"Network Error\": ldap: connection timed out");
}

// Keeps the records a logger hands it.
class CaptureHandler final : public skelmar::RecordHandler {
 public:
  bool Enabled(const Context&, skelmar::Level) const override { return true; }
  platform::Result<void> Handle(const Context&, skelmar::Record record) override {
    std::lock_guard lock(mu);
    records.push_back(std::move(record));
    return {};
  }
  // Both derivations return null, so the handler suits only a logger that is used as it is,
  // without added attributes or groups.
  std::shared_ptr<skelmar::RecordHandler> WithAttrs(std::vector<skelmar::Attr>) const override {
    return nullptr;
  }
  std::shared_ptr<skelmar::RecordHandler> WithGroup(std::string) const override { return nullptr; }
  std::mutex mu;
  std::vector<skelmar::Record> records;
};

TEST(LdapClient, PlainBindWarnsOncePerTarget) {
  auto capture = std::make_shared<CaptureHandler>();
  SetLogger(skelmar::NewFromHandler(capture));
  // The relay's own port makes a new address. It serves one connection, so the repetition is tried
  // on slapd's plain port, which is opened twice below.
  StallingRelay relay(slapd->port());  // a target not used before
  Config c = Plain();
  c.Port = relay.port();
  ASSERT_TRUE(MustOpen(c));
  ASSERT_TRUE(MustOpen(Plain()));
  ASSERT_TRUE(MustOpen(Plain()));
  ASSERT_TRUE(MustOpen(Secure()));
  // Detaches the capture before its records are read and before later tests run, which would
  // otherwise log into it.
  SetLogger(nullptr);

  std::map<std::string, int> warned;
  for (const auto& r : capture->records) {
    EXPECT_EQ(r.level, skelmar::LevelWarn);
    ASSERT_EQ(r.attrs.size(), 1u);
    EXPECT_EQ(r.attrs[0].key, "address");
    ++warned[r.attrs[0].value.AsString()];
  }
  EXPECT_EQ(warned["127.0.0.1:" + std::to_string(relay.port())], 1);
  // Indexing creates a zero for an address that never warned, so both 0 and 1 pass. The TLS
  // address is looked up with count instead, where even a single record would fail the test.
  EXPECT_LE(warned["127.0.0.1:" + std::to_string(slapd->port())], 1);  // earlier tests may have warned
  EXPECT_EQ(warned.count("127.0.0.1:" + std::to_string(slapd->ldaps_port())), 0u);
}

TEST(LdapsClient, VerifiedAgainstTheSystemRootsAndPinned) {
  auto client = MustOpen(Secure());
  ASSERT_TRUE(client);
  Collect got({"uid"});
  ASSERT_TRUE(client->Search(Context::Background(), "ou=people,dc=example,dc=com", "(uid=*)", got));
  // The reference comes over the plain port, so the comparison shows that TLS changes nothing in
  // the entries delivered.
  EXPECT_EQ(got.entries, LdapSearch("ou=people,dc=example,dc=com", "sub", "(uid=*)", "uid"));
  // Many requests over one TLS session.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(client->Bind(Context::Background(), "uid=bob,ou=people,dc=example,dc=com",
                             SlapdServer::UserPassword("bob")));
  }
  EXPECT_TRUE(client->Close());
}

TEST(LdapsClient, PinsAreTheRootCAsPublicKeys) {
  // pki.sh writes each certificate's pin with the openssl x509 | pkey | dgst pipeline.
  const auto pin = [](const std::string& name) {
    // A SHA-256 digest is 64 hex digits; cutting there drops whatever follows it in the file, such
    // as the line end.
    return dirlink::fixtures::ReadFile(slapd->path(name)).substr(0, 64);
  };
  cryptox::CertPool pool;
  ASSERT_TRUE(pool.AppendCertsFromPEM(slapd->ca_pem() + slapd->other_ca_pem()));
  // The pins are joined with "+" in the order in which the certificates stood in the PEM text, so
  // swapping the two operands above would break the comparison.
  EXPECT_EQ(pool.GetPubkeySha256(), pin("ca.pin") + "+" + pin("other-ca.pin"));
}

TEST(LdapsClient, VerificationAndPinFailures) {
  const std::string kUnknownAuthority =
      "tls: certificate verify failed: unable to get local issuer certificate: x509: certificate signed by "
      "unknown "
      "authority";
  // Gets the intermediate along with the leaf, so that the chain is complete and the leaf's date
  // is the one thing left to fail.
  TLSPeer expired(slapd->path("expired.pem"), slapd->path("expired.key"), slapd->path("int.pem"));
  struct Case {
    const char* name;
    // Applied to a fresh Secure() for each case, so a case states only what differs from a
    // configuration that connects, and an empty change leaves that configuration as it is.
    std::function<void(Config&)> change;
    std::string error;  // empty: connects
    bool test_ca_untrusted = false;
  } cases[] = {
      // The pins restrict trust and never extend it.
      {"root only in RootCA", [](Config&) {}, kUnknownAuthority, true},
      {"root nowhere", [](Config& c) { c.RootCA.clear(); }, kUnknownAuthority, true},
      {"wrong host", [](Config& c) { c.ServerName = "other.example.test"; },
       "tls: certificate verify failed: hostname mismatch"},
      {"expired", [&](Config& c) { c.Port = expired.port(); },
       "tls: certificate verify failed: certificate has expired"},
      {"pin of a CA outside the verified chain", [](Config& c) { c.RootCA = slapd->other_ca_pem(); },
       "httpx: peer public key mismatch"},
      {"pin of the anchor, a system root", [](Config&) {}, ""},
      {"system roots alone", [](Config& c) { c.RootCA.clear(); }, ""},
      {"no verification",
       [](Config& c) {
         c.RootCA.clear();
         c.InsecureSkipVerify = true;
         // With verification off there is no name to check, so the connection must open even
         // without one, and with the test CA untrusted as well.
         c.ServerName.clear();
       },
       "", true},
      {"no verification ignores pins",
       [](Config& c) {
         c.RootCA = slapd->other_ca_pem();
         c.InsecureSkipVerify = true;
       },
       ""},
  };
  for (const auto& c : cases) {
    // Lives for one iteration: the next case starts with the test CA trusted again unless it asks
    // otherwise. It is filled before Open, whose verification depends on the roots in place.
    std::optional<TestCAUntrusted> untrusted;
    if (c.test_ca_untrusted) untrusted.emplace();
    Config config = Secure();
    c.change(config);
    auto client = Open(Context::Background(), config);
    if (c.error.empty()) {
      // gtest evaluates the streamed message only if the expectation fails, so error() is not
      // called on a client that opened.
      EXPECT_TRUE(client) << c.name << ": " << client.error().Message();
      continue;
    }
    ASSERT_FALSE(client) << c.name;
    EXPECT_EQ(client.error().Message(), "LDAP Result Code 200 \"Network Error\": " + c.error) << c.name;
    EXPECT_TRUE(IsKind(client.error(), ErrNetworkError)) << c.name;
  }
}

// openssl prints a label, "=" and the digest as hex pairs separated by colons. What follows the
// "=" is kept and the line end removed, which is the form that ServerCertificateInfo reports.
std::string OpenSSLFingerprint(const std::string& path) {
  std::string out = RunShell("openssl x509 -in '" + path + "' -noout -fingerprint -sha256");
  out = out.substr(out.find('=') + 1);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(ServerCertificateInfo, ReportsByVerificationOutcome) {
  const Context ctx = Context::Background();
  const std::string leaf_fingerprint = OpenSSLFingerprint(slapd->path("leaf.pem"));
  // 32 bytes give 64 hex digits and 31 colons, 95 characters in all. Any other length means that
  // openssl printed something else, and the comparisons below would be meaningless.
  ASSERT_EQ(leaf_fingerprint.size(), 95u);

  const std::string int_fingerprint = OpenSSLFingerprint(slapd->path("int.pem"));

  // slapd presents its leaf and the intermediate; without the test CA among the system roots the chain stops
  // at the intermediate, the one certificate reported, whether RootCA holds the test CA or not.
  {
    TestCAUntrusted untrusted_roots;
    for (const std::string& root_ca : {std::string(), slapd->ca_pem()}) {
      auto untrusted = ServerCertificateInfo(ctx, "127.0.0.1", slapd->ldaps_port(), 5s, false,
                                             SlapdServer::kServerName, root_ca);
      // A chain that leads to no trusted root is a finding and not an error: the call succeeds,
      // and Verified carries the outcome.
      ASSERT_TRUE(untrusted) << untrusted.error().Message();
      EXPECT_FALSE(untrusted->Verified) << root_ca.size();
      ASSERT_EQ(untrusted->Certificates.size(), 1u);
      EXPECT_EQ(untrusted->Certificates[0].SubjectCommonName, "Test Intermediate");
      EXPECT_TRUE(untrusted->Certificates[0].CertificateAuthority);
      EXPECT_EQ(untrusted->Certificates[0].Fingerprint, int_fingerprint);
    }
  }

  auto trusted = ServerCertificateInfo(ctx, "127.0.0.1", slapd->ldaps_port(), 5s, false,
                                       SlapdServer::kServerName, slapd->ca_pem());
  ASSERT_TRUE(trusted) << trusted.error().Message();
  EXPECT_TRUE(trusted->Verified);
  // Leaf first, then the intermediate. The root that completed the verification is not among the
  // certificates reported.
  ASSERT_EQ(trusted->Certificates.size(), 2u);
  const auto& leaf = trusted->Certificates[0];
  EXPECT_EQ(leaf.SubjectCommonName, "localhost");
  EXPECT_EQ(leaf.IssuerCommonName, "Test Intermediate");
  EXPECT_FALSE(leaf.CertificateAuthority);
  EXPECT_EQ(leaf.SAN, (std::vector<std::string>{"localhost"}));  // no IP addresses
  EXPECT_EQ(leaf.Fingerprint, leaf_fingerprint);
  EXPECT_LT(leaf.NotBefore, std::chrono::system_clock::now());
  EXPECT_GT(leaf.NotAfter, std::chrono::system_clock::now());
  EXPECT_EQ(trusted->Certificates[1].Fingerprint, int_fingerprint);

  TLSPeer expired(slapd->path("expired.pem"), slapd->path("expired.key"), slapd->path("int.pem"));
  auto stale = ServerCertificateInfo(ctx, "127.0.0.1", expired.port(), 5s, false, SlapdServer::kServerName,
                                     slapd->ca_pem());
  // Expiry is reported like missing trust, as success with Verified false, but here the chain is
  // complete, so both certificates are listed with the leaf in front.
  ASSERT_TRUE(stale) << stale.error().Message();
  EXPECT_FALSE(stale->Verified);
  ASSERT_EQ(stale->Certificates.size(), 2u);
  EXPECT_EQ(stale->Certificates[0].Fingerprint, OpenSSLFingerprint(slapd->path("expired.pem")));
  EXPECT_EQ(stale->Certificates[0].NotAfter, platform::ParseRFC3339("2021-02-01T00:00:00Z").value());

  auto skipped = ServerCertificateInfo(ctx, "127.0.0.1", slapd->ldaps_port(), 5s, true, "", "");
  ASSERT_TRUE(skipped) << skipped.error().Message();
  EXPECT_FALSE(skipped->Verified);  // nothing was verified
  EXPECT_EQ(skipped->Certificates.size(), 2u);

  auto mismatch = ServerCertificateInfo(ctx, "127.0.0.1", slapd->ldaps_port(), 5s, false,
                                        SlapdServer::kServerName, slapd->other_ca_pem());
  // Unlike an untrusted or expired chain, a pin mismatch makes the call itself fail, although the
  // chain leads to a system root.
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().Message(),
            "LDAP Result Code 200 \"Network Error\": httpx: peer public key mismatch");

  auto refused = ServerCertificateInfo(
      ctx, "127.0.0.1", static_cast<std::uint16_t>(dirlink::fixtures::peers::FreePort()), 5s, false, "x", "");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(IsKind(refused.error(), ErrConnectionRefused)) << refused.error().Message();
}

}  // namespace
}  // namespace quorvane::ds::ldap

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // gtest takes ownership of the environment and deletes it, so it must come from new and not be
  // freed here. Its SetUp runs inside RUN_ALL_TESTS, ahead of the first test.
  testing::AddGlobalTestEnvironment(new quorvane::ds::ldap::SlapdEnvironment);
  return RUN_ALL_TESTS();
}
