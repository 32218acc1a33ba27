// The directory REST API end to end against a 389 Directory Server seeded as a small FreeIPA directory (the
// FreeIPA and ALD Pro kinds), with credentials through the stand-in agent core and the SQLite storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "directory_stack.h"
#include "dirsrv.h"
#include "quorvane/internal/ds/ldap/client.h"

namespace quorvane::ds::http {
namespace {

using dirlink::fixtures::DirsrvServer;
using nlohmann::json;
using testing::Curl;
using testing::Quiet;

constexpr const char* kSuffix = "dc=ipa,dc=example";
constexpr const char* kBindDN = "uid=binder,cn=sysaccounts,cn=etc,dc=ipa,dc=example";
constexpr const char* kCred = "0d7d3c52-1b1e-4b55-8c43-2b8f0e6a9c11";
// gail's password "gail-password" as SHA-512 crypt with a million rounds: each check of it costs the
// directory a third of a second or so.
constexpr const char* kSlowHash =
    "{CRYPT}$6$rounds=1000000$gailsalt$7NTj/5T89.35CB3nBlebQT87c0wmpid7t9PReHrGa87jnITpxsONZmzjYo/9HYATNmMuiE"
    "FXZZ7uw/g7CEb5N1";

std::string Seed() {
  std::string ldif;
  for (const char* c :
       {"cn=accounts", "cn=users,cn=accounts", "cn=groups,cn=accounts", "cn=etc", "cn=sysaccounts,cn=etc"}) {
    const std::string rdn(c);
    ldif += "dn: " + rdn + "," + kSuffix + "\nobjectClass: top\nobjectClass: nsContainer\ncn: " +
            rdn.substr(3, rdn.find(',') == std::string::npos ? std::string::npos : rdn.find(',') - 3) +
            "\n\n";
  }
  ldif += std::string("dn: ") + kBindDN +
          "\nobjectClass: account\nobjectClass: simplesecurityobject\nuid: binder\nuserPassword: "
          "binder-secret\n\n";
  ldif += std::string("dn: ") + kSuffix +
          "\nchangetype: modify\nadd: aci\naci: (targetattr=\"*\")(version 3.0; " +
          "acl \"readers\"; allow (read, search, compare) userdn=\"ldap:///" + kBindDN + "\";)\n\n";
  int number = 3000;
  for (const char* uid : {"erin", "finn", "gail"}) {
    const std::string u(uid);
    ldif += "dn: uid=" + u + ",cn=users,cn=accounts," + kSuffix +
            "\nobjectClass: top\nobjectClass: person\nobjectClass: organizationalperson\nobjectClass: "
            "inetorgperson\nobjectClass: inetuser\nobjectClass: posixaccount\nobjectClass: krbprincipalaux\n"
            "objectClass: ipaobject\nuid: " +
            u + "\nipaUniqueID: id-" + u + "\ncn: " + u + " Test\ngivenName: " + u +
            "\nsn: Test\nmail: " + u + "@ipa.example\nkrbPrincipalName: " + u +
            "@IPA.EXAMPLE\nuidNumber: " + std::to_string(number) + "\ngidNumber: " + std::to_string(number) +
            "\nhomeDirectory: /home/" + u + "\nuserPassword: " + (u == "gail" ? std::string(kSlowHash) : u + "-password") +
            "\n\n";
    ++number;
  }
  ldif += std::string("dn: cn=engineers,cn=groups,cn=accounts,") + kSuffix +
          "\nobjectClass: top\nobjectClass: groupofnames\nobjectClass: ipausergroup\nobjectClass: ipaobject\n"
          "ipaUniqueID: id-engineers\ncn: engineers\nmember: uid=erin,cn=users,cn=accounts," +
          kSuffix + "\n\n";
  return ldif;
}

DirsrvServer* dirsrv = nullptr;

class DirsrvEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ldap::SetLogger(Quiet());  // the plain-bind warning is not under test
    server_ = std::make_unique<DirsrvServer>(kSuffix, Seed());
    dirsrv = server_.get();
  }
  void TearDown() override {
    dirsrv = nullptr;
    server_.reset();
  }

