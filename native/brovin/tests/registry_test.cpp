// Registry values kept across an upgrade, under Wine's registry with both views: test values made with reg.exe
// in the 64-bit view (one in both views, one only in the 32-bit view), saved by SaveRegistryValues on sessions
// of copies of the session package whose Registry and SaveRegistry rows the test writes, deleted, and written
// back by RestoreRegistryValues; the text forms; the restore's refusals; a full installation doing the same.
// The list's packet is left in C:\brovin_registry_keys.xml for the Linux reader.
#include <windows.h>

#include <msi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "brovin/tests/sessions.h"
#include "inst_supp/Tavrix/source/customactions/branches.h"
#include "inst_supp/msi_supp/custom_action/impl/registry_actions.h"
#include "testing/msi/installer_run.h"
#include "testing/thrown.h"

namespace {

using namespace brovin_test;
using Lines = std::vector<std::string>;
using CustomAction::RegistryValue;

const wchar_t kKey[] = L"Software\\dirlink-brovin-registry";
const wchar_t kKey32[] = L"Software\\dirlink-brovin-registry32";
const wchar_t kVolatile[] = L"Software\\dirlink-brovin-volatile";

bool Has(const Lines& lines, const std::string& text) { return inst_supp_test::HasLine(lines, text); }
std::string U8(const std::wstring& text) { return Common::WideToUtf8(text); }

void Reg(const std::wstring& arguments) { RunOrFail(L"reg.exe " + arguments); }

// A value as the registry holds it: type and bytes; type REG_NONE with no bytes when it is missing.
struct Raw {
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;
  bool operator==(const Raw&) const = default;
};

Raw Read(REGSAM view, const std::wstring& key, const wchar_t* name) {
  Raw raw;
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, &handle) != ERROR_SUCCESS) return raw;
  DWORD size = 0;
  if (RegQueryValueExW(handle, name, nullptr, &raw.type, nullptr, &size) == ERROR_SUCCESS) {
    raw.bytes.resize(size);
    RegQueryValueExW(handle, name, nullptr, &raw.type, raw.bytes.data(), &size);
  } else {
    raw.type = REG_NONE;
  }
  RegCloseKey(handle);
  return raw;
}

// The values the cases save: (view, key, name), the default value's name empty.
struct Saved {
  REGSAM view;
  const wchar_t* key;
  const wchar_t* name;
};
const std::vector<Saved> kSaved = {{KEY_WOW64_64KEY, kKey, L"sz"},    {KEY_WOW64_64KEY, kKey, L"ex"},
                                   {KEY_WOW64_64KEY, kKey, L"multi"}, {KEY_WOW64_64KEY, kKey, L"dw"},
                                   {KEY_WOW64_64KEY, kKey, L"qw"},    {KEY_WOW64_64KEY, kKey, L"bin"},
                                   {KEY_WOW64_64KEY, kKey, L""},      {KEY_WOW64_32KEY, kKey32, L"only32"}};

std::vector<Raw> Snapshot() {
  std::vector<Raw> values;
  for (const Saved& saved : kSaved) values.push_back(Read(saved.view, saved.key, saved.name));
  return values;
}

void MakeValues() {
  const std::wstring key = std::wstring(L"\"HKLM\\") + kKey + L"\"";
  Reg(L"add " + key + L" /v sz /t REG_SZ /d a:b:c-marker /f /reg:64");
  Reg(L"add " + key + L" /v ex /t REG_EXPAND_SZ /d %SystemRoot%\\expand-marker /f /reg:64");
  Reg(L"add " + key + L" /v multi /t REG_MULTI_SZ /d x-marker\\0y /f /reg:64");
  Reg(L"add " + key + L" /v dw /t REG_DWORD /d 4294967295 /f /reg:64");
  Reg(L"add " + key + L" /v qw /t REG_QWORD /d 0 /f /reg:64");
  Reg(L"add " + key + L" /v bin /t REG_BINARY /d 0a0b0c /f /reg:64");
  Reg(L"add " + key + L" /ve /d default-marker /f /reg:64");
  Reg(L"add " + key + L" /v sz /t REG_SZ /d from-32-marker /f /reg:32");
  Reg(std::wstring(L"add \"HKLM\\") + kKey32 + L"\" /v only32 /d thirty-two-marker /f /reg:32");
}

