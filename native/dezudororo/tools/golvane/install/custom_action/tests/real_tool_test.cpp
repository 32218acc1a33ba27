// The runner over the real golvane.exe of this build (its companion libraries beside it) against the loopback
// peer of golvane's own tests: the management server's /idp/token and /api/vexmor/status and the managed-
// machine agent's /api/brimwald/registration (its port from the agent's unit file, through the settings).
#include <windows.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/reader.h>

#include "dezudororo/tools/golvane/install/custom_action/golvane_tool.h"
#include "golvane/tests/backend_peer.h"
#include "dezudororo/tools/golvane/install/custom_action/tests/support.h"
#include "common/pause.h"
#include "testing/folders.h"
#include "testing/override.h"

namespace Registration {
namespace {

using registration_test::CadFixture;
using registration_test::FakeProgress;
using registration_test::ProgressLog;
using registration_test::Thrown;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr wchar_t kSettingsKey[] = L"Software\\Quenlor\\Tollvanis\\Settings";

using registration_test::g_pauses;
using registration_test::RecordPause;

using native_testing::ProgramFolder;

Json::Value Body(const Json::Value& request) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const std::string text = request["body"].asString();
  Json::Value value;
  reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
  return value;
}

class RealTool : public ::testing::Test {
 protected:
  void SetUp() override {
    g_pauses.clear();
    unit_file_ = std::filesystem::temp_directory_path().wstring() + L"\\registration-brimwald-" +
                 std::to_wstring(GetCurrentProcessId()) + L".unit";
    std::ofstream(std::filesystem::path(unit_file_), std::ios::binary)
        << "name: brimwald\nport: " << BackendPeer::PlainPort() << "\n";
    BackendPeer::WriteRegistryText(kSettingsKey, L"BrimwaldUnitFile", unit_file_);
    auto storage = cad_.Make();
    storage->SetToolDir(ProgramFolder());
    storage->SetTransportTypeIsCASystem(false);
    storage->SetTransportTypeIsCABundle(false);
    storage->SetPinnedPublicKey(L"");
    storage->SetDeploymentTag(L"");
    tool_ = std::make_unique<GolvaneTool>(cad_.tracer, *storage, [this](std::int32_t ticks) {
      return std::make_unique<FakeProgress>(progress_, ticks);
    });
  }
  void TearDown() override {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_SET_VALUE, &key) == 0) {
      RegDeleteValueW(key, L"BrimwaldUnitFile");
      RegCloseKey(key);
    }
    DeleteFileW(unit_file_.c_str());
  }

  std::wstring Server() const { return L"127.0.0.1:" + std::to_wstring(BackendPeer::PlainPort()); }

  native_testing::Override<void (*)(DWORD)> pause_{Common::detail::g_pause, &RecordPause};
  std::wstring unit_file_;
  CadFixture cad_;
  std::shared_ptr<ProgressLog> progress_ = std::make_shared<ProgressLog>();
  std::unique_ptr<GolvaneTool> tool_;
};

TEST_F(RealTool, CheckTakesTheAddressThatAnswers) {
  BackendPeer::Answer({{"POST /idp/token", {200, R"({"access_token":"t1"})"}},
                       {"GET /api/vexmor/status", {200, R"({"state":"ok"})"}}});
  EXPECT_EQ(tool_->CheckAddresses({L"127.0.0.1:1", Server()}, L"Management Server"), Server());
  EXPECT_TRUE(g_pauses.empty());
  const std::vector<Json::Value> requests = BackendPeer::Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["target"].asString(), "/api/vexmor/status");
  EXPECT_THAT(cad_.tracer->Text(), HasSubstr(L"address = 127.0.0.1:1"));
}

TEST_F(RealTool, RegistersWithTheAgentAndReportsItsRefusal) {
  Common::Credentials credentials;
  credentials.user = L"admin";
  credentials.password = L"cMOkc3M=";  // Base64 of the UTF-8 of "päss"
  BackendPeer::Answer({{"POST /api/brimwald/registration", {200, R"({"id":"agent-1"})"}}});
  tool_->RegisterOnPremise(L"brimwald", L"Kelvora Backup Agent", Server(), credentials, L"unit one", L"",
                           false);
  std::vector<Json::Value> requests = BackendPeer::Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"].asString(), "POST");
  EXPECT_EQ(requests[0]["target"].asString(), "/api/brimwald/registration");
  const Json::Value body = Body(requests[0]);
  EXPECT_EQ(body["address"].asString(), "127.0.0.1");
  EXPECT_EQ(body["tenant_id"].asString(), "unit one");
  EXPECT_EQ(body["login"].asString(), "admin");
  EXPECT_EQ(body["password"].asString(), "p\xc3\xa4ss");
  EXPECT_EQ(body["environment"].asString(), "onpremise");
  const std::wstring log = cad_.tracer->Text();
  EXPECT_THAT(log, HasSubstr(L"exitCode = 0"));
  EXPECT_THAT(log, HasSubstr(L"\"id\" : \"agent-1\""));
  EXPECT_THAT(log, Not(HasSubstr(L"cMOkc3M=")));

  BackendPeer::Answer({{"POST /api/brimwald/registration",
                        {409, R"({"origin":{"text":"outer","suberror":{"text":"already registered"}}})"}}});
  Common::Error error = Thrown([&] {
    tool_->RegisterOnPremise(L"brimwald", L"Kelvora Backup Agent", Server(), credentials, L"", L"tk-5", true);
  });
  EXPECT_EQ(Common::Error::GetCode(error), 0x1C90005u);
  EXPECT_EQ(Common::Error::ToString(error), L"The registration tool has returned unknown result code '7'.");
  requests = BackendPeer::Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(Body(requests[0])["token"].asString(), "tk-5");
  EXPECT_TRUE(Body(requests[0])["update"].asBool());

  BackendPeer::Answer({{"POST /api/brimwald/registration", {400, R"({"origin":{"text":"bad tenant"}})"}}});
  error = Thrown([&] {
    tool_->RegisterOnPremise(L"brimwald", L"Kelvora Backup Agent", Server(), credentials, L"", L"", false);
  });
  EXPECT_EQ(Common::Error::GetCode(error), 0x1C90007u);
  EXPECT_EQ(Common::Error::ToString(error), L"Management server error: 'bad tenant'.");
}

TEST_F(RealTool, UnregistrationRetriesAnUnavailableAgentFourTimes) {
  BackendPeer::Answer({{"DELETE /api/brimwald/registration", {503, "busy"}}});
  const Common::Error error = Thrown([&] { tool_->Unregister(L"brimwald", L"Kelvora Backup Agent"); });
  EXPECT_EQ(Common::Error::GetCode(error), 0x1C90009u);
  const std::vector<Json::Value> requests = BackendPeer::Requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const Json::Value& request : requests) EXPECT_EQ(request["method"].asString(), "DELETE");
  EXPECT_FALSE(Body(requests[0])["skip_vexmor_registration"].asBool());
  EXPECT_EQ(g_pauses.size(), 4u);
}

}  // namespace
}  // namespace Registration
