// MsiCheckFeaturesRestrictions on sessions of copies of the test package with a FeatureRestriction table and
// the checker library (and padded copies of it) as Binary rows, feature states set after costing.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inst_supp/Tavrix/source/customactions/feature_restrictions.h"
#include "sessions.h"

namespace {

using brovin_test::Joined;
using brovin_test::Property;
using Lines = std::vector<std::string>;

bool Has(const Lines& lines, const std::string& text) { return inst_supp_test::HasLine(lines, text); }

std::wstring Checker() { return native_testing::ProgramFolder() + L"\\brovin_test_checker.dll"; }

std::uint64_t SizeOf(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  EXPECT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
  return data.nFileSizeLow;
}

// A copy of the checker padded after its image to a multiple of 8 bytes, then extra bytes more.
std::wstring Padded(std::size_t extra) {
  const std::wstring copy = native_testing::TempFolder() + L"\\checker_pad_" + std::to_wstring(extra) + L".dll";
  EXPECT_TRUE(CopyFileW(Checker().c_str(), copy.c_str(), FALSE));
  const HANDLE file = CreateFileW(copy.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  const std::string zeros((8 - SizeOf(Checker()) % 8) % 8 + extra, '\0');
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, zeros.data(), static_cast<DWORD>(zeros.size()), &written, nullptr));
  CloseHandle(file);
  return copy;
}

struct Restriction {
  std::wstring feature;
  std::wstring binary;
  std::wstring entry;
  std::wstring text;
};

// The session package with an Extra feature, the restriction rows and the Binary rows (name, file).
std::wstring RestrictedPackage(const std::vector<Restriction>& rows,
                               const std::vector<std::pair<std::wstring, std::wstring>>& binaries) {
  const std::wstring package = brovin_test::NewPackage(
      {L"CREATE TABLE `FeatureRestriction` (`Feature` CHAR(38) NOT NULL, `Binary` CHAR(72) NOT NULL, "
       L"`Entry` CHAR(72) NOT NULL, `Text` CHAR(255) PRIMARY KEY `Feature`, `Binary`, `Entry`)",
       L"INSERT INTO `Feature` (`Feature`, `Title`, `Display`, `Level`, `Attributes`) "
       L"VALUES ('Extra', 'Extra title', 2, 1, 0)"});
  MSIHANDLE database = 0;
  EXPECT_EQ(MsiOpenDatabaseW(package.c_str(), MSIDBOPEN_TRANSACT, &database), 0u);
  const auto run = [&](const wchar_t* sql, MSIHANDLE record) {
    MSIHANDLE view = 0;
    EXPECT_EQ(MsiDatabaseOpenViewW(database, sql, &view), 0u);
    EXPECT_EQ(MsiViewExecute(view, record), 0u);
    MsiCloseHandle(view);
    MsiCloseHandle(record);
  };
  for (const Restriction& row : rows) {
    const MSIHANDLE record = MsiCreateRecord(4);
    MsiRecordSetStringW(record, 1, row.feature.c_str());
    MsiRecordSetStringW(record, 2, row.binary.c_str());
    MsiRecordSetStringW(record, 3, row.entry.c_str());
    MsiRecordSetStringW(record, 4, row.text.c_str());
    run(L"INSERT INTO `FeatureRestriction` (`Feature`, `Binary`, `Entry`, `Text`) VALUES (?, ?, ?, ?)", record);
  }
  for (const auto& [name, file] : binaries) {
    const MSIHANDLE record = MsiCreateRecord(2);
    MsiRecordSetStringW(record, 1, name.c_str());
    EXPECT_EQ(MsiRecordSetStreamW(record, 2, file.c_str()), 0u);
    run(L"INSERT INTO `Binary` (`Name`, `Data`) VALUES (?, ?)", record);
  }
  EXPECT_EQ(MsiDatabaseCommit(database), 0u);
  MsiCloseHandle(database);
  return package;
}