 private:
  std::unique_ptr<DirsrvServer> server_;
};
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new DirsrvEnvironment);

struct FreeIPAAPI : testing::DirectoryStack, ::testing::WithParamInterface<std::string> {
  void SetUp() override {
    core.PutCredential(kCred, kBindDN, "binder-secret");
    DirectoryStack::SetUp();
  }
};

TEST_P(FreeIPAAPI, RegisterSearchAndLogin) {
  const json reg{{"domain", "ipa.example"}, {"controller", "127.0.0.1"}, {"directory_service", GetParam()},
                 {"port", dirsrv->port()},  {"credentials_id", kCred},   {"use_ssl", false},
                 {"timeout_sec", 10}};
  auto created = Curl("POST", URL("/ds"), reg.dump());
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(json::parse(Curl("GET", URL("/ds/current")).body)["directory_service"], GetParam());

  auto found = json::parse(Curl("GET", URL("/search?q=erin&exact_match=t")).body);
  ASSERT_EQ(found["users"].size(), 1u) << found.dump();
  EXPECT_EQ(found["users"][0]["id"], "id-erin");

  auto members = json::parse(Curl("GET", URL("/ds/groups/id-engineers/members")).body);
  ASSERT_EQ(members.size(), 1u) << members.dump();
  EXPECT_EQ(members[0]["login"], "erin");

  auto login = Curl("POST", URL("/login"), json{{"username", "finn"}, {"password", "finn-password"}}.dump());
  ASSERT_EQ(login.status, 200) << login.body;
  EXPECT_EQ(login.body, "{\"id\":\"id-finn\",\"username\":\"finn\"}\n");
  EXPECT_EQ(Curl("POST", URL("/login"), json{{"username", "finn"}, {"password", "wrong"}}.dump()).status,
            422);
  EXPECT_EQ(Curl("POST", URL("/login"), json{{"username", "ghost"}, {"password", "x"}}.dump()).status, 404);

  // An Active Directory registration does not pass the vendor check of 389.
  EXPECT_EQ(Curl("DELETE", URL("/ds/current")).status, 204);
  auto ad = reg;
  ad["directory_service"] = "ad";
  EXPECT_EQ(Curl("POST", URL("/ds/probe"), ad.dump()).status, 500);
}

// A name the directory does not know is refused no sooner than a known account's wrong password, here one
// whose check the directory makes slow.
TEST_P(FreeIPAAPI, AnUnknownNameTakesAsLongAsAWrongPassword) {
  const json reg{{"domain", "ipa.example"}, {"controller", "127.0.0.1"}, {"directory_service", GetParam()},
                 {"port", dirsrv->port()},  {"credentials_id", kCred},   {"use_ssl", false},
                 {"timeout_sec", 10}};
  ASSERT_EQ(Curl("POST", URL("/ds"), reg.dump()).status, 201);
  const auto timed = [&](const char* name, int status) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Curl("POST", URL("/login"), json{{"username", name}, {"password", "wrong"}}.dump()).status, status)
        << name;
    return std::chrono::steady_clock::now() - start;
  };
  // The connector learns what a refusal takes from the refusals it sees (finn's quick ones among them).
  auto wrong = timed("gail", 422);
  for (int i = 0; i < 12; ++i) wrong = std::min(wrong, timed("gail", 422));
  ASSERT_GT(wrong, std::chrono::milliseconds(100));  // the hash's rounds hold
  EXPECT_GT(timed("ghost", 404), wrong / 2);
  EXPECT_EQ(Curl("POST", URL("/login"), json{{"username", "gail"}, {"password", "gail-password"}}.dump()).status,
            200);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FreeIPAAPI, ::testing::Values("free_ipa", "ald_pro"));

}  // namespace
}  // namespace quorvane::ds::http
