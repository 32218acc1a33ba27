// The directory REST API end to end: curl against the routes, the directory service over the SQLite storage,
// bind credentials fetched through the stand-in agent core's credentials routes, and the Samba domain
// controller of the test run as the directory (Samba and Active Directory kinds).
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include <nlohmann/json.hpp>

#include "directory_stack.h"
#include "peer.h"
#include "quorvane/internal/ds/ldap/client.h"
#include "samba.h"
#include "sevrane/netx/httpx/httpxtest/roots_file.h"

namespace quorvane::ds::http {
namespace {

using dirlink::fixtures::SambaDC;
using nlohmann::json;
using sevrane::httpx::httpxtest::ScopedRootsFile;
using testing::Curl;
using testing::Quiet;

constexpr const char* kAdminCred = "6f0c3b0e-7a8e-4d2f-9d11-5b5e9f6c0a01";
constexpr const char* kWrongCred = "6f0c3b0e-7a8e-4d2f-9d11-5b5e9f6c0a02";

// Borrowed from the environment, which owns the server. It is null before the environment's SetUp
// and after its TearDown, so read it only while tests run, not in static initialisers.
SambaDC* dc = nullptr;

class SambaEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ldap::SetLogger(Quiet());
    server_ = std::make_unique<SambaDC>();
    dc = server_.get();
  }
  void TearDown() override {
    // Cleared before the server is destroyed, so the pointer never dangles.
    dc = nullptr;
    server_.reset();
  }

 private:
  std::unique_ptr<SambaDC> server_;
};
// The initialiser is there for its side effect, which is to register the environment during static
// initialisation, before the tests run. GoogleTest takes ownership and deletes the object, so
// nothing here may delete it.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new SambaEnvironment);

struct SambaAPI : testing::DirectoryStack {
  void SetUp() override {
    // Both entries name the same account and differ only in the password, so a failure with the
    // second one comes from the bind and not from an unknown account.
    core.PutCredential(kAdminCred, SambaDC::kAdmin, SambaDC::kAdminPassword);
    core.PutCredential(kWrongCred, SambaDC::kAdmin, "not-the-password");
    DirectoryStack::SetUp();
  }

  // Describes a plain LDAP registration that should succeed for the kind "samba". Tests for other
  // outcomes copy it and overwrite single fields, such as the port or use_ssl.
  static json Registration(const std::string& kind, const char* cred = kAdminCred) {
    return json{{"domain", SambaDC::kRealm}, {"controller", SambaDC::kHost}, {"directory_service", kind},
                {"port", SambaDC::kPort},    {"credentials_id", cred},       {"use_ssl", false},
                {"timeout_sec", 20}};
  }
  // Hands back the whole reply without asserting, since callers expect 201, 409 or 500 depending
  // on the case.
  testing::Reply Register(const json& doc) { return Curl("POST", URL("/ds"), doc.dump()); }
};