std::vector<std::wstring> LeftLibraries() {
  std::vector<std::wstring> left;
  WIN32_FIND_DATAW found = {};
  const HANDLE search = FindFirstFileW((native_testing::TempFolder() + L"\\ca_*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return left;
  do left.emplace_back(found.cFileName);
  while (FindNextFileW(search, &found));
  FindClose(search);
  return left;
}

class Restrictions : public ::testing::Test {
 protected:
  void SetUp() override { DeleteFileW(marker_.c_str()); }
  void TearDown() override { EXPECT_TRUE(LeftLibraries().empty()) << "a ca_* file stayed in the temporary folder"; }

  // A session after costing; absent features set absent, the UILevel given.
  std::unique_ptr<inst_supp_test::Session> Open(const std::wstring& package, const std::wstring& ui_level = L"2",
                                                const std::vector<const wchar_t*>& absent = {},
                                                brovin_test::Properties properties = {}) {
    properties.emplace_back(L"CHECKER_MARKER", marker_);
    auto session = brovin_test::OpenSession(package, properties, true);
    for (const wchar_t* feature : absent) {
      EXPECT_EQ(MsiSetFeatureStateW(session->handle(), feature, INSTALLSTATE_ABSENT), 0u);
    }
    MsiSetPropertyW(session->handle(), L"UILevel", ui_level.c_str());
    session->TakeLines();
    return session;
  }
  std::string Marker() const { return native_testing::ReadAll(marker_); }

  const std::wstring marker_ = native_testing::TempFolder() + L"\\brovin_checker_marker.txt";
};

TEST_F(Restrictions, NoTableSucceedsWithNothingChanged) {
  auto session = Open(brovin_test::NewPackage({}));
  EXPECT_EQ(Tavrix::MsiCheckFeaturesRestrictions(session->handle()), 0u);
  const Lines lines = session->TakeLines();
  EXPECT_EQ(lines, (Lines{"TAVRIX:MsiCheckFeaturesRestrictions started", "TAVRIX:Unable to load Restrictions"}));
  EXPECT_EQ(Property(*session, L"FeatureRestricted"), L"");
}

TEST_F(Restrictions, AllowingCheckersLetEveryFeatureThrough) {
  // Two rows of one Binary row (extracted once per row), the Mark checker recording its extracted size, and a
  // feature that is not about to be installed, whose checker never runs.
  const std::wstring package = RestrictedPackage(
      {{L"Main", L"Checker", L"Allow", L""}, {L"Extra", L"Checker", L"Mark", L""},
       {L"Hidden", L"Checker", L"Mark", L""}},
      {{L"Checker", Checker()}});
  auto session = Open(package, L"2", {}, {{L"FeatureRestricted", L"before"}});
  EXPECT_EQ(Tavrix::MsiCheckFeaturesRestrictions(session->handle()), 0u);
  const Lines lines = session->TakeLines();
  EXPECT_TRUE(Has(lines, "TAVRIX:Open funñtion 'Allow' from binary 'Checker' for feature 'Main'")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "TAVRIX:Allow function succeeded")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "TAVRIX:Mark function succeeded")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "TAVRIX:Thre is no such feature in a database: Hidden")) << Joined(lines);
  EXPECT_FALSE(Has(lines, "for feature 'Hidden'")) << Joined(lines);
  EXPECT_EQ(lines.back(), "TAVRIX:MsiCheckFeaturesRestrictions done");
  EXPECT_EQ(Marker(), "ran " + std::to_string(SizeOf(Checker())) + "\n");
  EXPECT_EQ(Property(*session, L"FeatureRestricted"), L"");
}

TEST_F(Restrictions, AnAbsentFeatureIsNeverChecked) {
  const std::wstring package = RestrictedPackage({{L"Extra", L"Checker", L"Mark", L""}}, {{L"Checker", Checker()}});
  auto session = Open(package, L"2", {L"Extra"});
  EXPECT_EQ(Tavrix::MsiCheckFeaturesRestrictions(session->handle()), 0u);
  const Lines lines = session->TakeLines();
  EXPECT_TRUE(Has(lines, "TAVRIX:Installation of feature 'Extra' is not allowed. InstallAction = 2")) << Joined(lines);
  EXPECT_EQ(Marker(), "");
}

