// The managed-machine service component: the look-ups as tables, the account steps on the scripted machine,
// the database location on real files and Wine's registry, the identifiers in both views and the uninstall
// body in an installer session with the component's CustomActionData.
#include <windows.h>

#include <msi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/tests/fake_machine/fake_machine.h"
#include "dezudororo/brimwald/install/component/custom_dll/main/account_steps.h"
#include "dezudororo/brimwald/install/component/custom_dll/main/component.h"
#include "dezudororo/brimwald/install/component/custom_dll/main/database_location.h"
#include "dezudororo/brimwald/install/component/custom_dll/main/tests/component_support.h"
#include "frame/tests/support.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/custom_action_framework/export_guard.h"
#include "inst_supp/msi_supp/utils.h"
#include "testing/msi/session.h"
#include "testing/override.h"
#include "testing/thrown.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::wstring>;

// Keeps trace lines in memory in the order written, so a test can check the first, the last or the
// whole sequence.
class LinesTracer final : public CustomAction::Tracer {
 public:
  void Write(const std::wstring& line) override { lines.push_back(line); }
  // Hands over the lines and leaves the list empty, so the next check sees only what was traced
  // since this call.
  Lines Take() { return std::exchange(lines, {}); }
  Lines lines;
};

// A reader over fixed values.
class Values final : public CustomAction::CADataOutput {
 public:
  explicit Values(std::map<std::wstring, std::wstring> values) : values_(std::move(values)) {}
  // A name that was not supplied makes at() throw std::out_of_range, so a look-up that asks for an
  // unexpected property does not pass unnoticed.
  std::wstring GetProperty(const std::wstring& name) override { return values_.at(name); }

 private:
  std::map<std::wstring, std::wstring> values_;
};

const std::wstring kSettings = L"Software\\Quenlor\\Tollvanis\\Settings";

using component_test::DeleteMachineKey;
using component_test::ReadMachineString;
using component_test::WriteMachineString;

TEST(BrimwaldLookUps, Tables) {
  struct PathCase {
    std::wstring value;
    std::wstring folder;  // empty: 0xD281FC
  };
  // The two separators are not treated alike at the end of a path: "C:\P\" gives "C:\P", while
  // "C:/P/" is an error, as is a bare file name. An empty folder in the table stands for the
  // expected error.
  for (const PathCase& c : std::vector<PathCase>{{L"C:\\P\\X\\brimwald.exe", L"C:\\P\\X"},
                                                 {L"C:/P/brimwald.exe", L"C:/P"},
                                                 {L"C:\\P\\", L"C:\\P"},
                                                 {L"brimwald.exe", L""},
                                                 {L"C:/P/", L""}}) {
    Values reader({{L"GSS_FILE_ID", c.value}});
    if (c.folder.empty()) {
      EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([&] { Brimwald::GetPathToService(reader); })),
                Brimwald::kPathToServiceError);
    } else {
      EXPECT_EQ(Brimwald::GetPathToService(reader), c.folder);
    }
  }
  // Only the exact text "1" turns a property on; "01" and "1 " with a trailing space check that
  // the value is neither parsed as a number nor trimmed.
  for (const wchar_t* off : {L"true", L"yes", L"01", L"1 ", L""}) EXPECT_FALSE(Brimwald::IsPropertyOn(off));
  EXPECT_TRUE(Brimwald::IsPropertyOn(L"1"));
  EXPECT_EQ(Brimwald::UserNameWithoutDomain(L"BUILTIN\\Backup Operators"), L"Backup Operators");
  EXPECT_EQ(Brimwald::UserNameWithoutDomain(L"svc"), L"svc");

  winex_test::FakeMachine machine;
  machine.computer = L"PC01";
  struct AccountCase {
    std::wstring name;
    bool is_default;
  };
  // The default account matches without regard to case, as a bare name or qualified by a dot, by
  // this computer's name in front or after an @. Another domain does not match, nor does a name
  // that is merely longer or shorter, so a prefix comparison would fail here.
  for (const AccountCase& c : std::vector<AccountCase>{{L".\\Ostrivane Agent User", true},
                                                       {L"pc01\\ostrivane agent user", true},
                                                       {L"Ostrivane Agent User", true},
                                                       {L"ostrivane agent user@PC01", true},
                                                       {L"CORP\\Ostrivane Agent User", false},
                                                       {L".\\Ostrivane Agent User 2", false},
                                                       {L".\\Ostrivane Agent", false}}) {
    EXPECT_EQ(Brimwald::IsDefaultServiceAccount(c.name), c.is_default) << Common::WideToUtf8(c.name);
  }
}

