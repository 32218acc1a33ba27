// The registration exports of fennik.dll in installations and removals of a wixl package with the three
// agents' features, through the tests' installer driver (which answers the failure question by its rules) and
// msiexec, with the scripted tool as golvane.exe.
#include <windows.h>

#include <msi.h>

#include <fstream>
#include <string>

#include <json/reader.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dezudororo/tools/golvane/install/custom_action/tests/support.h"
#include "frame/tests/support.h"
#include "golvane/tests/backend_peer.h"
#include "inst_supp/msi_supp/custom_action/base64_decode.h"
#include "testing/msi/installer_run.h"
#include "testing/msi/session.h"

namespace {

using inst_supp_test::Installation;
using registration_test::ToolFolder;
using ::testing::HasSubstr;
using ::testing::Not;

// The lines the registration actions and their calls wrote (the installer's own property dump is the
// package's to hide).
std::string ActionLines(const std::string& output) {
  std::string lines;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    if (line.find("OnVexmor: ") != std::string::npos || line.find(") GolvaneTool::") != std::string::npos) {
      lines += line + "\n";
    }
    start = end + 1;
  }
  return lines;
}

// The bytes of the failure question's packet (Base64 after the marker) as the driver received it.
std::string QuestionPacket(const std::string& output) {
  const std::string marker = "{031CFD74-4BC4-4BE3-9F84-5ACE6C9D8D30} interaction ";
  const std::size_t at = output.find(marker);
  if (at == std::string::npos) return {};
  const std::size_t start = at + marker.size();
  const std::size_t end = output.find_first_of(" \r\n", start);
  const std::wstring text(output.begin() + start,
                          output.begin() + (end == std::string::npos ? output.size() : end));
  std::string bytes(text.size() * 3 / 4 + 4, '\0');
  auto* out = reinterpret_cast<std::uint8_t*>(bytes.data());
  const std::uint8_t* last = CustomAction::Base64DecodeRange(out, text.data(), text.data() + text.size(),
                                                             CustomAction::kBase64DecodeTable);
  if (last == nullptr) return {};
  bytes.resize(static_cast<std::size_t>(last - out));
  return bytes;
}

constexpr wchar_t kInteraction[] = L"--answer \"INFO~{031CFD74=";

class Package : public ::testing::Test {
 protected:
  void SetUp() override { inst_supp_test::RemoveIfInstalled(package_); }
  void TearDown() override {
    inst_supp_test::RemoveIfInstalled(package_);
    DeleteFileW(store_.c_str());
  }

  // A fresh store whose common branch enables the questions or not.
  std::wstring Properties(bool questions, const std::wstring& more) {
    std::ofstream(std::filesystem::path(store_), std::ios::binary)
        << "<custom_action_data><branch id=\"00000000-0000-0000-0000-000000000000\">"
           "<property name=\"MsiHiddenProperties\"></property>"
           "<property name=\"ENABLE_COMMON_ERRORS\">"
        << (questions ? "1" : "0")
        << "</property><property name=\"CURRENT_LANGUAGE\">en</property></branch></custom_action_data>";
    return L"REG_STORE=\"" + inst_supp_test::AnnouncedStore(store_) + L"\" GOLVANETOOLDIR=\"" + tool_.Path() + L"\" " +
           more;
  }

  // The driver run without the removal that inst_supp_test::Install adds.
  Installation Drive(const std::wstring& arguments) {
    const frame_test::Finished run = frame_test::Run(L"\"" + frame_test::ProgramFolder() +
                                                     L"\\native_testing_msi_driver.exe\" " + arguments);
    return {run.exit_code, run.output, inst_supp_test::Entries(run.output)};
  }
  Installation DriveInstall(const std::wstring& properties, const std::wstring& rules = {}) {
    return Drive(rules + L" \"" + package_.path + L"\" " + properties);
  }

  inst_supp_test::Package package_ =
      inst_supp_test::TestPackage(L"golvane_registration.msi", REGISTRATION_PRODUCT_CODE);
  std::wstring store_ =
      std::filesystem::temp_directory_path().wstring() + L"\\golvane_registration_store.xml";
  ToolFolder tool_;
};

TEST_F(Package, WithoutAnAddressNothingIsRegistered) {
  const Installation run = inst_supp_test::Install(package_, Properties(true, L""));
  ASSERT_EQ(run.result, 0u) << run.output;
  EXPECT_THAT(run.output, HasSubstr("Storage Node is not to be registered. Skipped."));
  EXPECT_THAT(run.output, Not(HasSubstr("Registration results:")));
  for (const wchar_t* name : {L"brimwald", L"prell", L"zazavir_izodoro"})
    EXPECT_TRUE(tool_.Calls(name).empty());
}