TEST_F(Restrictions, TheStreamIsCopiedWhole) {
  // The extracted size as the checker sees it: a multiple of 8 (the last read gives 0 bytes) and one beside it.
  for (std::size_t extra : {0u, 3u}) {
    const std::wstring padded = Padded(extra);
    const std::wstring package = RestrictedPackage({{L"Main", L"Pad", L"Mark", L""}}, {{L"Pad", padded}});
    DeleteFileW(marker_.c_str());
    auto session = Open(package);
    EXPECT_EQ(Tavrix::MsiCheckFeaturesRestrictions(session->handle()), 0u);
    EXPECT_EQ(SizeOf(padded) % 8 == 0, extra == 0u);
    EXPECT_EQ(Marker(), "ran " + std::to_string(SizeOf(padded)) + "\n") << extra;
  }
}

TEST_F(Restrictions, ARefusalSetsTheWarningAndFailsUnlessTheInterfaceIsFull) {
  struct Case {
    std::wstring ui_level;
    std::wstring text;
    UINT expected;
    std::wstring warning;
  };
  const std::vector<Case> cases = {
      {L"5", L"Not here: {0} and {0}", 0, L"Not here: Main feature and {0}"},
      {L"2", L"", ERROR_INSTALL_FAILURE, L"Cannot install Main feature: Main"},
  };
  for (const Case& c : cases) {
    // The apostrophe of the Binary name is a bound value, not statement text.
    const std::wstring package = RestrictedPackage(
        {{L"Main", L"Check'er", L"Refuse", c.text}, {L"Extra", L"Check'er", L"Mark", L""}}, {{L"Check'er", Checker()}});
    auto session = Open(package, c.ui_level, {}, {{L"FeatureRestrictedWarning", L"Cannot install {0}: "}});
    EXPECT_EQ(Tavrix::MsiCheckFeaturesRestrictions(session->handle()), c.expected);
    const Lines lines = session->TakeLines();
    EXPECT_EQ(Property(*session, L"FeatureRestricted"), L"Main");
    EXPECT_EQ(Property(*session, L"FeatureRestrictedWarning"), c.warning);
    EXPECT_TRUE(Has(lines, "TAVRIX:" + Common::WideToUtf8(c.warning))) << Joined(lines);
    EXPECT_EQ(Has(lines, "TAVRIX:MsiCheckFeaturesRestrictions failed."), c.expected != 0) << Joined(lines);
    // The checks end at the refusal.
    EXPECT_FALSE(Has(lines, "'Mark'")) << Joined(lines);
  }
}

TEST_F(Restrictions, AnUnusableRowFailsWithThePropertiesUnchanged) {
  struct Case {
    Restriction row;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{{{L"Main", L"Nope", L"Allow", L""}, "TAVRIX:Unable to open binary 'Nope'"},
                                         {{L"Main", L"Checker", L"Absent", L""},
                                          "TAVRIX:Unable to open functions 'Absent'"}}) {
    const std::wstring package = RestrictedPackage({c.row, {L"Extra", L"Checker", L"Mark", L""}},
                                                   {{L"Checker", Checker()}});
    auto session = Open(package, L"2", {},
                        {{L"FeatureRestricted", L"before"}, {L"FeatureRestrictedWarning", L"default"}});
    EXPECT_EQ(Tavrix::MsiCheckFeaturesRestrictions(session->handle()), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    const Lines lines = session->TakeLines();
    EXPECT_TRUE(Has(lines, c.line)) << Joined(lines);
    EXPECT_EQ(Property(*session, L"FeatureRestricted"), L"before");
    EXPECT_EQ(Property(*session, L"FeatureRestrictedWarning"), L"default");
    EXPECT_EQ(Marker(), "");
  }
}

TEST_F(Restrictions, FeatureStateFailures) {
  auto session = Open(brovin_test::NewPackage({}));
  EXPECT_FALSE(Tavrix::CheckFeatureInstallAction(session->handle(), L"NoSuchFeature"));
  EXPECT_FALSE(Tavrix::CheckFeatureInstallAction(0, L"Main"));
  const Lines lines = session->TakeLines();
  EXPECT_TRUE(Has(lines, "TAVRIX:Unknown feature 'NoSuchFeature'")) << Joined(lines);
}

}  // namespace
