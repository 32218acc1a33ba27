// The legacy database's preservation on upgrade: the connection text read from Wine's registry and handed
// over in the CustomActionData, and the deferred step's move of real files on drive_c in installer sessions.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dezudororo/brimwald/install/component/custom_dll/main/dml_config_preserve.h"
#include "dezudororo/brimwald/install/component/custom_dll/main/tests/component_support.h"
#include "frame/tests/support.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "testing/linux_run.h"
#include "testing/msi/session.h"

namespace {

using inst_supp_test::HasLine;
using namespace Brimwald;

constexpr wchar_t kSettingsKey[] = L"Software\\Quenlor\\Tollvanis\\Settings";

TEST(DmlProtocols, OnlyTheCurrentProtocolsStayAndTheMovedTextKeepsItsOptions) {
  const std::pair<const wchar_t*, bool> protocols[] = {
      {L"sqlite-v2://C:\\db.db3", true}, {L"config://C:\\x", true},   {L"sqlite://C:\\db.db3", false},
      {L"SQLITE-V2://C:\\db.db3", false}, {L"C:\\data\\old.db3", false}, {L"", false}};
  for (const auto& [text, current] : protocols) EXPECT_EQ(IsCurrentDmlProtocol(text), current) << text;

  const std::pair<const wchar_t*, const wchar_t*> moved[] = {
      {L"sqlite://C:\\db.db3", L"sqlite://C:\\db.db3.bak"},
      {L"C:\\old.db3", L"C:\\old.db3.bak"},
      {L"sqlite://C:\\db.db3#ro#{a#b}", L"sqlite://C:\\db.db3.bak#ro#{a#b}"},
      {L"C:\\old.db3#ro", L"C:\\old.db3.bak#ro"}};
  for (const auto& [text, expected] : moved) EXPECT_EQ(MovedDmlConnectionString(text), expected);
}

std::string ReadFile(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::wstring& path, const std::string& text) {
  std::ofstream(std::filesystem::path(path), std::ios::binary) << text;
}

class DmlPreserveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {0};
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::wstring(temp) + L"dirlink-dml-test";
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    database_ = folder_ + L"\\old.db3";
    Clean();
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    Clean();
  }
  static void Clean() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) != 0) return;
    RegDeleteValueW(key, L"BrimwaldDmlDbProtocol");
    RegDeleteValueW(key, kLegacyDmlProtocolValue);
    RegCloseKey(key);
  }
  // The deferred step over the text as the preparation stored it.
  UINT Preserve(const std::wstring& text, std::vector<std::string>* lines = nullptr) {
    inst_supp_test::Session session(frame_test::ProgramFolder() + L"\\inst_supp_queries.msi",
                                    {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()}}, false);
    EXPECT_TRUE(std::unique_ptr<CustomActionData>(CustomActionData::Open(session.handle(), kDmlPreserveFamily))
                    ->SetProperty(kDmlSettingsProperty, text));
    const UINT result = MsiBrimwaldDmlConfigPreserveOnUpgrade(session.handle());
    if (lines != nullptr) *lines = session.TakeLines();
    return result;
  }
  std::wstring Legacy() { return component_test::ReadMachineString(kSettingsKey, kLegacyDmlProtocolValue); }

  std::wstring folder_;
  std::wstring database_;
};

TEST_F(DmlPreserveTest, ThePreparationHandsOverTheRecordedTextOrAnEmptyOne) {
  for (const bool recorded : {true, false}) {
    if (recorded) component_test::WriteMachineString(kSettingsKey, L"BrimwaldDmlDbProtocol", L"sqlite://" + database_);
    else Clean();
    inst_supp_test::Session session(frame_test::ProgramFolder() + L"\\inst_supp_queries.msi",
                                    {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()},
                                     {L"DELETE_ALL_SETTINGS", L"1"}},
                                    false);
    EXPECT_EQ(MsiBrimwaldDmlConfigPreserveOnUpgradePrepn(session.handle()), 0u);
    std::unique_ptr<CustomActionData> data(CustomActionData::Open(session.handle(), kDmlPreserveFamily));
    std::wstring text, delete_all;
    ASSERT_TRUE(data->GetProperty(kDmlSettingsProperty, text));
    ASSERT_TRUE(data->GetProperty(L"DELETE_ALL_SETTINGS", delete_all));
    EXPECT_EQ(text, recorded ? L"sqlite://" + database_ : L"");
    EXPECT_EQ(delete_all, L"1");
    const std::vector<std::string> lines = session.TakeLines();
    EXPECT_EQ(HasLine(lines, "Cannot read DML connection string for Brimwald due to issue: "), !recorded);
    EXPECT_TRUE(HasLine(lines, "PreserveBrimwaldDmlConfigOnUpgradePrepn: done with result: 0"));
  }
}

