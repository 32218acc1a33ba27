// brovin's actions for the installer's dialogs and the end of an installation, called in this process over
// sessions of the 32-bit ui package (copies of it edited by SQL where a case needs other rows): the feature
// count and settings summary, the all-users page and target-folder checks, the readme viewer through a
// recording call layer, the reboot hand-over in the machine's registry, and the component states against an
// installation of the same package.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brovin/tests/sessions.h"
#include "frame/tests/support.h"
#include "inst_supp/Tavrix/source/customactions/reboot/reboot.h"
#include "inst_supp/Tavrix/source/customactions/ui_properties.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "testing/folders.h"
#include "testing/layer_scope.h"
#include "testing/msi/installer_run.h"
#include "testing/msi/session.h"
#include "testing/override.h"

namespace {

using inst_supp_test::HasLine;
using inst_supp_test::Session;
using brovin_test::Property;

// Calls the actions in this process with a Session's handle and judges them by what they leave
// behind: properties, log lines, registry values, installer modes or recorded process starts.
// Cases that need other rows open a copy made through Edited, so the package from UiPackage keeps
// its own. The reboot tests work on machine-wide registry state, which their fixture clears before
// and after each of them. Two of those tests and the component states run msiexec itself, and so
// change the machine until their clean-up has run.
std::wstring UiPackage() { return native_testing::ProgramFolder() + L"\\brovin_ui.msi"; }

// A copy of the package with the statements run on it.
std::wstring Edited(const std::vector<std::wstring>& statements) { return brovin_test::NewPackage(statements, L"brovin_ui.msi"); }


// The call's result is dropped. The buffer starts zeroed, so a call that writes nothing gives an
// empty string, which the caller has to check before building an expected text from it.
std::wstring TargetPath(const Session& session, const wchar_t* directory) {
  wchar_t value[MAX_PATH] = {};
  DWORD length = MAX_PATH;
  MsiGetTargetPathW(session.handle(), directory, value, &length);
  return value;
}

TEST(UiProperties, FeaturesCount) {
  Session session(UiPackage(), {});
  EXPECT_EQ(Tavrix::GetFeaturesCount(session.handle()), 0u);
  // Level 0 disables a feature in the installer, so that row is left out; the row at level 3 still
  // counts.
  EXPECT_EQ(Property(session, L"FeaturesCount"), L"3");  // levels 1, 0, 3 and 1

  // With no feature left to count, the action answers with a failure and leaves the property unset
  // instead of writing 0.
  Session none(Edited({L"UPDATE `Feature` SET `Level`=0"}), {}, false);
  EXPECT_EQ(Tavrix::GetFeaturesCount(none.handle()), static_cast<UINT>(ERROR_INSTALL_FAILURE));
  EXPECT_EQ(Property(none, L"FeaturesCount"), L"");
}

TEST(UiProperties, CurrentSettingsText) {
  Session session(UiPackage(), {});
  const std::wstring folder = TargetPath(session, L"INSTALLDIR");
  ASSERT_FALSE(folder.empty());
  // Extra is selected explicitly so that the list holds a feature with a title and one without.
  ASSERT_EQ(MsiSetFeatureStateW(session.handle(), L"Extra", INSTALLSTATE_LOCAL), 0u);
  // Ampersands are expected doubled, because a Windows text control takes a single one as the mark
  // of an accelerator key and does not draw it.
  const std::wstring head = L"Product:    dirlink && brovin ui\nCompany:    dirlink-ui\nVersion:    1.2.3\n";
  const std::wstring tail = L"Install for:    all users\n";
  EXPECT_EQ(Tavrix::GetCurrentSettings(session.handle()), 0u);
  // "Quiet" is hidden (Display 0); "Extra" has no title.
  EXPECT_EQ(Property(session, L"CURRENT_SETTINGS"),
            head + L"Destination:    Main && more:    " + folder + L"\n    " + folder + L"\n" + tail);
  EXPECT_TRUE(HasLine(session.TakeLines(), "TAVRIX:GetCurrentSettings: " + std::to_string(session.handle())));

  // With Main deselected, Extra's untitled entry moves up to stand directly after the heading.
  ASSERT_EQ(MsiSetFeatureStateW(session.handle(), L"Main", INSTALLSTATE_ABSENT), 0u);
  EXPECT_EQ(Tavrix::GetCurrentSettings(session.handle()), 0u);
  EXPECT_EQ(Property(session, L"CURRENT_SETTINGS"), head + L"Destination:    " + folder + L"\n" + tail);

  // Once no visible feature is selected, the Destination heading goes as well; it is not left
  // standing over an empty list.
  ASSERT_EQ(MsiSetFeatureStateW(session.handle(), L"Extra", INSTALLSTATE_ABSENT), 0u);
  EXPECT_EQ(Tavrix::GetCurrentSettings(session.handle()), 0u);
  EXPECT_EQ(Property(session, L"CURRENT_SETTINGS"), head + tail);
}

// A property that nobody sets is empty in an installer condition, so this makes the condition of
// the component Main false. The cases below use it to take the desktop shortcut out of the
// decision and let another row decide.
constexpr wchar_t kNeverHolds[] = L"UPDATE `Component` SET `Condition`='NEVER_SET' WHERE `Component`='Main'";

// The page stays enabled when a component whose condition holds lies under a per-user folder,
// directly or further down. The answer needs a walk up the Directory table, where a row without a
// parent or one naming itself is a root; the walk has to end at both, or the self-parent case
// would not return.
TEST(UiProperties, AllUsersPage) {
  const struct {
    const char* label;
    std::vector<std::wstring> edits;
    const wchar_t* disabled;  // null: the action fails and sets nothing
  } cases[] = {
      {"under ProgramFilesFolder, the desktop shortcut's condition false", {kNeverHolds}, L"1"},
      {"the desktop shortcut", {}, L""},
      {"a component in a subfolder of ProgramMenuFolder",
       {kNeverHolds,
        L"INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('ProgramMenuFolder', "
        L"'TARGETDIR', '.')",
        L"INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('Sub', 'ProgramMenuFolder', "
        L"'sub')",
        L"INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`) VALUES ('Menu', "
        L"'{1E7A3C59-6F0B-4D24-B08C-5B9D1F3E7A60}', 'Sub', 4)"},
       L""},
      {"a root row that is its own parent",
       {kNeverHolds, L"UPDATE `Directory` SET `Directory_Parent`='TARGETDIR' WHERE `Directory`='TARGETDIR'"}, L"1"},
      {"no Shortcut table", {kNeverHolds, L"DROP TABLE `Shortcut`"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The x is a sentinel: the enabled answer is an empty property, so only a value set beforehand
    // can tell an action that cleared it from one that never wrote it.
    Session session(c.edits.empty() ? UiPackage() : Edited(c.edits), {{L"ALLUSERS", L""}, {L"AllUsersPageDisabled", L"x"}},
                    false);
    const UINT result = Tavrix::IsAllUsersPageEnabled(session.handle());
    if (c.disabled == nullptr) {
      EXPECT_NE(result, 0u);
      EXPECT_EQ(Property(session, L"AllUsersPageDisabled"), L"x");
      EXPECT_EQ(Property(session, L"ALLUSERS"), L"");
      continue;
    }
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(Property(session, L"AllUsersPageDisabled"), c.disabled);
    // Disabling the page also settles the installation as per-machine, so ALLUSERS becomes 1;
    // otherwise it keeps the empty value it was given.
    EXPECT_EQ(Property(session, L"ALLUSERS"), std::wstring(c.disabled) == L"1" ? L"1" : L"");
  }
  // One session gives both outcomes: the false condition is logged with its text NEVER_SET, while
  // an empty condition holds and is logged as true after an empty text.
  Session session(Edited({kNeverHolds}), {}, false);
  Tavrix::IsAllUsersPageEnabled(session.handle());
  const std::vector<std::string> lines = session.TakeLines();
  for (const char* line : {"Directory: DesktopFolder", "  Parent dir: TARGETDIR", "  Condition: NEVER_SET false",
                           "  Is user dependent:  true", "  Condition:  true", "  Is user dependent:  false"}) {
    EXPECT_TRUE(HasLine(lines, line)) << line;
  }
}

TEST(UiProperties, TargetFolderChangeable) {
  const struct {
    const char* label;
    const wchar_t* property;  // changed after costing; null: none
    std::wstring value;
    bool changeable;
  } cases[] = {
      {"a file under ProgramFilesFolder", nullptr, L"", true},
      {"an empty CommonFilesFolder", L"CommonFilesFolder", L"", false},
      {"under CommonFilesFolder", L"CommonFilesFolder", L"C:\\", false},
      {"another letter case", L"ProgramFilesFolder", L"c:\\program files (x86)\\", false},
      {"an empty SystemFolder", L"SystemFolder", L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Session session(UiPackage(), {});
    if (c.property != nullptr) MsiSetPropertyW(session.handle(), c.property, c.value.c_str());
    EXPECT_EQ(Tavrix::IsTargetDirChangable(session.handle()), 0u);
    // The negative answer is the empty property, which the installer treats as unset, not a 0.
    EXPECT_EQ(Property(session, L"TargetDirChangable"), c.changeable ? L"1" : L"");
  }
}

// Records the editor's start instead of starting it; refuses it with ERROR_ACCESS_DENIED when asked.
class RecordingLayer : public Windows::LayerNT {
 public:
  BOOL CreateProcessW(LPCWSTR application, LPWSTR command, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                      BOOL inherit, DWORD flags, LPVOID environment, LPCWSTR folder, LPSTARTUPINFOW startup,
                      LPPROCESS_INFORMATION process) override {
    started.push_back({application == nullptr, command, folder != nullptr ? folder : L"", inherit == FALSE && flags == 0 &&
                                                                                         environment == nullptr &&
                                                                                         startup->cb == sizeof *startup});
    // The attempt is recorded before it is refused, so a refused start still adds an entry: the
    // second call below brings the count to 2.
    if (refuse) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    *process = {};
    return TRUE;
  }
  struct Start {
    // True when the program is named in the command line only. CreateProcess then takes the
    // program's path from that text, which is why its quotes matter.
    bool no_application;
    std::wstring command, folder;
    // Joins four facts: no inherited handles, no creation flags, no environment block of its own,
    // and a startup structure with its size filled in. A failed check therefore does not tell
    // which of them differed.
    bool plain;
  };
  std::vector<Start> started;
  bool refuse = false;
};


// Names another system folder.
class OtherSystemFolder : public Windows::LayerNT {
 public:
  // Keeps the contract of the Win32 call: the length without the terminator on success, the needed
  // size with it when the buffer is too small. The folder has 6 characters, so a size of 6 answers
  // 7 and writes nothing, while a size of 7 is filled and answers 6.
  UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) override {
    const std::wstring folder = L"D:\\Sys";
    if (size <= folder.size()) return static_cast<UINT>(folder.size() + 1);
    folder.copy(buffer, folder.size());
    buffer[folder.size()] = L'\0';
    return static_cast<UINT>(folder.size());
  }
};

TEST(ReadmeViewer, TheEditorIsTakenFromTheLayersSystemFolder) {
  // This folder differs from the machine's own, so a command line built from a direct Win32 call
  // would not match.
  native_testing::LayerScope<OtherSystemFolder> other;
  EXPECT_EQ(Tavrix::ReadmeCommandLine(L"C:\\t\\readme.txt"), L"\"D:\\Sys\\notepad.exe\" \"C:\\t\\readme.txt\"");
}

TEST(ReadmeViewer, WritesTheFileAndStartsTheEditor) {
  // The space in the name makes the quotes around the readme's path necessary, and the trailing
  // backslash lets the file name be appended directly.
  const std::wstring folder = native_testing::TempFolder() + L"\\brovin readme\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring path = folder + L"readme.txt";
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring notepad = std::wstring(system) + L"\\notepad.exe";
  EXPECT_NE(GetFileAttributesW(notepad.c_str()), INVALID_FILE_ATTRIBUTES) << Common::WideToUtf8(notepad);
  const std::wstring command = L"\"" + notepad + L"\" \"" + path + L"\"";
  EXPECT_EQ(Tavrix::ReadmeCommandLine(path), command);

  // Installed before the action runs, so that no editor window opens on the test machine.
  native_testing::LayerScope<RecordingLayer> recording;
  Session session(UiPackage(), {{L"TempFolder", folder}, {L"README_CHECKBOX", L"1"},
                                {L"README_CONTENT", L"Caf\u00e9 \u0416\r\nline"}},
                  false);
  EXPECT_EQ(Tavrix::CustomViewReadme(session.handle()), 0u);
  // The file is written in the system's ANSI code page. In 1252 the e with acute is the byte E9,
  // while the Cyrillic letter has no place there and becomes a question mark; under another code
  // page the bytes differ, so the check is left out.
  if (GetACP() == 1252) {
    EXPECT_EQ(native_testing::ReadAll(path), "Caf\xe9 ?\r\nline");
  }
  ASSERT_EQ(recording.layer.started.size(), 1u);
  EXPECT_TRUE(recording.layer.started[0].no_application);
  EXPECT_EQ(recording.layer.started[0].command, command);
  EXPECT_EQ(recording.layer.started[0].folder, folder);
  EXPECT_TRUE(recording.layer.started[0].plain);
  const std::vector<std::string> lines = session.TakeLines();
  for (const std::string& line : {std::string("TAVRIX:CustomViewReadme:"), std::string("TAVRIX:   README_CHECKBOX = '1'"),
                                  "TAVRIX:   cmd=" + Common::WideToUtf8(command),
                                  "TAVRIX:   dir=" + Common::WideToUtf8(folder)}) {
    EXPECT_TRUE(HasLine(lines, line)) << line;
  }

  // Empty content: an empty file, still opened; a refused start is logged, and the action still answers 0.
  recording.layer.refuse = true;
  MsiSetPropertyW(session.handle(), L"README_CONTENT", L"");
  EXPECT_EQ(Tavrix::CustomViewReadme(session.handle()), 0u);
  EXPECT_EQ(native_testing::ReadAll(path), "");
  EXPECT_EQ(recording.layer.started.size(), 2u);
  // The 5 at the end is ERROR_ACCESS_DENIED, the error the recording layer set when it refused the
  // start.
  EXPECT_TRUE(HasLine(session.TakeLines(), "TAVRIX:RunProcess: CreateProcess notepad - FAIL: 5"));
  DeleteFileW(path.c_str());
  RemoveDirectoryW(folder.c_str());
}

// The middle part is the package's manufacturer, the same name that the settings summary shows as
// the company.
constexpr wchar_t kRebootKey[] = L"Software\\dirlink-ui\\InstallReboot";

// These tests write below HKEY_LOCAL_MACHINE, so they need the rights for it and must not run
// beside each other. Cleaning up in SetUp too keeps a marker left by an interrupted run from
// looking like a pending reboot.
class RebootHandOver : public testing::Test {
 protected:
  void SetUp() override { CleanUp(); }
  void TearDown() override { CleanUp(); }
  // The subkey goes first, since RegDeleteKeyExW refuses a key that still has subkeys. Results are
  // ignored because the keys are often absent. The 64-bit view is named throughout the fixture, so
  // a 32-bit test process looks at the same keys as it cleans.
  static void CleanUp() {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kRebootKey, KEY_WOW64_64KEY, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\dirlink-ui", KEY_WOW64_64KEY, 0);
    HKEY key = nullptr;
    // RunOnce belongs to the system and may hold entries of other programs, so only these two
    // values are removed and the key itself stays.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, msi_api::kRunOnceKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) == 0) {
      RegDeleteValueW(key, msi_api::kRebootRequiredValue);
      RegDeleteValueW(key, Tavrix::kRebootMarkerValue);
      RegCloseKey(key);
    }
  }
  // The key is created if it is missing. A failed assertion here ends only this helper, and the
  // calling test goes on without the value.
  static void SetRunOnce(const wchar_t* name) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, msi_api::kRunOnceKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                              nullptr, &key, nullptr),
              0);
    // Four bytes are the digit and its terminating null, two bytes each.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(L"1"), 4);
    RegCloseKey(key);
  }
  // The marker's type and data under the key; empty when it is absent.
  static std::wstring Marker(const wchar_t* path, DWORD* type = nullptr, DWORD* size = nullptr) {
    wchar_t data[16] = {};
    DWORD bytes = sizeof data, kind = 0;
    // Any type is accepted, so a marker of the wrong type reaches the caller's check instead of
    // reading as absent. A value that does not fit the 32 bytes reads as empty, like a missing
    // one.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, path, Tavrix::kRebootMarkerValue, RRF_RT_ANY | RRF_SUBKEY_WOW6464KEY, &kind,
                     data, &bytes) != 0) {
      return {};
    }
    if (type != nullptr) *type = kind;
    if (size != nullptr) *size = bytes;
    return data;
  }
  static bool KeyExists(const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_64KEY, &key) != 0) return false;
    RegCloseKey(key);
    return true;
  }
};

