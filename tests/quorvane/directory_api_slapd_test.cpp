// The directory REST API against OpenLDAP slapd, which is none of the registrable kinds: probes and
// registrations are refused by every vendor check, and certificate reports come from its LDAPS listener.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "directory_stack.h"
#include "quorvane/internal/ds/ldap/client.h"
#include "slapd.h"

namespace quorvane::ds::http {
namespace {

using dirlink::fixtures::SilentListener;
using dirlink::fixtures::SlapdServer;
using nlohmann::json;
using testing::Curl;

// Checks how the REST routes refuse a directory that answers LDAP but matches no supported kind,
// and how they report its certificates. One slapd process serves the tests, and the fixture stores
// a good and a bad bind credential before the base set-up. The status shows which step failed: a
// rejected bind gives 400, while a directory that binds but fails the vendor check gives 500.
constexpr const char* kAdminCred = "1a2b3c4d-0000-4000-8000-00000000000a";
constexpr const char* kWrongCred = "1a2b3c4d-0000-4000-8000-00000000000b";

// Set only between the environment's SetUp and TearDown. Registration reads the port through it,
// so that helper may be called only while tests run.
SlapdServer* slapd = nullptr;

class SlapdEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ldap::SetLogger(testing::Quiet());
    server_ = std::make_unique<SlapdServer>();
    slapd = server_.get();
  }
  void TearDown() override {
    // Reset first, so the pointer never refers to a destroyed server.
    slapd = nullptr;
    server_.reset();
  }

 private:
  std::unique_ptr<SlapdServer> server_;
};
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new SlapdEnvironment);

struct SlapdAPI : testing::DirectoryStack {
  void SetUp() override {
    core.PutCredential(kAdminCred, SlapdServer::kAdminDN, SlapdServer::kAdminPassword);
    core.PutCredential(kWrongCred, SlapdServer::kAdminDN, "wrong");
    DirectoryStack::SetUp();
  }
  static json Registration(const std::string& kind, const char* cred) {
    return json{{"domain", "example.com"}, {"controller", "127.0.0.1"}, {"directory_service", kind},
                {"port", slapd->port()},   {"credentials_id", cred},    {"use_ssl", false},
                {"timeout_sec", 5}};
  }
};

TEST_F(SlapdAPI, NoKindAcceptsIt) {
  for (const char* kind : {"ad", "samba", "free_ipa", "ald_pro"}) {
    EXPECT_EQ(Curl("POST", URL("/ds/probe"), Registration(kind, kAdminCred).dump()).status, 500) << kind;
    EXPECT_EQ(Curl("POST", URL("/ds"), Registration(kind, kAdminCred).dump()).status, 500) << kind;
    // The same kind with a wrong password gives 400 instead of 500, which shows that the bind
    // comes before the vendor check.
    auto bad = Curl("POST", URL("/ds/probe"), Registration(kind, kWrongCred).dump());
    EXPECT_EQ(bad.status, 400) << kind;
    EXPECT_EQ(bad.body, "invalid credentials") << kind;
  }
  // None of the four refused registrations may have been stored.
  EXPECT_EQ(Curl("GET", URL("/ds/current")).status, 404);
  // A credential the store does not hold.
  EXPECT_EQ(Curl("POST", URL("/ds/probe"), Registration("ad", "1a2b3c4d-0000-4000-8000-0000000000ff").dump())
                .status,
            500);
}

TEST_F(SlapdAPI, CertificateReports) {
  auto skipped = Curl("POST", URL("/ds/ldap/cert_info"),
                      json{{"controller", "127.0.0.1"},
                           {"port", slapd->ldaps_port()},
                           {"insecure_skip_verify", true},
                           {"server_name", SlapdServer::kServerName}}
                          .dump());
  ASSERT_EQ(skipped.status, 200) << skipped.body;
  auto info = json::parse(skipped.body);
  // Skipping verification lets the report through but does not make it claim a verified chain.
  EXPECT_EQ(info["verified"], false);
  ASSERT_EQ(info["certificates"].size(), 2u) << info.dump();  // the leaf and its intermediate
  // The leaf is first in the list, and its names are compared as a whole array, so an extra entry
  // would fail too.
  EXPECT_EQ(info["certificates"][0]["san"], json::array({"localhost"})) << info.dump();

  // The one-second limit keeps the wait short. Running out of time is reported as 500, unlike a
  // refused connection, which the Samba tests expect as 400.
  SilentListener silent;
  auto timeout = Curl(
      "POST", URL("/ds/ldap/cert_info"),
      json{{"controller", "127.0.0.1"}, {"port", silent.port()}, {"timeout_sec", 1}, {"server_name", "x"}}
          .dump());
  EXPECT_EQ(timeout.status, 500);
}

}  // namespace
}  // namespace quorvane::ds::http
