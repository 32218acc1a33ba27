// The support library's installer database reader and lookups in installer sessions over the queries
// package, with the "TAVRIX:" lines they log; the removal states with the package installed.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "frame/tests/support.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/msi_supp/msi_db.h"
#include "testing/msi/session.h"
#include "testing/override.h"

namespace {

using inst_supp_test::Session;
using Lines = std::vector<std::string>;

const wchar_t kLongGuid[] = L"{4A5B6C7D-8E9F-4A0B-9C1D-2E3F4A5B6C7D}";
const wchar_t kPlainGuid[] = L"{5B6C7D8E-9FA0-4B1C-8D2E-3F4A5B6C7D8E}";
const wchar_t kNeverGuid[] = L"{6C7D8E9F-A0B1-4C2D-9E3F-4A5B6C7D8E9F}";
const wchar_t kUnknownGuid[] = L"{00000000-0000-4000-8000-000000000000}";

std::wstring Package() { return frame_test::ProgramFolder() + L"\\inst_supp_queries.msi"; }

std::wstring TargetPath(MSIHANDLE install, const wchar_t* directory) {
  wchar_t path[MAX_PATH] = {0};
  DWORD size = MAX_PATH;
  EXPECT_EQ(MsiGetTargetPathW(install, directory, path, &size), 0u);
  return path;
}

TEST(QueryParameters, NumbersUpToAllOnesAreIntegersOthersStringsOrStreams) {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  const std::wstring stream_file = std::wstring(folder) + L"queries_stream.bin";
  std::ofstream(stream_file.c_str(), std::ios::binary) << "0123456789";

  const MSIHANDLE record = msidb_detail::BindParameters(
      {{L"42"}, {L"4294967296"}, {L"0042x"}, {L"4294967295"}, {L" 7 "}, {stream_file, true}});
  ASSERT_NE(record, 0u);
  EXPECT_EQ(MsiRecordGetFieldCount(record), 6u);
  // An integer field has the binary size of an integer; a string field the length of its text.
  EXPECT_EQ(MsiRecordDataSize(record, 1), sizeof(int));
  EXPECT_EQ(MsiRecordGetInteger(record, 1), 42);
  EXPECT_EQ(MsiRecordDataSize(record, 2), 10u);
  EXPECT_EQ(MsiRecordDataSize(record, 3), 5u);
  EXPECT_EQ(MsiRecordDataSize(record, 4), sizeof(int));
  EXPECT_EQ(MsiRecordGetInteger(record, 4), -1);
  EXPECT_EQ(MsiRecordGetInteger(record, 5), 7);
  EXPECT_EQ(MsiRecordDataSize(record, 6), 10u);
  MsiCloseHandle(record);
  EXPECT_EQ(msidb_detail::BindParameters({}), 0u);

  const std::wstring missing = std::wstring(folder) + L"no_such_stream.bin";
  try {
    msidb_detail::BindParameters({{L"a"}, {missing, true}});
    ADD_FAILURE() << "no exception";
  } catch (const msier::query& failure) {
    EXPECT_NE(dynamic_cast<const msier::query_binrec*>(&failure), nullptr);
    EXPECT_EQ(failure.query_text(), missing + L" VELUES:< a " + missing + L" >");
    EXPECT_EQ(std::wstring(failure.what()), L"ExecQuery: MsiRecordSetStream(query=" + failure.query_text() +
                                                L"), res=" + std::to_wstring(failure.code()) +
                                                L"), (ErrMessage=" + failure.error_text());
  }
  DeleteFileW(stream_file.c_str());
}

TEST(Reader, RowsParametersAndFailures) {
  Session session(Package(), {});
  msiread reader(session.handle());
  TQueryVec rows = {{L"stale"}};
  reader.Query(L"SELECT `Feature`, `Level` FROM `Feature` WHERE `Level`=?", {{L"1"}}, rows);
  EXPECT_EQ(rows, (TQueryVec{{L"Main", L"1"}}));
  reader.Query(L"SELECT `Feature`, `Display` FROM `Feature` ORDER BY `Level`", {}, rows);
  EXPECT_EQ(rows, (TQueryVec{{L"Optional", L"2"}, {L"Main", L"2"}}));
  reader.Query(L"SELECT `File` FROM `File` WHERE `Component_`=?", {{L"Nothing"}}, rows);
  EXPECT_TRUE(rows.empty());
  // Null fields read as empty texts.
  reader.Query(L"SELECT `Component`, `Condition` FROM `Component` WHERE `Component`=?", {{L"LongFile"}}, rows);
  EXPECT_EQ(rows, (TQueryVec{{L"LongFile", L""}}));

  try {
    reader.Query(L"SELECT nonsense FROM", {}, rows);
    ADD_FAILURE() << "no exception";
  } catch (const msier::query& failure) {
    EXPECT_EQ(std::wstring(failure.call_name()), L"MsiDatabaseOpenView");
    EXPECT_EQ(failure.query_text(), L"SELECT nonsense FROM");
    EXPECT_NE(failure.code(), 0);
  }
  // Without an active database every query fails at the view.
  msiread none(0);
  EXPECT_THROW(none.Query(L"SELECT `File` FROM `File`", {}, rows), msier::query_openview);
}

TEST(Lookups, FilesComponentsAndFolders) {
  Session session(Package(), {});
  const MSIHANDLE install = session.handle();
  const std::wstring queries_dir = TargetPath(install, L"QUERIESDIR");
  const std::wstring sub_dir = TargetPath(install, L"SUBDIR");
  ASSERT_NE(queries_dir.find(L"dirlink-queries"), std::wstring::npos);

  {
    msiread reader(install);
    // The first occurrence of the name, at the start or after the "|" of short|long.
    for (const wchar_t* name : {L"LongName.exe", L"SHORT~1.EXE", L"Long", L"SHORT"}) {
      EXPECT_EQ(msi_api::get_file_component(reader, name), L"LongFile") << Common::WideToUtf8(name);
    }
    EXPECT_EQ(msi_api::get_file_component(reader, L"plain.txt"), L"PlainFile");
    EXPECT_THROW(msi_api::get_file_component(reader, L"Name.exe"), int);
    EXPECT_EQ(msi_api::get_component_by_guid(reader, kPlainGuid), L"PlainFile");
    EXPECT_EQ(msi_api::get_component_directory(reader, L"PlainFile"), L"SUBDIR");
    EXPECT_THROW(msi_api::get_component_directory(reader, L"Missing"), int);
    EXPECT_THROW(msi_api::get_component_by_guid(reader, L"{it's}"), int);
  }
  EXPECT_EQ(session.TakeLines(),
            (Lines{"TAVRIX:ERROR: cannot find component of the file 'Name.exe', TRecVec is empty.",
                   "TAVRIX:ERROR: cannot get directory of the component 'Missing', TQueryVec is empty.\n(SELECT "
                   "`Component`.`Directory_` FROM `Component` WHERE `Component`.`Component`='Missing')",
                   "TAVRIX:ERROR: get_component_by_guid: the value '{it's}' holds a single quote and cannot be "
                   "queried."}));

  std::wstring text = L"kept";
  EXPECT_TRUE(msi_api::get_filename(install, L"LongFile", text));
  EXPECT_EQ(text, L"LongName.exe");
  EXPECT_TRUE(msi_api::get_filename(install, L"PlainFile", text));
  EXPECT_EQ(text, L"plain.txt");
  EXPECT_TRUE(msi_api::get_filefolder(install, L"plain.txt", text));
  EXPECT_EQ(text, sub_dir);
  EXPECT_TRUE(msi_api::get_filepath(install, L"LongName.exe", text));
  EXPECT_EQ(text, queries_dir + L"LongName.exe");
  EXPECT_TRUE(msi_api::get_filepath_in_component_folder(install, L"other.txt", kPlainGuid, text));
  EXPECT_EQ(text, sub_dir + L"other.txt");
  EXPECT_TRUE(msi_api::get_filepath_byguid(install, kLongGuid, text));
  EXPECT_EQ(text, queries_dir + L"LongName.exe");
  EXPECT_TRUE(session.TakeLines().empty());

  text = L"kept";
  EXPECT_FALSE(msi_api::get_filename(install, L"Missing", text));
  EXPECT_EQ(text, L"kept");
  // The name is appended even when the folder is not found.
  EXPECT_FALSE(msi_api::get_filepath(install, L"nothing.txt", text));
  EXPECT_EQ(text, L"nothing.txt");
  EXPECT_FALSE(msi_api::get_filefolder_byguid(install, L"", kUnknownGuid, text));
  text = L"kept";
  EXPECT_FALSE(msi_api::get_filepath_byguid(install, kUnknownGuid, text));
  EXPECT_EQ(text, L"kept");
  const std::string unknown = Common::WideToUtf8(kUnknownGuid);
  EXPECT_EQ(session.TakeLines(),
            (Lines{"TAVRIX:ERROR: cannot find component 'Missing'.",
                   "TAVRIX:ERROR: cannot find component of the file 'nothing.txt', TRecVec is empty.",
                   "TAVRIX:get_filefolder:msier::query: unknown error",
                   "TAVRIX:ERROR: cannot find component with guid '" + unknown + "'.\n",
                   "TAVRIX:get_filefolder:msier::query: unknown error",
                   "TAVRIX:ERROR: cannot get component by component GUID '" + unknown +
                       "', TQueryVec is empty.\n(SELECT `Component`.`Component` FROM `Component` WHERE "
                       "`ComponentId` = '" + unknown + "')",
                   "TAVRIX:get_filepath_byguid:msier::query: unknown error"}));
}

TEST(Lookups, ConditionsOfComponents) {
  Session session(Package(), {});
  const MSIHANDLE install = session.handle();
  EXPECT_TRUE(msi_api::is_being_installed(install, kLongGuid));  // empty condition
  EXPECT_FALSE(msi_api::is_being_installed(install, kPlainGuid));
  MsiSetPropertyW(install, L"QUERY_FLAG", L"on");
  EXPECT_TRUE(msi_api::is_being_installed(install, kPlainGuid));
  EXPECT_FALSE(msi_api::is_being_installed(install, kNeverGuid));
  EXPECT_FALSE(msi_api::is_being_installed(install, kUnknownGuid));
  EXPECT_TRUE(session.TakeLines().empty());
  // A value the query cannot carry answers as a database failure does.
  EXPECT_TRUE(msi_api::is_being_installed(install, L"{x' OR 'a'='a}"));
  EXPECT_EQ(session.TakeLines(),
            (Lines{"TAVRIX:ERROR: is_being_installed: the value '{x' OR 'a'='a}' holds a single quote and cannot "
                   "be queried.",
                   "TAVRIX:is_being_installed:msier::query: unknown error"}));
  // No database at all.
  EXPECT_TRUE(msi_api::is_being_installed(0, kLongGuid));
}

TEST(Lookups, DatabaseFailuresAreLoggedWithTheQueryMessage) {
  Session session(Package(), {});
  const MSIHANDLE install = session.handle();
  {
    // The session's own copy of the tables: nothing reaches the package.
    msiread reader(install);
    TQueryVec rows;
    reader.Query(L"DROP TABLE `File`", {}, rows);
    reader.Query(L"DROP TABLE `Component`", {}, rows);
  }
  // A statement without rows fails its fetch: the rows so far (none) are the answer, with a line.
  const Lines dropped = session.TakeLines();
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_TRUE(dropped[0].starts_with("msidb::read_query:MsiViewFetch(szQuery=DROP TABLE `File`) : res=")) << dropped[0];
  EXPECT_TRUE(dropped[0].ends_with("\n")) << dropped[0];
  std::wstring text = L"kept";
  EXPECT_FALSE(msi_api::get_filename(install, L"LongFile", text));
  EXPECT_FALSE(msi_api::get_filefolder(install, L"LongName.exe", text));
  EXPECT_FALSE(msi_api::get_filepath_byguid(install, kLongGuid, text));
  EXPECT_EQ(text, L"kept");
  EXPECT_TRUE(msi_api::is_being_installed(install, kLongGuid));
  const Lines lines = session.TakeLines();
  ASSERT_EQ(lines.size(), 4u);
  const std::string failed_view = ":msier::query: ExecQuery: MsiDatabaseOpenView(query=";
  EXPECT_TRUE(lines[0].starts_with("TAVRIX:get_filename" + failed_view + "SELECT `FileName` FROM `File` WHERE "
                                   "`Component_`=?), res=")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("TAVRIX:get_filefolder" + failed_view +
                                   "SELECT `File`.`Component_`,`File`.`FileName` FROM `File`), res="))
      << lines[1];
  EXPECT_TRUE(lines[2].starts_with("TAVRIX:get_filepath_byguid" + failed_view)) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("TAVRIX:is_being_installed" + failed_view)) << lines[3];
  EXPECT_NE(lines[3].find("), (ErrMessage="), std::string::npos) << lines[3];
}