TEST_F(RebootHandOver, NothingPendingTouchesNothing) {
  Session session(UiPackage(), {}, false);
  EXPECT_EQ(Tavrix::HandleReboot(session.handle()), 0u);
  // SetUp deleted this key, so finding it here would mean that the action had created it with
  // nothing to hand over.
  EXPECT_FALSE(KeyExists(L"Software\\dirlink-ui"));
  EXPECT_FALSE(MsiGetMode(session.handle(), MSIRUNMODE_REBOOTATEND));
  const std::vector<std::string> lines = session.TakeLines();
  EXPECT_TRUE(HasLine(lines, "TAVRIX:HandleReboot: It's OK we are in custom action mode"));
  EXPECT_FALSE(HasLine(lines, "Reboot required."));
}

// The request moves: it leaves RunOnce, the installer's reboot mode is set, and a string value is
// written under the manufacturer's key. That key is volatile, kept in memory only, so the value
// cannot outlive the restart it stands for.
TEST_F(RebootHandOver, APendingMarkerBecomesTheInstallersReboot) {
  SetRunOnce(msi_api::kRebootRequiredValue);
  Session session(UiPackage(), {}, false);
  EXPECT_EQ(Tavrix::HandleReboot(session.handle()), 0u);
  EXPECT_TRUE(MsiGetMode(session.handle(), MSIRUNMODE_REBOOTATEND));
  DWORD type = 0, size = 0;
  EXPECT_EQ(Marker(kRebootKey, &type, &size), L"1");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 4u);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, msi_api::kRunOnceKey, 0, KEY_READ | KEY_WOW64_64KEY, &key), 0);
  // Any result but 0 shows that the request has been taken out of RunOnce, so it is not found a
  // second time.
  EXPECT_NE(RegQueryValueExW(key, msi_api::kRebootRequiredValue, nullptr, nullptr, nullptr, nullptr), 0);
  RegCloseKey(key);
  // The reboot key is volatile: a non-volatile key below it is refused.
  const std::wstring child = std::wstring(kRebootKey) + L"\\child";
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, child.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &sub, nullptr),
            ERROR_CHILD_MUST_BE_VOLATILE);
  EXPECT_TRUE(HasLine(session.TakeLines(), "TAVRIX:HandleReboot: Reboot required."));
}