void DeleteValues() {
  for (const wchar_t* view : {L"/reg:64", L"/reg:32"}) {
    for (const wchar_t* key : {kKey, kKey32, kVolatile}) {
      frame_test::Run(std::wstring(L"reg.exe delete \"HKLM\\") + key + L"\" /f " + view);
    }
  }
}

const std::vector<std::string> kMarkers = {"a:b:c-marker", "expand-marker", "x-marker", "default-marker",
                                           "thirty-two-marker", "from-32-marker", "4294967295"};

std::wstring RegistryRow(const std::wstring& id, int root, const std::wstring& key, const std::wstring& name) {
  return L"INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Value`, `Component_`) VALUES ('" + id + L"', " +
         std::to_wstring(root) + L", '" + key + L"', '" + name + L"', 'x', 'Unused')";
}
std::wstring SaveRow(const std::wstring& id) { return L"INSERT INTO `SaveRegistry` (`Id`) VALUES ('" + id + L"')"; }
const std::wstring kSaveTable = L"CREATE TABLE `SaveRegistry` (`Id` CHAR(72) NOT NULL PRIMARY KEY `Id`)";

// The session package with a Registry row and a SaveRegistry row for each saved value, and the extra rows.
std::wstring SavePackage(const std::vector<std::wstring>& extra = {}) {
  std::vector<std::wstring> statements = {kSaveTable};
  int index = 0;
  for (const Saved& saved : kSaved) {
    const std::wstring id = L"Save" + std::to_wstring(++index);
    statements.push_back(RegistryRow(id, 2, saved.key, saved.name));
    statements.push_back(SaveRow(id));
  }
  statements.insert(statements.end(), extra.begin(), extra.end());
  return NewPackage(statements);
}

std::unique_ptr<CustomActionData> Branch(MSIHANDLE install) {
  return std::unique_ptr<CustomActionData>(CustomActionData::Open(install, Tavrix::kRegistryValuesBranch));
}

// The branch emptied of the list and the values' properties.
void ClearBranch(MSIHANDLE install) {
  auto branch = Branch(install);
  branch->RemoveProperty(CustomAction::kSavedKeysProperty);
  for (const Saved& saved : kSaved) branch->RemoveProperty(CustomAction::ValuePropertyName(saved.key, saved.name));
}

CustomAction::SavedKeys StoredKeys(MSIHANDLE install) {
  std::wstring text;
  if (!Branch(install)->GetProperty(CustomAction::kSavedKeysProperty, text)) return {};
  return CustomAction::ParseSavedKeys(text);
}

int Count(const Lines& lines, const std::string& text) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& line) { return line.find(text) != line.npos; }));
}

class RegistryValues : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    DeleteValues();
    MakeValues();
  }
  static void TearDownTestSuite() { DeleteValues(); }
};

TEST(RegistryTextForms, BothWays) {
  CustomAction::RegValueToStringConverter to_text;
  CustomAction::StringToRegValueConverter to_value;
  const std::vector<std::pair<RegistryValue, std::wstring>> cases = {
      {std::wstring(L"a:b"), L"string:a:b"},
      {std::uint32_t{4294967295u}, L"dword:4294967295"},
      {std::uint32_t{0}, L"dword:0"},
      {std::uint64_t{18446744073709551615ull}, L"qword:18446744073709551615"},
      {std::uint64_t{0}, L"qword:0"},
      {std::vector<std::wstring>{L"x", L"y"}, L"multi:x<XsepX>y<XsepX>"},
      {std::vector<std::wstring>{}, L"multi:"},
      {std::vector<std::uint8_t>{}, L"binary:"},
      {std::vector<std::uint8_t>{0x0A, 0xFF, 0x00}, L"binary:0aff00"},
      {Common::RegRawValue{REG_EXPAND_SZ, {0x41, 0x00, 0x00, 0x00}}, L"typed:2:41000000"}};
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(to_text.Convert(value), text);
    EXPECT_EQ(to_value.Convert(text), value) << U8(text);
  }
  for (const wchar_t* bad : {L"String:x", L"", L"dword:1x", L"dword:4294967296", L"dword:", L"qword:-1",
                             L"multi:x", L"binary:abc", L"typed:2"}) {
    const Common::Error error = native_testing::Thrown([&] { to_value.Convert(bad); });
    EXPECT_EQ(Common::Error::GetCode(error), CustomAction::kRegistryConvertErrorCode) << U8(bad);
    EXPECT_NE(U8(Common::FormatErrorChain(error)).find(": Failed to convert '" + U8(bad) + "' to a registry value."),
              std::string::npos);
  }
}