TEST_F(DmlPreserveTest, CurrentProtocolsAndAnEmptyTextTouchNothing) {
  WriteFile(database_, "current");
  for (const std::wstring& text : {L"sqlite-v2://" + database_, L"config://" + database_, std::wstring()}) {
    std::vector<std::string> lines;
    EXPECT_EQ(Preserve(text, &lines), 0u);
    EXPECT_EQ(HasLine(lines, "There is no DML upgrade source to use."), text.empty());
    EXPECT_TRUE(HasLine(lines, "PreserveBrimwaldDmlConfigOnUpgrade completed successfully."));
  }
  EXPECT_EQ(ReadFile(database_), "current");
  EXPECT_FALSE(std::filesystem::exists(database_ + L".bak"));
  EXPECT_EQ(Legacy(), L"(none)");
}

TEST_F(DmlPreserveTest, ALegacyDatabaseIsMovedAsideAndRecorded) {
  const struct {
    std::wstring text;
    std::wstring recorded;
  } cases[] = {{database_, database_ + L".bak"},  // a bare path is legacy
               {L"sqlite://" + database_, L"sqlite://" + database_ + L".bak"},
               {L"sqlite://" + database_ + L"#ro", L"sqlite://" + database_ + L".bak#ro"}};
  for (const auto& c : cases) {
    WriteFile(database_, "legacy data");
    WriteFile(database_ + L".bak", "an older and much longer backup of the database");
    std::vector<std::string> lines;
    EXPECT_EQ(Preserve(c.text, &lines), 0u);
    EXPECT_TRUE(HasLine(lines, "DML upgrade source to use: '"));
    EXPECT_FALSE(std::filesystem::exists(database_));
    EXPECT_EQ(ReadFile(database_ + L".bak"), "legacy data");  // the older backup replaced whole
    EXPECT_EQ(Legacy(), c.recorded);
  }
}

TEST_F(DmlPreserveTest, ALinkOnTheWayIsRefusedAndItsTargetKeepsItsFile) {
  // A folder on the way to the database that a user swapped for a link: the file behind it is not deleted.
  const std::wstring outside = folder_ + L"\\outside";
  const std::wstring link = folder_ + L"\\custom";
  std::filesystem::create_directories(outside);
  WriteFile(outside + L"\\old.db3", "not the database");
  ASSERT_TRUE(native_testing::MakeLinuxLink(outside, link));
  std::vector<std::string> lines;
  const UINT result = Preserve(L"sqlite://" + link + L"\\old.db3", &lines);
  native_testing::RemoveLinuxLink(link);
  EXPECT_EQ(result, 1603u);
  EXPECT_EQ(ReadFile(outside + L"\\old.db3"), "not the database");
  // The deletion's own error over the refused link on the way (Windows error 4395).
  EXPECT_TRUE(HasLine(lines, "PreserveBrimwaldDmlConfigOnUpgrade: failed: Error 0x25e0014")) << testing::PrintToString(lines);
  EXPECT_TRUE(HasLine(lines, "0x8007112b")) << testing::PrintToString(lines);
  EXPECT_EQ(Legacy(), L"(none)");
}

TEST_F(DmlPreserveTest, AFailedCopyOrAMissingTextFailsWithTheChain) {
  std::vector<std::string> lines;
  EXPECT_EQ(Preserve(L"sqlite://" + database_, &lines), 1603u);  // no such file
  EXPECT_TRUE(HasLine(lines, "PreserveBrimwaldDmlConfigOnUpgrade: failed: "));
  EXPECT_EQ(Legacy(), L"(none)");

  inst_supp_test::Session session(frame_test::ProgramFolder() + L"\\inst_supp_queries.msi",
                                  {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()}}, false);
  std::unique_ptr<CustomActionData>(CustomActionData::Open(session.handle(), kDmlPreserveFamily))
      ->RemoveProperty(kDmlSettingsProperty);
  EXPECT_EQ(MsiBrimwaldDmlConfigPreserveOnUpgrade(session.handle()), 1603u);
  EXPECT_TRUE(HasLine(session.TakeLines(), "PreserveBrimwaldDmlConfigOnUpgrade: failed: "));
}

}  // namespace