TEST_F(RebootHandOver, WithoutAManufacturerTheRebootKeyLiesUnderSoftware) {
  SetRunOnce(msi_api::kRebootRequiredValue);
  Session session(UiPackage(), {}, false);
  // Setting a property to an empty text removes it, and the path then has no manufacturer level.
  ASSERT_EQ(MsiSetPropertyW(session.handle(), L"Manufacturer", L""), 0u);
  EXPECT_EQ(Tavrix::HandleReboot(session.handle()), 0u);
  EXPECT_EQ(Marker(L"Software\\InstallReboot"), L"1");
  // CleanUp knows only the keys below dirlink-ui, so this one has to be removed here.
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\InstallReboot", KEY_WOW64_64KEY, 0);
}

// First the reboot mode is set with no request in RunOnce, and the marker is still expected in the
// reboot key. Then the version query is replaced, and the marker is expected in RunOnce itself,
// with no key for the manufacturer.
TEST_F(RebootHandOver, TheModeAlreadySetAndTheNineXBranch) {
  Session session(UiPackage(), {}, false);
  ASSERT_EQ(MsiSetMode(session.handle(), MSIRUNMODE_REBOOTATEND, TRUE), 0u);
  EXPECT_EQ(Tavrix::HandleReboot(session.handle()), 0u);
  EXPECT_TRUE(MsiGetMode(session.handle(), MSIRUNMODE_REBOOTATEND));
  EXPECT_EQ(Marker(kRebootKey), L"1");
  // Without this the key from the first half would still exist and the last expectation would
  // fail.
  CleanUp();

  // The top bit of the version marks the 9x family; the override makes the action take that branch
  // on any system.
  native_testing::Override nine_x(Windows::VersionQuery, []() WINAPI -> DWORD { return 0x80000A04; });
  SetRunOnce(msi_api::kRebootRequiredValue);
  Session old(UiPackage(), {}, false);
  EXPECT_EQ(Tavrix::HandleReboot(old.handle()), 0u);
  EXPECT_EQ(Marker(msi_api::kRunOnceKey), L"1");
  EXPECT_FALSE(KeyExists(L"Software\\dirlink-ui"));
}