TEST_F(RegistryValues, SavedInTheirViewsAndRestored) {
  const std::vector<Raw> before = Snapshot();
  ASSERT_EQ(before[1].type, static_cast<DWORD>(REG_EXPAND_SZ));
  ASSERT_EQ(before[7].type, static_cast<DWORD>(REG_SZ)) << "the 32-bit value is there";
  ASSERT_EQ(Read(KEY_WOW64_64KEY, kKey32, L"only32").type, static_cast<DWORD>(REG_NONE)) << "and only there";
  auto session = OpenSession(SavePackage({RegistryRow(L"Missing", 2, L"Software\\dirlink-brovin-nothing", L"v"),
                                          SaveRow(L"Missing"), RegistryRow(L"User", 1, kKey, L"sz"), SaveRow(L"User"),
                                          SaveRow(L"NoSuchRow")}));
  const MSIHANDLE install = session->handle();
  ClearBranch(install);
  session->TakeLines();

  EXPECT_EQ(CustomAction::SaveRegistryValues(install, Tavrix::kRegistryValuesBranch), 0u);
  const Lines saved = session->TakeLines();
  EXPECT_EQ(saved.front(), "SaveRegistryValues: started");
  EXPECT_TRUE(Has(saved, "SaveRegistryValues: SaveRegistry: View obtained for query:")) << Joined(saved);
  EXPECT_TRUE(Has(saved, "CustomActionDataRegistrySource::GetRegistryKeys: error has occured: ")) << "the first";
  EXPECT_TRUE(Has(saved, "SnapshotBuilder: Skipped Key='" + U8(kKey) + "' Value='sz': root 1 is not "
                         "HKEY_LOCAL_MACHINE."))
      << Joined(saved);
  EXPECT_TRUE(Has(saved, "Failed to get value for hive='80000002', key='Software\\dirlink-brovin-nothing' and "
                         "value='v' with error: "));
  EXPECT_TRUE(Has(saved, "SaveRegistryValues: Failed to save registry entry with error:"));
  EXPECT_EQ(saved.back(), "SaveRegistryValues: completed successfully");
  for (const std::string& marker : kMarkers) EXPECT_FALSE(Has(saved, marker)) << marker << "\n" << Joined(saved);

  // Each found once, in its view (the 32-bit process's own view is the 32-bit one); the default value under
  // "<key>\".
  CustomAction::SavedKeys expected;
  for (const Saved& value : kSaved) {
    expected.push_back({value.key, value.name,
                        value.view == KEY_WOW64_32KEY ? CustomAction::RegistryView::Default
                                                      : CustomAction::RegistryView::Bits64});
  }
  const CustomAction::SavedKeys keys = StoredKeys(install);
  EXPECT_EQ(keys.size(), expected.size());
  for (const CustomAction::SavedKey& key : expected) {
    EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << U8(key.key) << "\\" << U8(key.valueName);
  }
  std::wstring text;
  EXPECT_TRUE(Branch(install)->GetProperty(std::wstring(kKey) + L"\\", text));
  EXPECT_EQ(text, L"string:default-marker");
  EXPECT_TRUE(Branch(install)->GetProperty(std::wstring(kKey) + L"\\sz", text));
  EXPECT_EQ(text, L"string:a:b:c-marker") << "the 64-bit view first";
  {
    std::wstring list;
    Branch(install)->GetProperty(CustomAction::kSavedKeysProperty, list);
    std::ofstream("C:\\brovin_registry_keys.xml", std::ios::binary) << U8(list);
  }

  DeleteValues();
  EXPECT_EQ(CustomAction::RestoreRegistryValues(install, Tavrix::kRegistryValuesBranch), 0u);
  const Lines restored = session->TakeLines();
  EXPECT_EQ(restored.back(), "RestoreRegistryValues: completed successfully") << Joined(restored);
  EXPECT_EQ(Snapshot(), before) << Joined(restored);
  EXPECT_EQ(Read(KEY_WOW64_64KEY, kKey32, L"only32").type, static_cast<DWORD>(REG_NONE)) << "back in its own view";
  for (const std::string& marker : kMarkers) EXPECT_FALSE(Has(restored, marker)) << marker;
  MakeValues();
}