TEST(BrimwaldAccountSteps, PrivilegesAndBackupRights) {
  winex_test::FakeMachine machine;
  machine.computer = L"PC01";
  const std::wstring sid = machine.AddUser(L"svc").sid;
  // One of the four required rights is held beforehand, so the count of three writes below shows
  // that only the absent ones are added.
  machine.rights[sid] = {L"SeTcbPrivilege"};
  Brimwald::FixPrivileges(L"PC01\\svc");
  EXPECT_EQ(machine.rights[sid],
            (std::set<std::wstring>{L"SeAssignPrimaryTokenPrivilege", L"SeIncreaseQuotaPrivilege",
                                    L"SeSystemEnvironmentPrivilege", L"SeTcbPrivilege"}));
  EXPECT_EQ(machine.Count("LsaAddAccountRights"), 3);  // the held one is not written again
  // A second run finds all four rights held, so the count must stay at 3.
  Brimwald::FixPrivileges(L"PC01\\svc");
  EXPECT_EQ(machine.Count("LsaAddAccountRights"), 3);

  // The outer error names the step and the user as passed in; the inner one keeps the cause. Both
  // texts are checked, so rewording either breaks this test.
  const Common::Error missing = native_testing::Thrown([] { Brimwald::FixPrivileges(L"PC01\\nobody"); });
  EXPECT_EQ(Common::Error::ToString(missing), L"Failed to check and fix privileges for user 'PC01\\nobody'");
  EXPECT_EQ(Common::Error::ToString(Common::Error::GetInner(missing)), L"Account not found 'PC01\\nobody'");

  // Backup Operators unknown to the machine: the two privileges instead of the membership.
  inst_supp_test::Session session(frame_test::ProgramFolder() + L"\\inst_supp_queries.msi", {}, false);
  // The group is missing from both the accounts and the groups of the scripted machine at this
  // point. The logon right is expected as well, and no attempt to add a member may be made.
  Brimwald::PrepareExistingServiceUser(session.handle(), L".\\svc");
  EXPECT_TRUE(machine.rights[sid].count(L"SeBackupPrivilege"));
  EXPECT_TRUE(machine.rights[sid].count(L"SeRestorePrivilege"));
  EXPECT_TRUE(machine.rights[sid].count(L"SeServiceLogonRight"));
  EXPECT_EQ(machine.Count("NetLocalGroupAddMembers"), 0);
  // The same call is repeated with the group now known, which takes the membership path. The
  // account entry makes the name resolvable and AddGroup gives the group a member list to fill.
  machine.accounts.push_back({L"BUILTIN", L"Backup Operators", L"S-1-5-32-551", SidTypeAlias});
  machine.AddGroup(L"Backup Operators");
  Brimwald::PrepareExistingServiceUser(session.handle(), L".\\svc");
  EXPECT_EQ(machine.Members(L"Backup Operators"), (std::vector<std::wstring>{sid}));

  // The scheduler's entry: a local account looked up without its domain.
  DeleteMachineKey(Brimwald::SchedulerAdminsKey(), KEY_WOW64_64KEY);
  // The name is passed in lower case while the computer is "PC01", so recognising the account as
  // local must ignore case.
  Brimwald::SetUserSidIntoRegistry(L"pc01\\svc");
  EXPECT_EQ(ReadMachineString(L"Software\\Quenlor\\Telbrik2\\Admins", L"Brimwald"), sid);
  EXPECT_EQ(machine.calls.back(), "LookupAccountNameW");
  DeleteMachineKey(Brimwald::SchedulerAdminsKey(), KEY_WOW64_64KEY);
}