// A refused property: its line shows the value, unless the installer's hidden list names the property.
UINT WINAPI RefuseProperty(MSIHANDLE, LPCWSTR, LPCWSTR) {
  return ERROR_FUNCTION_FAILED;
}

TEST(SetProperty, AFailureNeverShowsAHiddenValue) {
  native_testing::Override refuse{msi_api::detail::g_installer_calls.set_property, &RefuseProperty};
  Session session(Package(), {{L"MsiHiddenProperties", L"OTHER;SECRET_VALUE"}});
  EXPECT_FALSE(msi_api::setprop(session.handle(), L"SECRET_VALUE", L"hunter2"));
  EXPECT_FALSE(msi_api::setprop(session.handle(), L"SECRET", L"plain"));
  EXPECT_EQ(session.TakeLines(),
            (Lines{"TAVRIX:ERROR: setprop: MsiSetProperty(propname=SECRET_VALUE,value=******) res=1627",
                   "TAVRIX:ERROR: setprop: MsiSetProperty(propname=SECRET,value=plain) res=1627"}));
}

TEST(ComponentStates, UnknownToTheInstallerBeforeCosting) {
  Session session(Package(), {}, false);
  INSTALLSTATE installed = INSTALLSTATE_DEFAULT, action = INSTALLSTATE_DEFAULT;
  EXPECT_FALSE(GetComponentStateByGuid(session.handle(), kLongGuid, installed, action));
  EXPECT_FALSE(IsComponentWillBeInstalled(session.handle(), kLongGuid));
  const Lines lines = session.TakeLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("TAVRIX:IsComponentWillBeInstalled: MsiGetComponentStateW for component "
                                   "'LongFile' was failed with error "))
      << lines[0];
}