TEST_F(SambaAPI, RegisterSearchLoginAndUnregister) {
  auto created = Register(Registration("samba"));
  ASSERT_EQ(created.status, 201) << created.body;
  auto current = json::parse(Curl("GET", URL("/ds/current")).body);
  EXPECT_EQ(current["directory_service"], "samba");
  EXPECT_EQ(current["controller"], SambaDC::kHost);
  // Only one registration can be current: a second is refused with 409 and leaves the first in
  // place, which the searches below rely on.
  EXPECT_EQ(Register(Registration("samba")).status, 409);

  auto found = Curl("GET", URL("/search?q=alice&exact_match=true"));
  ASSERT_EQ(found.status, 200) << found.body;
  auto hits = json::parse(found.body);
  ASSERT_EQ(hits["users"].size(), 1u) << found.body;
  EXPECT_EQ(hits["users"][0]["logon_name"], "alice");
  // No match is a success with two empty arrays, not null and not 404. The comparison covers the
  // whole text, trailing newline included.
  EXPECT_EQ(Curl("GET", URL("/search?q=zzz-nobody")).body, "{\"users\":[],\"groups\":[]}\n");

  auto groups = json::parse(Curl("GET", URL("/search?q=engineers&exact_match=1")).body);
  ASSERT_EQ(groups["groups"].size(), 1u);
  const std::string engineers = groups["groups"][0]["id"];
  auto members = json::parse(Curl("GET", URL("/ds/groups/" + engineers + "/members")).body);
  // A set makes the comparison independent of the order in which members arrive. A member without
  // a login would add an empty string and fail the test.
  std::set<std::string> logins;
  for (auto& m : members) logins.insert(m.value("login", ""));
  EXPECT_EQ(logins, (std::set<std::string>{"alice", "bob"}));
  // An id that matches no group gives an empty list rather than an error.
  EXPECT_EQ(Curl("GET", URL("/ds/groups/S-1-5-21-1-2-3-99999/members")).body, "[]\n");

  // Samba takes no bare names in simple binds: the domain part is given.
  auto login = Curl("POST", URL("/login"),
                    json{{"username", "CORP\\alice"}, {"password", SambaDC::UserPassword("alice")}}.dump());
  ASSERT_EQ(login.status, 200) << login.body;
  EXPECT_EQ(json::parse(login.body)["username"], "alice");
  // Login and search must give the same id for one account, so that callers can match the two
  // results.
  EXPECT_EQ(json::parse(login.body)["id"], hits["users"][0]["id"]);
  auto wrong =
      Curl("POST", URL("/login"), json{{"username", "alice@corp.example.test"}, {"password", "nope"}}.dump());
  EXPECT_EQ(wrong.status, 422);
  EXPECT_EQ(wrong.body, "invalid credentials");
  // A domain part other than the registered one is a bad request (400), kept apart from a wrong
  // password (422).
  EXPECT_EQ(Curl("POST", URL("/login"), json{{"username", "OTHER\\alice"}, {"password", "x"}}.dump()).status,
            400);

  EXPECT_EQ(Curl("DELETE", URL("/ds/current")).status, 204);
  auto gone = Curl("POST", URL("/login"), json{{"username", "alice"}, {"password", "x"}}.dump());
  // The missing registration is what gets reported, whatever the form of the name or the password.
  EXPECT_EQ(gone.status, 404);
  EXPECT_NE(gone.body.find("directory service registration not found"), std::string::npos);
  EXPECT_EQ(Register(Registration("samba")).status, 201);
}

// More keep-alive clients than there are threads for directory work: every request is answered, those
// beyond the threads in their turn.
TEST_F(SambaAPI, SixtyFourClientsAreAllAnswered) {
  ASSERT_EQ(Register(Registration("samba")).status, 201);
  constexpr int kClients = 64;
  constexpr int kRequests = 4;
  const std::string search = URL("/search?q=alice&exact_match=true");
  const std::string login = URL("/login");
  const std::string wrong = json{{"username", "CORP\\nobody"}, {"password", "nope"}}.dump();
  // Declared after the strings that the tasks capture by reference. The destructor of a future
  // from std::async waits for its task, so even on an early exit the strings outlive the threads
  // that use them.
  std::vector<std::future<std::string>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::async(std::launch::async, [&, i] {
      // One connection each: curl keeps it alive across its URLs.
      std::vector<std::string> argv = {"curl", "-s", "--max-time", "120", "-w", "%{http_code} "};
      // Odd clients send logins: -d turns every request of the command into a POST. Even clients
      // keep the default GET and search.
      if (i % 2 == 1) argv.insert(argv.end(), {"-H", "Content-Type: application/json", "-d", wrong});
      // curl pairs each -o with one URL, so the option is repeated. With a single one, later
      // bodies would land in the output among the status codes.
      for (int k = 0; k < kRequests; ++k)
        argv.insert(argv.end(), {"-o", "/dev/null", i % 2 == 0 ? search : login});
      return platform::http::testing::RunProgram(argv, "", 150000).out;
    }));
  }
  // Each request prints a three-digit status and a space, four characters in all. Four requests
  // make 16 blanks, with "200" laid over offsets 0, 4, 8 and 12, giving "200 200 200 200 " with
  // its trailing space.
  const std::string answers = [&] {
    std::string all(kRequests * 4, ' ');
    for (int k = 0; k < kRequests; ++k) all.replace(k * 4, 3, "200");
    return all;
  }();
  for (int i = 0; i < kClients; ++i) {
    const std::string got = clients[i].get();
    // Odd clients expect the same layout with 422 in each place. A request without a response
    // would print 000 and fail the comparison.
    EXPECT_EQ(got, i % 2 == 0 ? answers : std::regex_replace(answers, std::regex("200"), "422")) << i;
  }
}