// The component body handles its own error type, but a std::runtime_error must pass through it
// untouched. The outer guard then logs the text under the export's name and returns the failure
// code it was given, ERROR_INSTALL_FAILURE, which is 1603.
TEST(BrimwaldComponentBody, WhatTheStepsCannotHandleReachesTheExportGuard) {
  inst_supp_test::Session session(frame_test::ProgramFolder() + L"\\inst_supp_queries.msi", {}, false);
  const UINT result = CustomActionFramework::RunGuardedExport(
      session.handle(), L"MsiBrimwaldInstallUpdate", ERROR_INSTALL_FAILURE, [](MSIHANDLE install) -> UINT {
        return Brimwald::RunComponentBody(install, L"MsiManagedMachineServiceInstall:",
                                          [](CustomAction::Tracer&) { throw std::runtime_error("out of memory"); });
      });
  EXPECT_EQ(result, 1603u);
  const std::vector<std::string> lines = session.TakeLines();
  EXPECT_TRUE(inst_supp_test::HasLine(lines, "MsiManagedMachineServiceInstall:started."));
  EXPECT_TRUE(inst_supp_test::HasLine(lines, "MsiBrimwaldInstallUpdate: unexpected exception: out of memory"));
}

// Gives each test a fresh folder tree and an empty settings key. The new database folder is
// maker\tollvanis\brimwalddata, a file directly in maker is in the old default place, and custom
// lies outside both. The tests share one root folder and one machine key, so they must not run at
// the same time.
class BrimwaldDatabase : public testing::Test {
 protected:
  BrimwaldDatabase() {
    // Cleaning happens before as well as after, so files or values left by an interrupted run
    // cannot affect the next one.
    fs::remove_all(root_);
    fs::create_directories(root_ / L"maker" / L"tollvanis" / L"brimwalddata");
    fs::create_directories(root_ / L"custom");
    DeleteMachineKey(kSettings, KEY_WOW64_64KEY);
  }
  ~BrimwaldDatabase() override {
    fs::remove_all(root_);
    DeleteMachineKey(kSettings, KEY_WOW64_64KEY);
  }
  // The stream is a temporary, so it is closed and its text written out by the end of the
  // statement, before the code under test opens or moves the file.
  static void Make(const fs::path& file, const char* text) { std::ofstream(file, std::ios::binary) << text; }
  static std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Ends with a backslash because a file name is appended to it directly, both in the tests and in
  // the comparison of old and new places.
  std::wstring NewFolder() const {
    return (root_ / L"maker" / L"tollvanis" / L"brimwalddata").wstring() + L"\\";
  }

  fs::path root_ = fs::path(native_testing::TempFolder()) / L"brimwald_database";
  LinesTracer tracer_;
};