// A full installation: the deferred probe's request becomes the installer's reboot (3010, nothing restarted
// under /norestart), the marker is gone and the value stands in the volatile reboot key.
TEST_F(RebootHandOver, AfterInstallFinalizeInAFullInstallation) {
  const inst_supp_test::Installation run = inst_supp_test::Msiexec(
      inst_supp_test::TestPackage(L"brovin_reboot.msi", L"{7F3B9D51-0A4C-4E82-B6D0-3C8E2A4F6B19}"), L"/norestart");
  EXPECT_EQ(run.result, static_cast<DWORD>(ERROR_SUCCESS_REBOOT_REQUIRED)) << run.output;
  EXPECT_NE(run.output.find("TAVRIX:HandleReboot: Reboot required."), std::string::npos) << run.output;
  constexpr wchar_t kKey[] = L"Software\\dirlink-reboot\\InstallReboot";
  EXPECT_EQ(Marker(kKey), L"1");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, msi_api::kRunOnceKey, 0, KEY_READ | KEY_WOW64_64KEY, &key), 0);
  EXPECT_NE(RegQueryValueExW(key, msi_api::kRebootRequiredValue, nullptr, nullptr, nullptr, nullptr), 0);
  RegCloseKey(key);
  // This package has a manufacturer of its own, which CleanUp does not cover, so its keys are
  // removed here, child before parent.
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_64KEY, 0);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\dirlink-reboot", KEY_WOW64_64KEY, 0);
}