TEST_F(Package, TheDeferredActionWithoutItsPreparationFails) {
  const Installation run = inst_supp_test::Install(
      package_, Properties(true, L"REG_NO_PREPARE=1 REGISTRATION_ADDRESS=ms.example"));
  EXPECT_EQ(run.result, 1603u);
  EXPECT_THAT(run.output, HasSubstr("Error 0x450005: Failed to get property 'RegistrationEnvironment'."));
}

TEST_F(Package, RequiredRegistrationFailsTheInstallationWithoutAQuestion) {
  tool_.Script(L"prell", {"7\t409;{}"});
  const Installation run = inst_supp_test::Msiexec(
      package_,
      Properties(false, L"REGISTRATION_ADDRESS=ms.example REGISTRATION_REQUIRED=1 REGISTRATION_TOKEN=tk1"));
  EXPECT_EQ(run.result, 1603u);
  EXPECT_THAT(run.output, HasSubstr("Received unknown response '-1'. Installation will fail."));
  EXPECT_THAT(run.output, HasSubstr("Error 0x1c9000b"));
  EXPECT_THAT(ActionLines(run.output), HasSubstr("Token = ******"));
  EXPECT_THAT(ActionLines(run.output), Not(HasSubstr("tk1")));
  EXPECT_EQ(tool_.Calls(L"brimwald").size(), 1u);
  EXPECT_EQ(tool_.Calls(L"prell").size(), 1u);
}

TEST_F(Package, RetryRunsOnlyTheFailedAgentAgain) {
  tool_.Script(L"prell", {"4\t401;{}", "0\t200;{}"});
  const Installation run = inst_supp_test::Install(
      package_,
      Properties(true, L"REGISTRATION_ADDRESS=ms.example REGISTRATION_LOGIN=admin REGISTRATION_PASSWORD=pw1"),
      std::wstring(kInteraction) + L"4\"");
  ASSERT_EQ(run.result, 0u) << run.output;
  EXPECT_EQ(tool_.Calls(L"brimwald").size(), 1u);
  EXPECT_EQ(tool_.Calls(L"zazavir_izodoro").size(), 1u);
  const auto prell = tool_.Calls(L"prell");
  ASSERT_EQ(prell.size(), 2u);
  EXPECT_EQ(prell[1], (std::vector<std::string>{"-s", "prell", "-o", "register", "-a", "ms.example", "-u",
                                                "admin", "-p", "cHcx", "--base64", "--raw"}));
  EXPECT_THAT(run.output,
              HasSubstr("Received Retry response. Installation will continue with registration."));
  EXPECT_THAT(run.output, HasSubstr("Storage Node: success."));
  // The question (its packet writes line breaks as CR LF): the failure, and the command to run by hand with a
  // zero-width space after each backslash.
  const std::string question = QuestionPacket(run.output);
  EXPECT_THAT(question, HasSubstr("Storage Node: \"Access to the management server is denied.\""));
  EXPECT_THAT(question, HasSubstr("(for Storage Node)\r\n\"C:\\\xe2\x80\x8busers\\\xe2\x80\x8b"));
  EXPECT_THAT(question, HasSubstr("golvane.exe\" -s prell -o register -a ms.example -u admin -p ******"));
  EXPECT_THAT(ActionLines(run.output), HasSubstr("-p ******"));
  EXPECT_THAT(ActionLines(run.output), Not(HasSubstr("cHcx")));
}

TEST_F(Package, CancelAndIgnoreAnswers) {
  tool_.Script(L"prell", {"4\t401;{}"});
  Installation run = inst_supp_test::Install(package_, Properties(true, L"REGISTRATION_ADDRESS=ms.example"),
                                             std::wstring(kInteraction) + L"2\"");
  EXPECT_EQ(run.result, 1603u);
  EXPECT_THAT(run.output, HasSubstr("Received Cancel response. Installation will fail."));
  EXPECT_THAT(run.output, HasSubstr("Error 0x1c9000a"));

  run = inst_supp_test::Install(package_, Properties(true, L"REGISTRATION_ADDRESS=ms.example"),
                                std::wstring(kInteraction) + L"5\"");
  EXPECT_EQ(run.result, 0u) << run.output;
  EXPECT_THAT(run.output,
              HasSubstr("Received Ignore response. Installation will continue without registration."));
  EXPECT_EQ(tool_.Calls(L"prell").size(), 2u);  // once in each installation
}