TEST_F(BrimwaldDatabase, TheRecordedPathAndTheMoves) {
  // With neither registry value present the path is empty, which the move below takes as a new
  // installation.
  EXPECT_EQ(Brimwald::GetBrimwaldDmlDatabasePath(tracer_), L"");
  WriteMachineString(kSettings, L"SQLiteDBPath", L"C:\\Old\\DB.db3");
  EXPECT_EQ(Brimwald::GetBrimwaldDmlDatabasePath(tracer_), L"c:\\old\\db.db3");
  WriteMachineString(kSettings, L"BrimwaldDmlDbProtocol", L"sqlite-v2://C:\\New.db3");
  EXPECT_EQ(Brimwald::GetBrimwaldDmlDatabasePath(tracer_), L"sqlite-v2://c:\\new.db3");
  EXPECT_EQ(tracer_.Take().front(), L"GetBrimwaldDmlDatabasePath: operation started.");

  Brimwald::MoveOldDatabaseIfNeed(tracer_, NewFolder(), L"");
  EXPECT_EQ(tracer_.Take(), (Lines{L"New instllation, do not need to move database."}));
  // The old path only has to lie in the new folder to count as the same place; its file name
  // differs from the target's and no such file exists.
  Brimwald::MoveOldDatabaseIfNeed(tracer_, NewFolder(), NewFolder() + L"x.db3");
  EXPECT_EQ(tracer_.Take().back(), L"New and old database paths are the same.");

  // The old default place: the file and its companions move under the new name (an orphaned companion at
  // the target replaced), a missing one is skipped.
  const fs::path old = root_ / L"maker" / L"old.db3";
  // The target's name is fixed and does not derive from the old one, so the companions must be
  // renamed to match it or they would no longer belong to the main file.
  const fs::path moved = fs::path(NewFolder()) / L"F4CEEE47-042C-4828-95A0-DE44EC267A28.db3";
  Make(old, "main");
  Make(old.wstring() + L"-wal", "wal");
  // A leftover companion with no main file beside it must not block the move, nor survive it and
  // be paired with a database it does not belong to.
  Make(moved.wstring() + L"-wal", "stale");
  Brimwald::MoveOldDatabaseIfNeed(tracer_, NewFolder(), old.wstring());
  EXPECT_EQ(Read(moved), "main");
  EXPECT_EQ(Read(moved.wstring() + L"-wal"), "wal");
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(moved.wstring() + L"-shm"));
  EXPECT_EQ(tracer_.Take().back(), L"Old database in default place.");
  // A completed move into the new folder leaves the protocol value as it was; only a database that
  // stays elsewhere gets its path recorded.
  EXPECT_EQ(ReadMachineString(kSettings, L"BrimwaldDmlDbProtocol"), L"sqlite-v2://C:\\New.db3");

  // A database already in the new folder is not replaced: the old one stays and is recorded.
  Make(old, "second");
  // The main file from the previous move still occupies the target, which is what makes this
  // second move refuse.
  Brimwald::MoveOldDatabaseIfNeed(tracer_, NewFolder(), old.wstring());
  EXPECT_EQ(Read(moved), "main");
  EXPECT_EQ(Read(old), "second");
  // The recorded value is the plain path, without a protocol prefix.
  EXPECT_EQ(ReadMachineString(kSettings, L"BrimwaldDmlDbProtocol"), old.wstring());
  EXPECT_TRUE(std::find(tracer_.lines.begin(), tracer_.lines.end(),
                        L"The database stays at '" + old.wstring() + L"': its path is recorded.") !=
              tracer_.lines.end());
  tracer_.Take();

  // A companion that cannot move (its target is a folder): what moved goes back, the old place is recorded.
  fs::remove(moved);
  fs::remove(moved.wstring() + L"-wal");
  Make(old, "third");
  Make(old.wstring() + L"-shm", "shm");
  Make(old.wstring() + L"-wal", "wal3");
  // A folder with a file in it cannot be replaced by a move, so the -wal companion is blocked
  // while the targets of the main file and -shm are free. The checks below want all three back at
  // the old place with their own contents and nothing left at the new one.
  fs::create_directories(moved.wstring() + L"-wal");
  Make(moved.wstring() + L"-wal\\held", "x");
  Brimwald::MoveOldDatabaseIfNeed(tracer_, NewFolder(), old.wstring());
  EXPECT_EQ(Read(old), "third");
  EXPECT_EQ(Read(old.wstring() + L"-shm"), "shm");
  EXPECT_EQ(Read(old.wstring() + L"-wal"), "wal3");
  EXPECT_FALSE(fs::exists(moved));
  EXPECT_FALSE(fs::exists(moved.wstring() + L"-shm"));
  EXPECT_EQ(ReadMachineString(kSettings, L"BrimwaldDmlDbProtocol"), old.wstring());
  // The blocking folder has to go before the next case, which uses the same target folder.
  fs::remove_all(moved.wstring() + L"-wal");
  tracer_.Take();

  // A custom place is recorded and left alone.
  const fs::path custom = root_ / L"custom" / L"mine.db3";
  Make(custom, "custom");
  Brimwald::MoveOldDatabaseIfNeed(tracer_, NewFolder(), custom.wstring());
  EXPECT_EQ(Read(custom), "custom");
  EXPECT_EQ(ReadMachineString(kSettings, L"BrimwaldDmlDbProtocol"), custom.wstring());
  // Take() returns the whole list, and the verdict is its third line, so an extra trace line
  // before it would break this check.
  EXPECT_EQ(tracer_.Take().at(2), L"Old database in custom place.");
}