// Run in the deferred phase, the mode checks report their assertions (here into a file) and the action goes on.
TEST_F(RebootHandOver, ScheduledInTheWrongModeReportsAndGoesOn) {
  const std::wstring report = native_testing::TempFolder() + L"\\brovin_reboot_asserts.txt";
  // A report left by an earlier run could satisfy the searches below.
  DeleteFileW(report.c_str());
  SetEnvironmentVariableW(L"QUENLOR_SAFE_ASSERT", L"log");
  SetEnvironmentVariableW(L"QUENLOR_SAFE_ASSERT_LOGFILE", report.c_str());
  const inst_supp_test::Installation run = inst_supp_test::Msiexec(
      inst_supp_test::TestPackage(L"brovin_reboot.msi", L"{7F3B9D51-0A4C-4E82-B6D0-3C8E2A4F6B19}"),
      L"/norestart SCENARIO=scheduled");
  // Cleared before the expectations, so that neither later tests nor the processes they start
  // inherit the logging mode.
  SetEnvironmentVariableW(L"QUENLOR_SAFE_ASSERT", nullptr);
  SetEnvironmentVariableW(L"QUENLOR_SAFE_ASSERT_LOGFILE", nullptr);
  EXPECT_EQ(run.result, static_cast<DWORD>(ERROR_SUCCESS_REBOOT_REQUIRED)) << run.output;
  const std::string text = native_testing::ReadAll(report);
  EXPECT_NE(text.find("MsiGetMode(hInstall, MSIRUNMODE_SCHEDULED) == 0"), std::string::npos) << text;
  // The unit's own name, not the build's path.
  EXPECT_NE(text.find(", file reboot, line "), std::string::npos) << text;
  // A deferred action that is not rolling back passes the rollback check, so only the check for
  // the scheduled mode may appear in the report.
  EXPECT_EQ(text.find("MSIRUNMODE_ROLLBACK"), std::string::npos) << text;
  DeleteFileW(report.c_str());
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\dirlink-reboot\\InstallReboot", KEY_WOW64_64KEY, 0);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\dirlink-reboot", KEY_WOW64_64KEY, 0);
}