TEST_F(SambaAPI, ProbeOutcomes) {
  EXPECT_EQ(Curl("POST", URL("/ds/probe"), Registration("samba").dump()).status, 200);
  auto bad = Curl("POST", URL("/ds/probe"), Registration("samba", kWrongCred).dump());
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "invalid credentials");
  auto closed = Registration("samba");
  // Nothing is expected to listen on this port, so the connection itself fails before any bind.
  closed["port"] = 1;
  auto refused = Curl("POST", URL("/ds/probe"), closed.dump());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "connection refused");
  // The vendor checks tell Samba from Active Directory and from FreeIPA.
  EXPECT_EQ(Curl("POST", URL("/ds/probe"), Registration("ad").dump()).status, 500);
  EXPECT_EQ(Curl("POST", URL("/ds/probe"), Registration("free_ipa").dump()).status, 500);
  EXPECT_EQ(Register(Registration("free_ipa")).status, 500);
  // Neither the probes nor the refused registration may leave anything stored.
  EXPECT_EQ(Curl("GET", URL("/ds/current")).status, 404);
}

TEST_F(SambaAPI, ConcurrentPatchAndDelete) {
  ASSERT_EQ(Register(Registration("samba")).status, 201);
  const std::string id = json::parse(Curl("GET", URL("/ds/current")).body)["id"];
  std::vector<std::future<testing::Reply>> patches, deletes;
  for (int i = 0; i < 4; ++i) {
    patches.push_back(std::async(std::launch::async, [&, i] {
      return Curl("PATCH", URL("/ds/" + id), json{{"timeout_sec", 10 + i}}.dump());
    }));
    deletes.push_back(std::async(std::launch::async, [&] { return Curl("DELETE", URL("/ds/current")); }));
  }
  // The race has no fixed winner: a patch that runs before the first delete finds the registration
  // and gets 200, a later one gets 404.
  for (auto& p : patches) {
    const int status = p.get().status;
    EXPECT_TRUE(status == 200 || status == 404) << status;
  }
  // Deleting is idempotent: all four calls get 204, although only one registration existed.
  for (auto& d : deletes) EXPECT_EQ(d.get().status, 204);
  EXPECT_EQ(Curl("GET", URL("/ds/current")).status, 404);
  EXPECT_EQ(Register(Registration("samba")).status, 201);
}

TEST_F(SambaAPI, CertificateReports) {
  struct Case {
    bool skip;
    std::string server_name;
    std::size_t certificates;
  } cases[] = {
      {false, SambaDC::kServerName, 1}, {true, SambaDC::kServerName, 1}, {false, "wrong.example", 1}};
  // Certificates are reported whether or not verification is skipped or the name matches. The
  // count in each case is a lower bound.
  for (auto& c : cases) {
    auto reply = Curl("POST", URL("/ds/ldap/cert_info"),
                      json{{"controller", SambaDC::kHost},
                           {"port", SambaDC::kLDAPSPort},
                           {"timeout_sec", 10},
                           {"insecure_skip_verify", c.skip},
                           {"server_name", c.server_name}}
                          .dump());
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto info = json::parse(reply.body);
    EXPECT_EQ(info["verified"], false);  // the test CA is in no system store
    ASSERT_GE(info["certificates"].size(), c.certificates);
    EXPECT_EQ(info["certificates"][0]["fingerprint"].get<std::string>().size(), 95u);
  }
  auto plain = Curl("POST", URL("/ds/ldap/cert_info"),
                    json{{"controller", SambaDC::kHost}, {"port", 1}, {"server_name", "x"}}.dump());
  EXPECT_EQ(plain.status, 400);
}

