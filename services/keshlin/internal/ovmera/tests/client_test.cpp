#include "keshlin/internal/ovmera/client.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "keshlin/internal/monitoring/tests/log_records.h"
#include "zarn/tests/helpers.h"
#include "zarn/zarntest/agent_core.h"

namespace keshlin::ovmera {
namespace {

using zarn::testing::ScopedEnv;

const platform::Context kCtx = platform::Context::Background();

// The stand-in agent core, with the current user in its NTLM user file, reached through AGENT_LOCATION.
class OvmeraClientTest : public ::testing::Test {
 protected:
  OvmeraClientTest()
      : file_(dir_.path() + "/ntlm-users"),
        users_("NTLM_USER_FILE", file_),
        unit_("AGENT_UNIT_NAME", "keshlin"),
        location_("AGENT_LOCATION", core_.Location()) {
    std::ofstream(file_) << "WORKGROUP:" << getpwuid(geteuid())->pw_name << ":pw\n";
  }
  std::shared_ptr<Client> Connect(int port, platform::Duration pause = std::chrono::milliseconds(1)) {
    auto client = New(port, log_.Logger(), pause);
    EXPECT_TRUE(client) << client.error().Message();
    return client ? *client : nullptr;
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const auto& r : log_.Records())
      out.push_back(r["level"].get<std::string>() + " " + r["msg"].get<std::string>());
    return out;
  }

  zarn::zarntest::AgentCore core_;
  zarn::testing::TempDir dir_;
  std::string file_;
  ScopedEnv users_;
  ScopedEnv unit_;
  ScopedEnv location_;
  monitoring::testing::LogRecords log_;
};

TEST_F(OvmeraClientTest, ReadinessIsRetriedAfterAFailure) {
  auto client = Connect(8443);
  ASSERT_TRUE(client);
  core_.reject_next = 2;  // the first report and its resend with a fresh token are refused
  ASSERT_TRUE(client->SendReadinessSignal(kCtx));
  EXPECT_EQ(core_.UnitLocations()["keshlin"], "http://localhost:8443");
  // Fatal: the records are read by index below.
  ASSERT_EQ(Messages(),
            (std::vector<std::string>{"ERROR Failed to notify ovmera", "INFO Ovmera NotifyReady succeeded"}));
  auto records = log_.Records();
  EXPECT_EQ(records[0]["retry in"], "1ms");
  EXPECT_EQ(records[1]["listen port"], 8443);
}

TEST_F(OvmeraClientTest, SixFailedReportsFail) {
  auto client = Connect(0);  // "dynamic port is not allowed" every time
  ASSERT_TRUE(client);
  auto sent = client->SendReadinessSignal(kCtx);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Message(), "Failed to retry notify ovmera 6 times");
  EXPECT_EQ(Messages().size(), 5u);  // no pause after the sixth attempt
}

TEST_F(OvmeraClientTest, AStopEndsTheRetries) {
  auto client = Connect(0, std::chrono::hours(1));
  ASSERT_TRUE(client);
  auto [stop, cancel] = platform::WithCancel(kCtx);
  std::thread stopper([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c();
  });
  auto sent = client->SendReadinessSignal(stop);
  stopper.join();
  ASSERT_FALSE(sent);
  EXPECT_TRUE(platform::Is(sent.error(), platform::ErrCanceled)) << sent.error().Message();
  EXPECT_EQ(Messages(), std::vector<std::string>{"ERROR Failed to notify ovmera"});
}

TEST_F(OvmeraClientTest, GetAddressDescribesTheAgentCoreEveryTime) {
  auto client = Connect(8443);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->GetAddress(kCtx).value(), core_.Location());
  const auto before = core_.Requests().size();  // the access token is fetched by now
  EXPECT_EQ(client->GetAddress(kCtx).value(), core_.Location());
  EXPECT_EQ(core_.Requests().size() - before, 3u);

  core_.registration_status = 500;
  auto failed = client->GetAddress(kCtx);
  ASSERT_FALSE(failed);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0],
            "ERROR Getting of ovmera client description was failed: " + failed.error().Message());
}

TEST_F(OvmeraClientTest, ConnectFailures) {
  std::ofstream(file_) << "WORKGROUP:nobody-else:pw\n";
  auto r = New(8443, log_.Logger());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("Failed to connect zarn: ")) << r.error().Message();
}

}  // namespace
}  // namespace keshlin::ovmera
