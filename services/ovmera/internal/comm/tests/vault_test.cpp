#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ovmera/internal/comm/tls.h"
#include "ovmera/internal/errors/errors.h"
#include "platform/http/tests/test_server.h"
#include "platform/io.h"

namespace ovmera::comm {
namespace {

using Clock = std::chrono::system_clock;

// Vault's AppRole login and PKI issue as the loader uses them.
class FakeVault {
 public:
  FakeVault()
      : server_({.handler = [this](platform::http::ResponseWriter& w, platform::http::Request& r) {
          Serve(w, r);
        }}) {}
  std::string URL() const { return "http://" + server_.addr; }

  // What the issue request answers; status other than 200 fails it.
  void Answer(int status, nlohmann::json data) {
    std::lock_guard lock(mu_);
    issueStatus_ = status;
    issueData_ = std::move(data);
  }
  void FailLogin() {
    std::lock_guard lock(mu_);
    loginStatus_ = 400;
  }
  int Issues() {
    std::lock_guard lock(mu_);
    return issues_;
  }
  nlohmann::json LastIssue() {
    std::lock_guard lock(mu_);
    return lastIssue_;
  }
  nlohmann::json LastLogin() {
    std::lock_guard lock(mu_);
    return lastLogin_;
  }
  std::string LastToken() {
    std::lock_guard lock(mu_);
    return lastToken_;
  }

 private:
  void Serve(platform::http::ResponseWriter& w, platform::http::Request& r) {
    const auto body = nlohmann::json::parse(platform::io::ReadAll(*r.body).value(), nullptr, false);
    std::unique_lock lock(mu_);
    if (r.url.path == "/v1/auth/approle/login") {
      lastLogin_ = body;
      w.WriteHeader(loginStatus_);
      (void)w.Write(loginStatus_ == 200 ? R"({"auth":{"client_token":"tok-1"}})"
                                        : R"({"errors":["invalid role or secret ID"]})");
      return;
    }
    ++issues_;
    lastIssue_ = body;
    lastToken_ = r.header.Get("X-Vault-Token");
    const int status = issueStatus_;
    const std::string reply = nlohmann::json{{"data", issueData_}}.dump();
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // concurrent callers overlap
    w.WriteHeader(status);
    (void)w.Write(status == 200 ? reply : R"({"errors":["pki unavailable"]})");
  }

  std::mutex mu_;
  int loginStatus_ = 200;
  int issueStatus_ = 200;
  nlohmann::json issueData_;
  int issues_ = 0;
  nlohmann::json lastIssue_;
  nlohmann::json lastLogin_;
  std::string lastToken_;
  platform::http::testing::TestServer server_;
};

nlohmann::json Issued(std::int64_t expiration, std::string issuing = "",
                      std::vector<std::string> chain = {"ca-a", "ca-b"}) {
  return {{"certificate", "cert"},
          {"private_key", "key"},
          {"issuing_ca", issuing},
          {"ca_chain", chain},
          {"expiration", expiration}};
}

std::int64_t Seconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

TEST(VaultTLSCertLoader, IssuesWithAppRoleAndOrdersTheAuthorities) {
  FakeVault vault;
  const auto expires = Seconds(Clock::now()) + 3600;
  vault.Answer(200, Issued(expires));
  ::unsetenv("AGENT_VAULT_CA_COMMON_NAME");
  VaultTLSCertLoader loader(vault.URL(), "role-1", "secret-1");
  EXPECT_EQ(loader.LoadCAs().value(), (std::vector<std::string>{"ca-a", "ca-b"}));
  EXPECT_EQ(loader.LoadCertificate().value(), "cert");
  EXPECT_EQ(loader.LoadPrivateKey().value(), "key");
  EXPECT_EQ(vault.Issues(), 1);
  EXPECT_EQ(vault.LastLogin(), (nlohmann::json{{"role_id", "role-1"}, {"secret_id", "secret-1"}}));
  EXPECT_EQ(vault.LastToken(), "tok-1");
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(host, sizeof host), 0);
  EXPECT_EQ(vault.LastIssue(), (nlohmann::json{{"common_name", host}}));