TEST_F(RegistryValues, ASecondSaveListsEveryPairTwice) {
  auto session = OpenSession(SavePackage());
  const MSIHANDLE install = session->handle();
  ClearBranch(install);
  ASSERT_EQ(CustomAction::SaveRegistryValues(install, Tavrix::kRegistryValuesBranch), 0u);
  ASSERT_EQ(CustomAction::SaveRegistryValues(install, Tavrix::kRegistryValuesBranch), 0u);
  EXPECT_EQ(StoredKeys(install).size(), 2 * kSaved.size());
  session->TakeLines();
  EXPECT_EQ(CustomAction::RestoreRegistryValues(install, Tavrix::kRegistryValuesBranch), 0u);
  const Lines lines = session->TakeLines();
  EXPECT_EQ(Count(lines, "GetProperty: started for property '" + U8(kKey) + "\\dw'"), 2) << Joined(lines);

  session.reset();
  // An empty SaveRegistry: the start and the view, nothing stored.
  auto empty = OpenSession(NewPackage({kSaveTable}));
  ClearBranch(empty->handle());
  empty->TakeLines();
  EXPECT_EQ(CustomAction::SaveRegistryValues(empty->handle(), Tavrix::kRegistryValuesBranch), 0u);
  const Lines nothing = empty->TakeLines();
  EXPECT_TRUE(Has(nothing, "SaveRegistryValues: SaveRegistry: Started.")) << Joined(nothing);
  EXPECT_TRUE(Has(nothing, "SaveRegistryValues: SaveRegistry:  Created successfully."));
  EXPECT_FALSE(Has(nothing, "SnapshotBuilder:"));
  EXPECT_TRUE(StoredKeys(empty->handle()).empty());
  // Nothing listed: the restore writes nothing.
  EXPECT_EQ(CustomAction::RestoreRegistryValues(empty->handle(), Tavrix::kRegistryValuesBranch), 0u);
  EXPECT_TRUE(Has(empty->TakeLines(), "CustomActionDataRegistrySource::GetRegistryKeys: error has occured: "));
}

TEST_F(RegistryValues, TheRestoreSkipsWhatItCannotWrite) {
  auto session = OpenSession(SavePackage());
  const MSIHANDLE install = session->handle();
  ClearBranch(install);
  HKEY volatile_key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kVolatile, 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &volatile_key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(volatile_key);
  const std::wstring below_volatile = std::wstring(kVolatile) + L"\\child";
  const std::wstring created = L"Software\\dirlink-brovin-registry\\created";
  CustomAction::SavedKeys keys = {{L"\\Software\\bad", L"v"},
                                  {L"Software\\\\bad", L"v"},
                                  {kKey, L"no-property"},
                                  {below_volatile, L"v"},
                                  {created, L"v"}};
  {
    auto branch = Branch(install);
    branch->SetProperty(CustomAction::kSavedKeysProperty, CustomAction::SavedKeysText(keys));
    branch->SetProperty(below_volatile + L"\\v", L"string:x");
    branch->SetProperty(created + L"\\v", L"dword:7");
  }
  session->TakeLines();
  EXPECT_EQ(CustomAction::RestoreRegistryValues(install, Tavrix::kRegistryValuesBranch), 0u);
  const Lines lines = session->TakeLines();
  EXPECT_TRUE(Has(lines, "Skipped '\\Software\\bad\\v': the key is no path below HKEY_LOCAL_MACHINE.")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "Skipped 'Software\\\\bad\\v'"));
  EXPECT_TRUE(Has(lines, "Failed to restore '" + U8(kKey) + "\\no-property' with error:"));
  const auto refused = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find("Failed to create registry key (Hive='80000002', Key='" + U8(below_volatile) + "').") != line.npos;
  });
  ASSERT_NE(refused, lines.end()) << Joined(lines);
  ASSERT_NE(refused + 1, lines.end());
  EXPECT_NE((refused + 1)->find("Failed to create registry key '" + U8(below_volatile) + "'."), std::string::npos)
      << *(refused + 1);
  EXPECT_EQ(Read(KEY_WOW64_64KEY, created, L"v"), (Raw{REG_DWORD, {7, 0, 0, 0}})) << "created, after the refusal";
}