TEST(ComponentStates, DuringInstallAndRemoval) {
  if (MsiQueryProductStateW(INST_SUPP_QUERIES_MSI_PRODUCT_CODE) == INSTALLSTATE_DEFAULT) {
    frame_test::Run(L"msiexec.exe /x \"" + Package() + L"\" /qn");
  }
  {
    Session session(Package(), {});
    INSTALLSTATE installed = INSTALLSTATE_DEFAULT, action = INSTALLSTATE_DEFAULT;
    ASSERT_TRUE(GetComponentStateByGuid(session.handle(), kLongGuid, installed, action));
    EXPECT_EQ(installed, INSTALLSTATE_ABSENT);
    EXPECT_EQ(action, INSTALLSTATE_LOCAL);
    EXPECT_TRUE(IsComponentWillBeInstalled(session.handle(), kLongGuid));
    EXPECT_THROW(IsComponentWillBeInstalled(session.handle(), kUnknownGuid), int);
    EXPECT_THROW(GetComponentStateByGuid(session.handle(), kUnknownGuid, installed, action), int);
  }

  const auto install = frame_test::Run(L"msiexec.exe /i \"" + Package() + L"\" /qn");
  ASSERT_EQ(install.exit_code, 0u) << install.output;
  {
    Session kept(Package(), {});
    EXPECT_TRUE(IsComponentWillBeInstalled(kept.handle(), kLongGuid));  // local and staying local
  }
  {
    // One session at a time over the installed product's cached package.
    Session removal(Package(), {{L"REMOVE", L"ALL"}});
    INSTALLSTATE installed = INSTALLSTATE_DEFAULT, action = INSTALLSTATE_DEFAULT;
    ASSERT_TRUE(GetComponentStateByGuid(removal.handle(), kLongGuid, installed, action));
    EXPECT_EQ(installed, INSTALLSTATE_LOCAL);
    EXPECT_EQ(action, INSTALLSTATE_ABSENT);
    EXPECT_FALSE(IsComponentWillBeInstalled(removal.handle(), kLongGuid));
  }
  const auto remove = frame_test::Run(L"msiexec.exe /x \"" + Package() + L"\" /qn");
  EXPECT_EQ(remove.exit_code, 0u) << remove.output;
  EXPECT_NE(MsiQueryProductStateW(INST_SUPP_QUERIES_MSI_PRODUCT_CODE), INSTALLSTATE_DEFAULT);
}

}  // namespace