// Moves that fail back into the old place: a moved file cannot return.
BOOL WINAPI MoveNotBack(LPCWSTR from, LPCWSTR to, DWORD flags) {
  // The source path tells the direction: moves into the new folder start in maker and go through,
  // moves back start in brimwalddata and fail. The root folder is called brimwald_database, which
  // does not contain the searched text, so it does not trigger a false match.
  if (std::wstring(from).find(L"brimwalddata") != std::wstring::npos) {
    // Sets the error code as a real failed call would, so that code reading GetLastError sees a
    // plausible cause.
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return MoveFileExW(from, to, flags);
}

// The main file moves, its -wal companion cannot, and the main file then cannot return, which
// leaves the database split. That must surface as an error and a trace line with both paths,
// rather than as a recorded location that would be wrong for some of the files.
TEST_F(BrimwaldDatabase, AFailedMoveBackFailsTheStepNamingBothPlaces) {
  const fs::path old = root_ / L"maker" / L"old.db3";
  const fs::path moved = fs::path(NewFolder()) / L"F4CEEE47-042C-4828-95A0-DE44EC267A28.db3";
  Make(old, "main");
  Make(old.wstring() + L"-wal", "wal");
  fs::create_directories(moved.wstring() + L"-wal");  // the companion cannot move
  Make(moved.wstring() + L"-wal\\held", "x");
  // A known earlier value, so the last check can tell an untouched registry from one that was
  // rewritten.
  WriteMachineString(kSettings, L"BrimwaldDmlDbProtocol", L"sqlite-v2://C:\\Before.db3");
  // Replaces the move function through the table the code under test calls, so real files are used
  // but the way back is refused.
  native_testing::Override move(Brimwald::detail::g_move_calls.move_file, &MoveNotBack);
  const Common::Error error = native_testing::Thrown([&] { Brimwald::MoveOldDatabaseIfNeed(tracer_, NewFolder(), old.wstring()); });
  EXPECT_EQ(Common::Error::GetCode(error), Brimwald::kDbPathNotRecorded);
  EXPECT_EQ(Read(moved), "main");
  EXPECT_EQ(tracer_.lines.back(), L"The database lies partly at '" + old.wstring() + L"' and partly at '" +
                                      moved.wstring() + L"': its files could not all be moved back.");
  // Nothing recorded a place where the main file is not.
  EXPECT_EQ(ReadMachineString(kSettings, L"BrimwaldDmlDbProtocol"), L"sqlite-v2://C:\\Before.db3");
  fs::remove_all(moved.wstring() + L"-wal");
}

// Covers both outcomes for the folder: it is removed once its three database files are gone, and
// kept when it holds something else. The path is accepted with or without the protocol prefix.
TEST_F(BrimwaldDatabase, RemovalAtUninstall) {
  const fs::path folder = root_ / L"custom";
  const fs::path db = folder / L"mine.db3";
  for (const wchar_t* suffix : {L"", L"-shm", L"-wal"}) Make(db.wstring() + suffix, "x");
  Brimwald::RemoveDmlObjects(tracer_, L"sqlite-v2://" + db.wstring());
  EXPECT_FALSE(fs::exists(folder));
  const Lines lines = tracer_.Take();
  EXPECT_EQ(lines.front(), L"RemoveDmlObjects: started");
  // The -wal file is reported last, after the folder's other database files, although the folder
  // itself is gone by then too.
  EXPECT_EQ(lines.back(), L"RemoveDmlObjects: '" + db.wstring() + L"-wal' was deleted");
  // A folder holding more stays; a missing file is told as such.
  fs::create_directories(folder);
  Make(db, "x");
  Make(folder / L"other.txt", "y");
  Brimwald::RemoveDmlObjects(tracer_, db.wstring());
  EXPECT_TRUE(fs::exists(folder / L"other.txt"));
  EXPECT_EQ(tracer_.Take().back(), L"RemoveDmlObjects: '" + db.wstring() + L"-wal' does not exist");
  // The file lies two levels above the new folder, the same relation as maker\old.db3 to
  // maker\tollvanis\brimwalddata in the move tests. With the prefix left on, the same path no
  // longer matches, so a caller must strip it first.
  EXPECT_TRUE(Brimwald::IsDatabaseInDefaultPlace(L"c:\\programdata\\quenlor\\x.db3",
                                                 L"c:\\programdata\\quenlor\\tollvanis\\brimwalddata\\"));
  EXPECT_FALSE(Brimwald::IsDatabaseInDefaultPlace(L"sqlite-v2://c:\\programdata\\quenlor\\x.db3",
                                                  L"c:\\programdata\\quenlor\\tollvanis\\brimwalddata\\"));
}

const GUID kFamily = Brimwald::kFamily;

// Plays the part of the immediate step by saving properties for the uninstall or install body to
// read. The family must be the component's own, and Flush must follow the last property. The
// ASSERT leaves only this helper on failure; the calling test goes on.
void Store(MSIHANDLE install, const std::vector<std::pair<std::wstring, std::wstring>>& values) {
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, kFamily));
  ASSERT_TRUE(data);
  for (const auto& [name, value] : values) EXPECT_TRUE(data->SetProperty(name, value));
  EXPECT_TRUE(data->Flush());
}