// The installed copy's own product code. While a product is registered, the installer opens its cached package
// in place of any package of that code: with the session package's code, the sessions of other test programs
// would open this copy, and fail while the installation holds it.
const wchar_t kInstalledProduct[] = L"{5C0ACC50-3E3B-4AB0-A99F-D9D8E0C2E9CB}";

// The whole road: SaveRegistryValues early, the values deleted in both views by a deferred step,
// RestoreRegistryValues deferred, the store deleted at commit.
TEST_F(RegistryValues, AFullInstallationKeepsTheValues) {
  const std::vector<Raw> before = Snapshot();
  const std::wstring package = NewPackage(
      {std::wstring(L"UPDATE `Property` SET `Value` = '") + kInstalledProduct + L"' WHERE `Property` = 'ProductCode'",
       kSaveTable,
       RegistryRow(L"Save1", 2, kKey, L"sz"), SaveRow(L"Save1"), RegistryRow(L"Save2", 2, kKey, L"ex"),
       SaveRow(L"Save2"), RegistryRow(L"Save3", 2, kKey, L"multi"), SaveRow(L"Save3"),
       RegistryRow(L"Save4", 2, kKey, L"dw"), SaveRow(L"Save4"), RegistryRow(L"Save5", 2, kKey, L"qw"),
       SaveRow(L"Save5"), RegistryRow(L"Save6", 2, kKey, L"bin"), SaveRow(L"Save6"),
       RegistryRow(L"Save7", 2, kKey, L""), SaveRow(L"Save7"), RegistryRow(L"Save8", 2, kKey32, L"only32"),
       SaveRow(L"Save8"),
       L"INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('SaveRegistryValues', 1, "
       L"'BrovinDll', 'SaveRegistryValues')",
       L"INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('SetRestore', 51, "
       L"'RestoreRegistryValues', '[MsiSuppCustomActionData]')",
       L"INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('RestoreRegistryValues', 1025, "
       L"'BrovinDll', 'RestoreRegistryValues')",
       L"INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('Delete64', 1058, 'TARGETDIR', "
       L"'reg.exe delete \"HKLM\\Software\\dirlink-brovin-registry\" /f /reg:64')",
       L"INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('Delete32', 1058, 'TARGETDIR', "
       L"'reg.exe delete \"HKLM\\Software\\dirlink-brovin-registry32\" /f /reg:32')",
       L"INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('SaveRegistryValues', 'NOT Installed', 1002)",
       L"INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('SetRestore', 'NOT Installed', 1003)",
       L"INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('Delete64', 'NOT Installed', 4001)",
       L"INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('Delete32', 'NOT Installed', 4002)",
       L"INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('RestoreRegistryValues', 'NOT Installed', 4003)",
       L"INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('CADataDoneCommitCA', 1, "
       L"'BrovinDll', 'CADataDone')",
       L"INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('CADataInit', 'NOT Installed', 1001)",
       L"INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('CADataDoneCommitCA', 'NOT Installed', 6700)"});
  const inst_supp_test::Installation run =
      inst_supp_test::Install({package, kInstalledProduct}, L"");
  EXPECT_EQ(run.result, 0u) << run.output;
  EXPECT_TRUE(Has(run.entries, "RestoreRegistryValues: completed successfully")) << run.output;
  EXPECT_EQ(Snapshot(), before) << run.output;
  for (const std::string& marker : kMarkers) EXPECT_EQ(run.output.find(marker), std::string::npos) << marker;
}

}  // namespace