  const struct {
    const char* env;  // nullptr: unset
    std::string name;
  } names[] = {{"", host}, {"agent-7.corp", "agent-7.corp"}};
  for (const auto& n : names) {
    ::setenv("AGENT_VAULT_CA_COMMON_NAME", n.env, 1);
    vault.Answer(200, Issued(expires, "ca-issuing"));
    VaultTLSCertLoader again(vault.URL(), "role-1", "secret-1");
    EXPECT_EQ(again.LoadCAs().value(), (std::vector<std::string>{"ca-issuing", "ca-a", "ca-b"}));
    EXPECT_EQ(vault.LastIssue()["common_name"], n.name);
  }
  ::unsetenv("AGENT_VAULT_CA_COMMON_NAME");
}

TEST(VaultTLSCertLoader, RenewsWithinTenSecondsOfExpiry) {
  FakeVault vault;
  const Clock::time_point expires = Clock::now() + std::chrono::hours(1);
  vault.Answer(200, Issued(Seconds(expires)));
  VaultTLSCertLoader loader(vault.URL(), "role", "secret");
  Clock::time_point now = Clock::now();
  loader.Now = [&] { return now; };
  ASSERT_TRUE(loader.LoadCAs());
  now = std::chrono::floor<std::chrono::seconds>(expires) - std::chrono::seconds(11);
  ASSERT_TRUE(loader.LoadCertificate());
  EXPECT_EQ(vault.Issues(), 1);
  now += std::chrono::seconds(2);  // 9 seconds ahead
  ASSERT_TRUE(loader.LoadCertificate());
  EXPECT_EQ(vault.Issues(), 2);
}

TEST(VaultTLSCertLoader, FailedRenewalKeepsTheBundleAndTellsNoSecret) {
  FakeVault vault;
  const auto expires = Clock::now() + std::chrono::hours(1);
  vault.Answer(200, Issued(Seconds(expires)));
  VaultTLSCertLoader loader(vault.URL(), "role", "secret-do-not-show");
  Clock::time_point now = Clock::now();
  loader.Now = [&] { return now; };
  ASSERT_TRUE(loader.LoadCAs());

  vault.Answer(500, {});
  now = expires;
  auto failed = loader.LoadCAs();
  ASSERT_FALSE(failed);
  const std::string text = failed.error().Message();
  EXPECT_TRUE(text.starts_with("renew certificates: POST " + vault.URL() + "/v1/pki/issue/meshnode: "))
      << text;
  EXPECT_EQ(vault.Issues(), 2);
  EXPECT_FALSE(loader.LoadCAs()) << "every later call tries again";
  EXPECT_EQ(vault.Issues(), 3);
  vault.Answer(200, Issued(Seconds(expires) + 3600, "", {"ca-new"}));
  EXPECT_EQ(loader.LoadCAs().value(), std::vector<std::string>{"ca-new"});

  vault.FailLogin();
  VaultTLSCertLoader refused(vault.URL(), "role", "secret-do-not-show");
  const auto loginFailed = refused.LoadPrivateKey();
  ASSERT_FALSE(loginFailed);
  const std::string loginText = loginFailed.error().Message();
  EXPECT_TRUE(loginText.starts_with("vault login: POST " + vault.URL() + "/v1/auth/approle/login"))
      << loginText;
  for (const auto& err : {text, loginText}) {
    EXPECT_EQ(err.find("secret-do-not-show"), std::string::npos);
    EXPECT_EQ(err.find("tok-1"), std::string::npos);
  }

  VaultTLSCertLoader unreachable("http://127.0.0.1:1", "role", "secret-do-not-show");
  failed = unreachable.LoadCAs();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("vault login: ")) << failed.error().Message();
  ASSERT_NE(errors::FindDomainError(failed.error()), nullptr);
  EXPECT_EQ(errors::FindDomainError(failed.error())->model().Code, "NETWORK_ERROR");
}

TEST(VaultTLSCertLoader, ConcurrentHandshakesWaitForOneRenewal) {
  FakeVault vault;
  vault.Answer(200, Issued(Seconds(Clock::now()) + 3600));
  VaultTLSCertLoader loader(vault.URL(), "role", "secret");
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      if (loader.LoadCAs()) ++ok;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok, 8);
  EXPECT_EQ(vault.Issues(), 1);
}

}  // namespace
}  // namespace ovmera::comm
