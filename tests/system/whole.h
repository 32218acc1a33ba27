// The test fixture of the whole system: the Samba DC of the run, the system started in a temporary folder,
// and at the end the agent core stopped with SIGTERM and every output searched for the run's secrets.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "samba.h"
#include "system.h"
#include "test_paths.h"

namespace dirlink::system {

using fixtures::SambaDC;

constexpr const char* kWrongPassword = "Not-Her-Pass-9";
constexpr const char* kAlice = "alice@corp.example.test";

class Whole : public ::testing::Test {
 protected:
  void SetUp() override { sys.Start(); }

  // The agent core and its units stop on SIGTERM, and no secret of the run stands in any output.
  void TearDown() override {
    if (sys.CoreProcess().Running()) {
      sys.CoreProcess().Signal(SIGTERM);
      EXPECT_EQ(sys.CoreProcess().Wait(40000), 0) << sys.CoreProcess().Log();
    }
    std::vector<std::string> secrets = {SambaDC::kAdminPassword, System::kClientSecret, System::kNtlmPassword,
                                        kWrongPassword};
    for (const char* user : {"alice", "bob", "carol", "dave", "erin", "gwen"})
      secrets.push_back(SambaDC::UserPassword(user));
    const auto kept = sys.KeptSecrets();
    // Three client secrets, the agent core's two key files, the units' own three, the store's master key.
    EXPECT_EQ(kept.size(), 9u);
    secrets.insert(secrets.end(), kept.begin(), kept.end());
    const auto outputs = sys.Outputs();
    EXPECT_GE(outputs.size(), 7u);  // the agent core's, and each unit's standard output and error
    for (const auto& [file, text] : outputs)
      for (const auto& secret : secrets)
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << file;
  }

  // The bind account kept in the store, then the directory registered with its identifier.
  void Register() {
    const CurlReply bind = sys.Core("POST", "/api/keshlin/v3/credentials?tenant_id=1",
                                    {{"scope", {{"type", "generic"}, {"subtype", "password"}}},
                                     {"identity", SambaDC::kAdmin},
                                     {"secret", Base64(SambaDC::kAdminPassword)}});
    ASSERT_EQ(bind.status, 201) << bind.body << sys.UnitLogs();
    const CurlReply registered = sys.Core("POST", "/ds",
                                          {{"domain", SambaDC::kRealm},
                                           {"controller", SambaDC::kHost},
                                           {"directory_service", "samba"},
                                           {"port", SambaDC::kPort},
                                           {"credentials_id", bind.Doc()["id"]},
                                           {"use_ssl", false},
                                           {"timeout_sec", 20}});
    ASSERT_EQ(registered.status, 201) << registered.body << sys.UnitLogs();
  }

  CurlReply Login(const std::string& user, const std::string& password) {
    return sys.Core("POST", "/login", {{"username", user}, {"password", password}});
  }

  static std::string Base64(const std::string& text) {
    return peers::RunProgram({"base64", "-w0"}, text).out;
  }

  // What the relying party (tests/npm/oidc_rp.mjs) saw of a sign-in at tambrel's own listener: request with
  // the client's settings filled in.
  json RelyingParty(json request) {
    const json defaults = {{"issuer", sys.TambrelURL()},
                           {"client_id", System::kClientID},
                           {"client_secret", System::kClientSecret},
                           {"redirect_uri", redirect_uri},
                           {"switch_user_uri", "http://rp.test/switch"}};
    for (const auto& [k, v] : defaults.items())
      if (!request.contains(k)) request[k] = v;
    const auto run = peers::RunProgram(
        {"node", "--no-warnings", test_paths::Source("tests/npm/oidc_rp.mjs")}, request.dump(),
        90000);
    EXPECT_EQ(run.status, 0) << run.out;
    json seen = json::parse(run.out, nullptr, false);
    EXPECT_TRUE(seen.is_object() && !seen.contains("error")) << run.out;
    return seen.is_object() ? seen : json::object();
  }
  json SignIn(const std::string& login, const std::string& password, json extra = json::object()) {
    extra["login_hint"] = login;
    extra["password"] = password;
    return RelyingParty(extra);
  }

  SambaDC dc;
  peers::TempDir dir;
  std::string redirect_uri = "http://127.0.0.1:" + std::to_string(peers::FreePort()) + "/cb";
  System sys{dir.path(), redirect_uri};
};

}  // namespace dirlink::system
