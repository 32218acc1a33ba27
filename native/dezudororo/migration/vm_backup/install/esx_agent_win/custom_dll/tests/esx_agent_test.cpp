// The ESX agent component in installer sessions: the steps that do nothing without an ESX server, a full
// removal, the helper's answers, the packet the helper is handed (read back by xmllint) and what stays out of
// the log and the environment.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dezudororo/include/serialize/obscurer.h"
#include "dezudororo/migration/vm_backup/install/esx_agent_win/custom_dll/main.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "testing/folders.h"
#include "testing/linux_run.h"
#include "testing/msi/session.h"

namespace {

using inst_supp_test::HasLine;
using inst_supp_test::Session;
using Lines = std::vector<std::string>;
using Properties = std::vector<std::pair<std::wstring, std::wstring>>;

std::wstring Package() {
  return native_testing::ProgramFolder() + L"\\zentrova_steps.msi";
}

std::wstring Stored(MSIHANDLE install, const wchar_t* name) {
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, EsxAgent::kFamily));
  std::wstring value = L"<missing>";
  data->GetProperty(name, value);
  return value;
}

std::wstring Reveal(const std::string& obscured) {
  return Serialization::CreateBlowfishObscurer()->RevealText(std::wstring(obscured.begin(), obscured.end()));
}

const char kUnixPacket[] = "/tmp/esx_agent_test_packet.xml";

class EsxAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    packet_ =
        std::string("ESX_TEST_PACKET_OUT=Z:") + kUnixPacket + "_" + std::to_string(GetCurrentProcessId());
    _putenv(packet_.c_str());
    _putenv("ESX_TEST_ANSWER=");
    // Each test starts from an empty family branch of the shared store.
    Session session(Package(), {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()}});
    std::unique_ptr<CustomActionData> data(CustomActionData::Open(session.handle(), EsxAgent::kFamily));
    for (const wchar_t* name : {L"SET_ESX_SERVER", L"ESX_HOST", L"ESX_USER", L"ESX_PASSWORD"})
      data->RemoveProperty(name);
  }
  std::string UnixPacket() const {
    return std::string(kUnixPacket) + "_" + std::to_string(GetCurrentProcessId());
  }
  std::string packet_;
};

TEST_F(EsxAgentTest, NoServerNoWork) {
  for (const wchar_t* value : {L"", L"0", L"true"}) {
    Session session(Package(), {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()},
                                {L"SET_ESX_SERVER", value},
                                {L"ESX_HOST", L"esx.example"}});
    EXPECT_EQ(EsxAgent::Prepn(session.handle()), 0u);
    EXPECT_EQ(Stored(session.handle(), L"ESX_HOST"), L"<missing>");
    EXPECT_EQ(EsxAgent::Start(session.handle()), 0u);
    const Lines lines = session.TakeLines();
    EXPECT_TRUE(HasLine(lines, "`anonymous-namespace'::EsxAgentPrepn called."));
    EXPECT_TRUE(HasLine(lines, "ESX server is not specified"));
    EXPECT_FALSE(HasLine(lines, "ExecuteHelper"));
  }
}

TEST_F(EsxAgentTest, AFullRemovalStoresZero) {
  Session session(Package(), {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()},
                              {L"SET_ESX_SERVER", L"1"},
                              {L"ESX_HOST", L"h"},
                              {L"ESX_USER", L"u"},
                              {L"ESX_PASSWORD", L"p"},
                              {L"REMOVE", L"ALL"}});
  EXPECT_EQ(EsxAgent::Prepn(session.handle()), 0u);
  EXPECT_EQ(Stored(session.handle(), L"SET_ESX_SERVER"), L"0");
  EXPECT_EQ(Stored(session.handle(), L"ESX_PASSWORD"), L"p");
  EXPECT_EQ(EsxAgent::Start(session.handle()), 0u);
  EXPECT_FALSE(HasLine(session.TakeLines(), "ExecuteHelper"));
}

TEST_F(EsxAgentTest, TheHelperGetsTheLogonAndItsAnswerCounts) {
  const std::wstring host = L"h\u00f6st.example";
  Session session(Package(), {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()},
                              {L"SET_ESX_SERVER", L"1"},
                              {L"ESX_HOST", host},
                              {L"ESX_USER", L"root"},
                              {L"ESX_PASSWORD", L""}});
  ASSERT_EQ(EsxAgent::Prepn(session.handle()), 0u);
  EXPECT_EQ(EsxAgent::Start(session.handle()), 0u);
  Lines lines = session.TakeLines();
  EXPECT_TRUE(HasLine(lines, "Property name: ESX_USER, property value: root"));
  EXPECT_TRUE(HasLine(lines, "Script executor args: ******"));
  // Computer holds the host's UTF-8 bytes (the packet writes each byte of a narrow text as one character);
  // the empty password is sent empty.
  const auto values = native_testing::XmllintValues(
      UnixPacket(), {"string(//Logon/Computer)", "count(//Logon/Password)", "string(//Logon/Password)",
                     "string(//serverType)", "string(//IsEnabled)"});
  ASSERT_EQ(values.size(), 5u);
  EXPECT_EQ(values[0], "h\xc3\x83\xc2\xb6st.example");
  EXPECT_EQ(values[1], "1");
  EXPECT_EQ(Reveal(values[2]), L"");
  EXPECT_EQ(values[3], "3");
  EXPECT_EQ(values[4], "1");
  EXPECT_EQ(std::getenv("script_executor_params"), nullptr);

  // A password travels obscured and stays out of the log, as does the packet; a refusal is 0x728044.
  {
    std::unique_ptr<CustomActionData> data(CustomActionData::Open(session.handle(), EsxAgent::kFamily));
    data->SetProperty(L"ESX_PASSWORD", L"Secret-Pa55");
  }
  _putenv("ESX_TEST_ANSWER=0x1234");
  EXPECT_EQ(EsxAgent::Start(session.handle()), 1603u);
  lines = session.TakeLines();
  EXPECT_TRUE(HasLine(lines, "`anonymous-namespace'::EsxAgentStart: Failed to set logon to brimwald 4660."));
  EXPECT_TRUE(HasLine(lines, "728044")) << lines.size();
  EXPECT_TRUE(HasLine(lines, "executor refused"));
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("Secret-Pa55"), line.npos) << line;
    EXPECT_EQ(line.find("PFhNTF9TRVJJQUxJWkVSP"), line.npos) << line;  // base64 of the packet's start
  }
  const auto password = native_testing::XmllintValues(UnixPacket(), {"string(//Logon/Password)"});
  ASSERT_EQ(password.size(), 1u);
  EXPECT_EQ(password[0].find("Secret"), std::string::npos);
  EXPECT_EQ(Reveal(password[0]), L"Secret-Pa55");
  EXPECT_EQ(std::getenv("script_executor_params"), nullptr);
  native_testing::RunLinux("rm -f " + UnixPacket());
}

TEST_F(EsxAgentTest, AMissingValueFailsTheStart) {
  Session session(Package(), {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()}});
  {
    std::unique_ptr<CustomActionData> data(CustomActionData::Open(session.handle(), EsxAgent::kFamily));
    data->SetProperty(L"SET_ESX_SERVER", L"1");
    data->SetProperty(L"ESX_HOST", L"h");
  }
  EXPECT_EQ(EsxAgent::Start(session.handle()), 1603u);
  EXPECT_TRUE(HasLine(session.TakeLines(),
                      "EsxAgentStart: Failed to get ESX Agent helper property from ca_data. (ESX_USER)"));
}

}  // namespace
