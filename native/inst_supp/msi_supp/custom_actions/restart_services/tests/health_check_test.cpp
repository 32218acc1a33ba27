// The health check against the HTTP transport's loopback peer (plain and TLS with the test PKI, which this
// machine does not trust) and a refused port, with the pauses recorded instead of waited.
#include "inst_supp/msi_supp/custom_actions/restart_services/health_check.h"

#include "common/pause.h"
#include "dezudororo/common/http/tests/peer.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/tests/command_support.h"
#include "testing/override.h"

namespace {

using namespace service_command_test;

std::vector<DWORD> g_pauses;

class HealthCheck : public Commands {
 protected:
  void SetUp() override { g_pauses.clear(); }
  std::wstring Url(const std::string& path, int port = HttpPeer::g_ports[0], const char* scheme = "http") {
    return Common::Utf8ToWide(std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path);
  }
  std::vector<std::wstring> Check(const std::wstring& url, std::vector<const wchar_t*> flags = {kWillBeStarted}) {
    data_->values.clear();
    tracer_->lines.clear();
    ServiceProperties record = Record();
    record.HealthCheck = url;
    Prepare(flags, record);
    CheckServiceHealth(tracer_, L"Svc", storage_, installer_, 0).Execute();
    std::vector<std::wstring> lines;
    const std::wstring prefix = L"(Svc) CheckServiceHealth::Execute: ";
    for (const std::wstring& line : tracer_->lines) {
      const std::size_t at = line.find(prefix);
      if (at != std::wstring::npos && line.find(L"CADataOutputTraced") == std::wstring::npos) lines.push_back(line.substr(at + prefix.size()));
    }
    return lines;
  }

  native_testing::Override<void (*)(DWORD)> pause_{Common::detail::g_pause,
                                                   +[](DWORD ms) { g_pauses.push_back(ms); }};
};

TEST_F(HealthCheck, OnlyStatus200WithinSixteenAttemptsIsHealthy) {
  const std::wstring ok = Url("/status/200");
  EXPECT_EQ(Check(ok), (std::vector<std::wstring>{L"Name = Svc", L"url = " + ok + L", attempts = 16",
                                                  L"attempt = 1", L"statusCode = 200", L"Success."}));
  EXPECT_TRUE(g_pauses.empty());

  std::vector<std::wstring> lines = Check(Url("/sequence/late/503x15,200"));
  EXPECT_EQ(lines.back(), L"Success.");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), L"statusCode = 503"), 15);
  EXPECT_EQ(g_pauses, std::vector<DWORD>(15, 2000));

  for (const char* path : {"/sequence/down/503x16,200", "/status/204"}) {
    g_pauses.clear();
    lines = Check(Url(path));
    EXPECT_EQ(lines.back(), L"The service is down.") << path;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), L"Success."), 0) << path;
    EXPECT_EQ(g_pauses.size(), 16u) << path;
  }
}

TEST_F(HealthCheck, FailedRequestsAreFailedAttempts) {
  // A port nothing listens on, and https over TLS: the test PKI is not trusted here, so the handshake fails.
  for (const std::wstring& url : {Url("/status/200", 1), Url("/status/200", HttpPeer::g_ports[2], "https")}) {
    tracer_->lines.clear();
    CheckServiceHealth(tracer_, L"Svc", storage_, installer_, 0).WaitForHealth(url, 2);
    std::vector<std::wstring> errors;
    for (const std::wstring& line : tracer_->lines) {
      if (line.find(L"Error 0x") != std::wstring::npos) errors.push_back(line);
    }
    EXPECT_EQ(errors.size(), 2u) << testing::PrintToString(tracer_->lines);
    EXPECT_FALSE(Logged(L"statusCode")) << testing::PrintToString(tracer_->lines);
    EXPECT_TRUE(Logged(L"The service is down."));
  }
  EXPECT_EQ(g_pauses.size(), 4u);
}

TEST_F(HealthCheck, CredentialsGoOnlyOverTls) {
  EXPECT_EQ(GetHttpStatusCode("http://user:pass@127.0.0.1:" + std::to_string(HttpPeer::g_ports[0]) +
                              "/auth/user/pass"),
            401);
  EXPECT_EQ(GetHttpStatusCode("http://127.0.0.1:" + std::to_string(HttpPeer::g_ports[0]) + "/auth/user/pass"),
            401);
  EXPECT_THROW(GetHttpStatusCode("https://user:pass@127.0.0.1:" + std::to_string(HttpPeer::g_ports[2]) +
                                 "/auth/user/pass"),
               Common::Error);
}

TEST_F(HealthCheck, NoRequestInARollbackWithoutTheStartFlagOrWithoutAUrl) {
  const std::wstring url = Url("/sequence/never/500,200");
  installer_->rollback = true;
  EXPECT_EQ(Check(url).back(), L"The health of the service will not be checked in rollback.");
  installer_->rollback = false;
  EXPECT_EQ(Check(url, {kWillBeStopped}).back(),
            L"The health of the service will not be checked because the service was not started.");
  EXPECT_EQ(Check(L"").back(), L"The health check is not specified for the service. Skipped.");
  // The sequence was never asked: its first answer is still to come.
  EXPECT_EQ(GetHttpStatusCode(Common::WideToUtf8(url)), 500);
}

}  // namespace