TEST_F(Package, RemovalUnregistersUnlessItIsAnUpgrade) {
  ASSERT_EQ(DriveInstall(Properties(false, L"")).result, 0u);
  Installation run = DriveInstall(
      Properties(false, L"REMOVE=ALL UPGRADINGPRODUCTCODE={5E8B2D47-0000-0000-0000-000000000000}"));
  ASSERT_EQ(run.result, 0u) << run.output;
  for (const wchar_t* name : {L"brimwald", L"prell", L"zazavir_izodoro"})
    EXPECT_TRUE(tool_.Calls(name).empty());

  ASSERT_EQ(DriveInstall(Properties(false, L"")).result, 0u);
  tool_.Script(L"prell", {"4\t401;{}"});
  run = DriveInstall(Properties(false, L"REMOVE=ALL"));
  // A failed unregistration is only logged.
  ASSERT_EQ(run.result, 0u) << run.output;
  EXPECT_THAT(run.output, HasSubstr("Storage Node: failed."));
  EXPECT_THAT(run.output, HasSubstr("Catalog Service: success."));
  for (const wchar_t* name : {L"brimwald", L"zazavir_izodoro"}) {
    ASSERT_EQ(tool_.Calls(name).size(), 1u) << name << run.output;
    EXPECT_EQ(tool_.Calls(name)[0][3], "unregister");
  }
  EXPECT_EQ(tool_.Calls(L"prell").size(), 1u);  // 4 is not retried
  EXPECT_NE(MsiQueryProductStateW(REGISTRATION_PRODUCT_CODE), INSTALLSTATE_DEFAULT);
}

// This build's golvane.exe (its folder is the test program's) registers and unregisters the managed-machine
// agent, whose port the test points at the loopback peer through the agent's unit file.
TEST_F(Package, TheRealToolRegistersAndUnregistersTheAgent) {
  constexpr wchar_t kSettingsKey[] = L"Software\\Quenlor\\Tollvanis\\Settings";
  const std::wstring unit_file =
      std::filesystem::temp_directory_path().wstring() + L"\\registration-package.unit";
  std::ofstream(std::filesystem::path(unit_file), std::ios::binary)
      << "port: " << BackendPeer::PlainPort() << "\n";
  BackendPeer::WriteRegistryText(kSettingsKey, L"BrimwaldUnitFile", unit_file);
  const std::wstring tool =
      L"GOLVANETOOLDIR=\"" + frame_test::ProgramFolder() + L"\" ADDLOCAL=AgentsCoreComponents";
  const std::wstring server = L"127.0.0.1:" + std::to_wstring(BackendPeer::PlainPort());

  BackendPeer::Answer({{"POST /api/brimwald/registration", {200, R"({"id":"agent-7"})"}}});
  Installation run =
      DriveInstall(Properties(true, L"REGISTRATION_ADDRESS=" + server +
                                        L" REGISTRATION_LOGIN=admin REGISTRATION_PASSWORD=pw1 " + tool));
  ASSERT_EQ(run.result, 0u) << run.output;
  std::vector<Json::Value> requests = BackendPeer::Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["target"].asString(), "/api/brimwald/registration");
  Json::Value body;
  const std::string text = requests[0]["body"].asString();
  Json::CharReaderBuilder builder;
  ASSERT_TRUE(std::unique_ptr<Json::CharReader>(builder.newCharReader())
                  ->parse(text.data(), text.data() + text.size(), &body, nullptr));
  EXPECT_EQ(body["password"].asString(), "pw1");
  EXPECT_THAT(run.output, HasSubstr("\"id\" : \"agent-7\""));
  EXPECT_THAT(run.output, HasSubstr("Storage Node is not to be registered. Skipped."));

  BackendPeer::Answer({{"DELETE /api/brimwald/registration", {200, "{}"}}});
  run = DriveInstall(Properties(false, L"REMOVE=ALL " + tool));
  ASSERT_EQ(run.result, 0u) << run.output;
  requests = BackendPeer::Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"].asString(), "DELETE");
  EXPECT_THAT(run.output, HasSubstr("Kelvora Backup Agent: success."));

  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_SET_VALUE, &key) == 0) {
    RegDeleteValueW(key, L"BrimwaldUnitFile");
    RegCloseKey(key);
  }
  DeleteFileW(unit_file.c_str());
}

}  // namespace