// Follows the machine and instance identifiers through reading, uninstalling with and without
// deleting settings, and rollback. Each part builds on the registry state left by the one before,
// so the order matters.
TEST(BrimwaldComponent, IdentifiersOutliveTheUninstall) {
  const std::wstring velmarch = kSettings + L"\\Velmarch";
  DeleteMachineKey(kSettings, KEY_WOW64_64KEY);
  DeleteMachineKey(kSettings, KEY_WOW64_32KEY);
  EXPECT_EQ(Brimwald::ReadMachineId(), L"");
  // Only the 32-bit view holds a value here, so the reader must fall back to it. Once the 64-bit
  // view has one as well, that one is returned.
  WriteMachineString(velmarch, L"BrimwaldCurrentMachineID", L"M-32", KEY_WOW64_32KEY);
  EXPECT_EQ(Brimwald::ReadMachineId(), L"M-32");
  WriteMachineString(velmarch, L"BrimwaldCurrentMachineID", L"M-64");
  WriteMachineString(velmarch, L"InstanceID", L"I-64");
  EXPECT_EQ(Brimwald::ReadMachineId(), L"M-64");
  EXPECT_EQ(Brimwald::ReadInstanceId(), L"I-64");
  // A name that is not recognised gives an empty value name instead of an error.
  EXPECT_EQ(Brimwald::GetIdentifierValueName(L"machine_id"), L"");

  inst_supp_test::Session session(frame_test::ProgramFolder() + L"\\inst_supp_queries.msi",
                                  {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()}}, false);
  // A value unrelated to the identifiers, used to tell whether the settings key was kept or
  // deleted.
  WriteMachineString(kSettings, L"Other", L"kept");
  // Settings kept: only the identifiers are written back.
  Store(session.handle(), {{L"DELETE_ALL_SETTINGS", L"0"},
                           {L"OLD_DML_BASE_PATH", L""},
                           {L"MACHINE_ID", L"M-1"},
                           {L"INSTANCE_ID", L""}});
  EXPECT_EQ(Brimwald::MsiManagedMachineServiceUninstall(session.handle()), 0u);
  EXPECT_EQ(ReadMachineString(kSettings, L"Other"), L"kept");
  EXPECT_EQ(ReadMachineString(velmarch, L"BrimwaldCurrentMachineID"), L"M-1");
  // The stored INSTANCE_ID was empty, and an empty identifier does not overwrite the value already
  // there.
  EXPECT_EQ(ReadMachineString(velmarch, L"InstanceID"), L"I-64");
  std::vector<std::string> lines = session.TakeLines();
  EXPECT_TRUE(inst_supp_test::HasLine(lines, "MsiManagedMachineServiceUninstall:completed successfully."));

  // All settings deleted: the settings key goes, the identifiers come back, an empty one writes nothing.
  Store(session.handle(), {{L"DELETE_ALL_SETTINGS", L"1"}, {L"MACHINE_ID", L"M-2"}, {L"INSTANCE_ID", L""}});
  EXPECT_EQ(Brimwald::MsiManagedMachineServiceUninstall(session.handle()), 0u);
  EXPECT_EQ(ReadMachineString(kSettings, L"Other"), L"(none)");
  EXPECT_EQ(ReadMachineString(velmarch, L"BrimwaldCurrentMachineID"), L"M-2");
  EXPECT_EQ(ReadMachineString(velmarch, L"InstanceID"), L"(none)");

  // The rollback of an update changes nothing; of a first install it is the uninstall, and never fails.
  session.TakeLines();
  // The flag marks an update. Comparing the full list of lines proves that the rollback stopped
  // after the skip message and no uninstall lines followed.
  EXPECT_EQ(Brimwald::MsiManagedMachineServiceInstallRollback(session.handle(), true), 0u);
  EXPECT_EQ(session.TakeLines(),
            (std::vector<std::string>{"MsiManagedMachineServiceInstallRollback:started.",
                                      "MsiManagedMachineServiceInstallRollback:: skip on upgrade"}));
  // Only MACHINE_ID is stored anew; its return in the registry shows that the rollback really ran
  // the uninstall body.
  Store(session.handle(), {{L"MACHINE_ID", L"M-3"}});
  EXPECT_EQ(Brimwald::MsiManagedMachineServiceInstallRollback(session.handle(), false), 0u);
  EXPECT_EQ(ReadMachineString(velmarch, L"BrimwaldCurrentMachineID"), L"M-3");
  EXPECT_TRUE(inst_supp_test::HasLine(
      session.TakeLines(),
      "MsiManagedMachineServiceInstallRollback:: MsiManagedMachineService::Uninstall done with code 0"));
  DeleteMachineKey(kSettings, KEY_WOW64_64KEY);
  DeleteMachineKey(kSettings, KEY_WOW64_32KEY);
}