// TearDown removes the product by this code, so it has to stay the product code of brovin_ui.msi,
// or the installation remains on the machine.
constexpr wchar_t kUiProduct[] = L"{5D1B7F39-6A2C-4E84-B0D9-5C7E1A3F8B60}";

// Against an installation of the same package: its components are located on the machine.
class ComponentStates : public testing::Test {
 protected:
  // GoogleTest calls this after a fatal assertion in the test body too, so a failed test does not
  // leave the product installed.
  void TearDown() override { brovin_test::RemoveProducts({kUiProduct}); }
};

// The package is installed first and then opened in a session, and each component's state lands in
// a property named after it, such as Main_State. The 3 in the log line is INSTALLSTATE_LOCAL, the
// state that the property spells as local.
TEST_F(ComponentStates, LocalAndAbsent) {
  ASSERT_EQ(frame_test::Run(L"msiexec.exe /i \"" + UiPackage() + L"\" /qn").exit_code, 0u);
  Session session(UiPackage(), {}, false);
  EXPECT_EQ(Tavrix::SetComponentCurrentState(session.handle()), 0u);
  EXPECT_EQ(Property(session, L"Main_State"), L"local");
  EXPECT_EQ(Property(session, L"Unused_State"), L"absent");
  const std::vector<std::string> lines = session.TakeLines();
  EXPECT_TRUE(HasLine(lines, "TAVRIX:Component Main is already installed. State = 3"));
  EXPECT_TRUE(HasLine(lines, "TAVRIX:Component Unused is not installed. State = "));
  EXPECT_TRUE(HasLine(lines, "SetComponentCurrentStateFound Main ({9C5E1A37-4D8F-4B02-9E6A-3F7B9D1C5E48}) installed."));
}

}  // namespace