// Run by a test entry of its own, in a process of its own, with DIRLINK_TRUSTED_CA naming the test CA: the
// system roots are read once per process, here from that file.
TEST_F(SambaAPI, TrustedCertificateReport) {
  const char* ca = std::getenv("DIRLINK_TRUSTED_CA");
  if (ca == nullptr) GTEST_SKIP() << "needs DIRLINK_TRUSTED_CA naming the test CA";
  ::setenv("SSL_CERT_FILE", ca, 1);
  // Uses EXPECT because ASSERT cannot return from a lambda that yields a value. A reply that is
  // not JSON makes the parse throw, which also fails the test.
  const auto report = [&](const std::string& server_name) {
    auto reply =
        Curl("POST", URL("/ds/ldap/cert_info"),
             json{{"controller", SambaDC::kHost}, {"port", SambaDC::kLDAPSPort}, {"server_name", server_name}}
                 .dump());
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json::parse(reply.body);
  };
  auto trusted = report(SambaDC::kServerName);
  EXPECT_EQ(trusted["verified"], true) << trusted.dump();
  ASSERT_FALSE(trusted["certificates"].empty());
  // The server's own certificate comes first in the list, ahead of any issuer.
  EXPECT_EQ(trusted["certificates"][0]["certificate_authority"], false);
  // A trusted chain that names another host is reported unverified.
  EXPECT_EQ(report("other.example")["verified"], false);
}

TEST_F(SambaAPI, RootCAOverLDAPS) {
  auto ldaps = Registration("samba");
  ldaps["port"] = SambaDC::kLDAPSPort;
  ldaps["use_ssl"] = true;
  ldaps["server_name"] = SambaDC::kServerName;
  ldaps["root_ca"] = dc->ca_pem();
  {
    // The registration's CA is pinned, not trusted: unless the system roots hold it, the server's chain
    // cannot be verified.
    ScopedRootsFile others(dc->path("other-ca.pem"));
    EXPECT_EQ(Register(ldaps).status, 500);
  }
  // Stays in force to the end of the test, so the login below also connects with the right roots.
  // The inner block has already ended the other override.
  ScopedRootsFile roots(dc->path("ca.pem"));
  auto created = Register(ldaps);
  ASSERT_EQ(created.status, 201) << created.body;
  auto current = json::parse(Curl("GET", URL("/ds/current")).body);
  EXPECT_EQ(current["use_stored_ca"], true);
  // The reply only tells that a CA is stored and does not send the PEM back.
  EXPECT_FALSE(current.contains("root_ca"));
  auto login =
      Curl("POST", URL("/login"),
           json{{"username", "bob@corp.example.test"}, {"password", SambaDC::UserPassword("bob")}}.dump());
  EXPECT_EQ(login.status, 200) << login.body;
  // The stored CA is one credential of the store, and goes with delete_ca.
  const std::string id = current["id"];
  EXPECT_EQ(Curl("PATCH", URL("/ds/" + id), R"({"delete_ca":true,"insecure_skip_verify":true})").status, 200);
  EXPECT_EQ(json::parse(Curl("GET", URL("/ds/current")).body)["use_stored_ca"], false);
  // Exactly one delete reaches the core, so the registration refused earlier must not cause
  // another.
  EXPECT_EQ(core.Count("DELETE /api/keshlin/v3/credentials/{id}"), 1);
}

}  // namespace
}  // namespace quorvane::ds::http