// The install body's account sequence for the Wine user on the scripted machine: the groups and
// Administrators only off a read-only domain controller and only for "1", then the storage, task-result and
// program folders in that order, the privileges, the COM launch right and the scheduler's SID entry.
TEST(BrimwaldComponent, TheInstallPreparesTheAccountStepByStep) {
  using Kind = winex_test::FakeMachine::Kind;
  // One run of the install: the machine's role, the raw text of the administrators property, and
  // whether membership of each group is expected afterwards.
  struct Case {
    Kind kind;
    const wchar_t* add_to_admins;
    bool groups;
    bool admins;
  };
  // The real SID of the current user, because the scripted account is registered under it and the
  // rights and memberships are filed by SID.
  const std::wstring sid = inst_supp_test::CurrentUserSid();
  const fs::path program = fs::path(native_testing::TempFolder()) / L"brimwald_program";
  fs::create_directories(program);
  inst_supp_test::Session session(frame_test::ProgramFolder() + L"\\inst_supp_queries.msi",
                                  {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()}}, false);
  // Created once for all cases, so the storage folder, the COM application key and the faked
  // access-list calls are in place before the first install runs.
  const component_test::AccountEnvironment environment(Brimwald::GetBrandStorageFolder());
  for (const Case& c :
       {Case{Kind::kWorkstation, L"1", true, true}, Case{Kind::kWorkstation, L"yes", true, false},
        Case{Kind::kReadOnlyDomainController, L"1", false, false}}) {
    SCOPED_TRACE(Common::WideToUtf8(c.add_to_admins) + (c.groups ? "" : " on a read-only controller"));
    // A new machine for each case, so rights and memberships granted in one cannot satisfy the
    // checks of the next.
    winex_test::FakeMachine machine(c.kind);
    const std::wstring account = component_test::AddWineUser(machine);
    DeleteMachineKey(Brimwald::SchedulerAdminsKey(), KEY_WOW64_64KEY);
    // The list is static and lives across cases, so without this the count of three below would
    // include earlier writes.
    component_test::FolderWrites().clear();
    // The empty base path makes this a new installation as far as the database is concerned, so no
    // files are moved.
    Store(session.handle(), {{L"BRIMWALD_SERVICE_USERNAME", account},
                             {L"BRIMWALD_SERVICE_PASSWORD", L"Sesame-7"},
                             {L"ADD_USER_TO_ADMINS", c.add_to_admins},
                             {L"GSS_FILE_ID", (program / L"brimwald.exe").wstring()},
                             {L"OLD_DML_BASE_PATH", L""},
                             {L"NEW_DML_BASE_FOLDER", L""}});
    EXPECT_EQ(Brimwald::MsiManagedMachineServiceInstall(session.handle()), 0u);
    const std::vector<std::string> lines = session.TakeLines();
    EXPECT_TRUE(inst_supp_test::HasLine(lines, "MsiManagedMachineServiceInstall:completed successfully."))
        << component_test::Joined(lines);
    EXPECT_TRUE(inst_supp_test::HasLine(lines, "' is not a Service User account."));
    // The service password is passed in the stored data and must not appear in the trace.
    EXPECT_FALSE(inst_supp_test::HasLine(lines, "Sesame-7"));
    EXPECT_EQ(component_test::IsMember(machine, L"Backup Operators", sid), c.groups);
    EXPECT_EQ(component_test::IsMember(machine, L"Administrators", sid), c.admins);
    for (const wchar_t* privilege : {L"SeAssignPrimaryTokenPrivilege", L"SeIncreaseQuotaPrivilege",
                                     L"SeSystemEnvironmentPrivilege", L"SeTcbPrivilege"}) {
      EXPECT_TRUE(machine.rights[sid].count(privilege)) << Common::WideToUtf8(privilege);
    }
    const std::vector<std::wstring>& writes = component_test::FolderWrites();
    // An ASSERT rather than an EXPECT, because front() and back() on an empty vector are
    // undefined. The task-result folder in the middle is covered by the count alone.
    ASSERT_EQ(writes.size(), 3u);
    // The fake records folder names in lower case, so the expected paths are lowered as well.
    EXPECT_EQ(writes.front(), ToLowerCopy(Brimwald::GetBrandStorageFolder()));
    EXPECT_EQ(writes.back(), ToLowerCopy(program.wstring()));
    EXPECT_TRUE(component_test::AccountEnvironment::HasLaunchPermission());
    EXPECT_EQ(ReadMachineString(L"Software\\Quenlor\\Telbrik2\\Admins", L"Brimwald"), sid);
  }
  // The scheduler key is in the real registry, not in the scripted machine, so it outlives the
  // test unless deleted here.
  DeleteMachineKey(Brimwald::SchedulerAdminsKey(), KEY_WOW64_64KEY);
  fs::remove_all(program);
}

}  // namespace
