// The imaging product's actions in installer sessions over a package holding the extension libraries: the
// shell-extension classes read back from Wine's registry in both views, the server service's IRP stack size
// over its real key (put back afterwards), and the upgrade program packed in this test program's archive run
// for real.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "testing/msi/account_support.h"
#include "products/imager/disk_zone_extension.h"
#include "products/imager/irp_stack_size.h"
#include "products/imager/nubrett_extension.h"
#include "products/imager/tesslorn_upgrade.h"
#include "testing/folders.h"
#include "testing/msi/session.h"
#include "testing/override.h"

namespace {

using inst_supp_test::HasLine;
using inst_supp_test::Session;
using namespace Imager;

std::wstring Package() {
  return native_testing::ProgramFolder() + L"\\imager_custom_dll.msi";
}

// Every session of the process names the process's one CustomActionData store.
std::vector<std::pair<std::wstring, std::wstring>> Store() {
  return {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()}};
}

struct Value {
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;
};

std::optional<Value> Read(HKEY root, const std::wstring& path, const wchar_t* name, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return std::nullopt;
  Value value;
  DWORD size = 0;
  LONG result = RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size);
  value.bytes.resize(size);
  if (result == ERROR_SUCCESS && size != 0)
    result = RegQueryValueExW(key, name, nullptr, &value.type, value.bytes.data(), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return std::nullopt;
  return value;
}

std::wstring ReadText(HKEY root, const std::wstring& path, const wchar_t* name, REGSAM view) {
  const std::optional<Value> value = Read(root, path, name, view);
  if (!value || value->type != REG_SZ) return L"<none>";
  std::wstring text(reinterpret_cast<const wchar_t*>(value->bytes.data()), value->bytes.size() / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

DWORD ReadDword(HKEY root, const std::wstring& path, const wchar_t* name, REGSAM view) {
  const std::optional<Value> value = Read(root, path, name, view);
  if (!value || value->type != REG_DWORD || value->bytes.size() != 4) return 0xFFFFFFFF;
  return *reinterpret_cast<const DWORD*>(value->bytes.data());
}

bool KeyExists(HKEY root, const std::wstring& path, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

void CreateKey(HKEY root, const std::wstring& path, REGSAM view) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &key, nullptr), 0);
  RegCloseKey(key);
}

// Deletes parent\name with everything below it.
void DeleteTree(HKEY root, const std::wstring& parent, const std::wstring& name, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, parent.c_str(), 0, KEY_ALL_ACCESS | view, &key) != ERROR_SUCCESS) return;
  RegDeleteTreeW(key, name.c_str());
  RegCloseKey(key);
}

void SetValue(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type, const void* data,
              DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key,
                            nullptr),
            0);
  RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
}

std::unique_ptr<CustomActionData> Data(MSIHANDLE install, const GUID& family) {
  return std::unique_ptr<CustomActionData>(CustomActionData::Open(install, family));
}

const REGSAM kViews[] = {KEY_WOW64_32KEY, KEY_WOW64_64KEY};

class ShellExtensionTest : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  static void Clean() {
    for (REGSAM view : kViews) {
      DeleteTree(HKEY_CLASSES_ROOT, L"CLSID", L"{7FD02A56-EC7F-40A5-B5EC-EBF05C35EFDD}", view);
      DeleteTree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace",
                 L"{7FD02A56-EC7F-40A5-B5EC-EBF05C35EFDD}", view);
      for (const wchar_t* clsid : kNubrettClasses) DeleteTree(HKEY_CLASSES_ROOT, L"CLSID", clsid, view);
      DeleteTree(HKEY_CLASSES_ROOT, L"AppID", L"{C4E69DB9-E094-483e-B922-E7ADE65FB497}", view);
    }
  }
};

TEST_F(ShellExtensionTest, TheDiskZoneFolderIsRegisteredPerViewAndRemovedFromBoth) {
  Session session(Package(), Store());
  ASSERT_EQ(TesslornComponentPrepn(session.handle()), 0u);
  std::wstring path32, path64;
  ASSERT_TRUE(Data(session.handle(), kDiskZoneFamily)->GetProperty(kDiskZonePathProperty, path32));
  ASSERT_TRUE(Data(session.handle(), kDiskZoneFamily)->GetProperty(kDiskZone64PathProperty, path64));
  EXPECT_NE(path32.find(L"dirlink-imager\\TESSLORNShellExtension.dll"), std::wstring::npos) << path32;
  EXPECT_NE(path64.find(L"dirlink-imager\\TESSLORNShellExtension64.dll"), std::wstring::npos) << path64;

  ASSERT_EQ(TesslornComponentInstall(session.handle()), 0u);
  EXPECT_TRUE(session.TakeLines().empty());
  const std::wstring base = kDiskZoneClassKey;
  for (const auto& [view, path] : {std::pair{KEY_WOW64_32KEY, path32}, std::pair{KEY_WOW64_64KEY, path64}}) {
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, base, nullptr, view), L"Disk Zone");
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, base + L"\\InprocServer32", nullptr, view), path);
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, base + L"\\DefaultIcon", nullptr, view), path + L",-201");
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, base + L"\\InprocServer32", L"ThreadingModel", view), L"Apartment");
    EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, base + L"\\ShellFolder", L"Attributes", view), 0x28000000u);
  }
  // The 32-bit view's class is stored where 64-bit programs see it as redirected.
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Wow6432Node\\" + base + L"\\InprocServer32", nullptr,
                     KEY_WOW64_64KEY),
            path32);

  for (REGSAM view : kViews) CreateKey(HKEY_LOCAL_MACHINE, kDiskZoneNamespaceKey, view);
  EXPECT_EQ(TesslornComponentUninstall(session.handle()), 0u);
  for (REGSAM view : kViews) {
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, base, view));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kDiskZoneNamespaceKey, view));
  }
  EXPECT_EQ(TesslornComponentUninstall(session.handle()), 0u);  // nothing left to remove
}

TEST_F(ShellExtensionTest, TheDiskZoneInstallWritesNothingWithOnlyOnePath) {
  Session session(Package(), Store());
  ASSERT_EQ(TesslornComponentPrepn(session.handle()), 0u);
  Data(session.handle(), kDiskZoneFamily)->RemoveProperty(kDiskZone64PathProperty);
  EXPECT_EQ(TesslornComponentInstall(session.handle()), 1603u);
  for (REGSAM view : kViews) EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kDiskZoneClassKey, view));
}

std::wstring ClassKey(const wchar_t* clsid) {
  return std::wstring(L"CLSID\\") + clsid;
}

TEST_F(ShellExtensionTest, TheImagingClassesAreRegisteredAndRemovedWithTheirResults) {
  Session session(Package(), Store());
  ASSERT_EQ(NubrettPrepn(session.handle()), 0u);
  std::wstring path;
  ASSERT_TRUE(Data(session.handle(), kNubrettFamily)->GetProperty(kNubrettPathProperty, path));
  EXPECT_NE(path.find(L"dirlink-imager\\nubrett64.dll"), std::wstring::npos) << path;
  ASSERT_EQ(NubrettInstall(session.handle()), 0u);
  for (const wchar_t* clsid : kNubrettClasses) {
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, ClassKey(clsid) + L"\\InProcServer32", nullptr, KEY_WOW64_64KEY), path);
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, ClassKey(clsid) + L"\\InProcServer32", L"ThreadingModel", KEY_WOW64_64KEY),
              L"Apartment");
  }
  const std::wstring folder = ClassKey(kNubrettFolderClass);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, folder + L"\\Implemented Categories\\" + kNubrettCategory, KEY_WOW64_64KEY));
  EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, folder + L"\\ShellFolder", L"Attributes", KEY_WOW64_64KEY), 0xA0000000u);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kNubrettAppIdKey, KEY_WOW64_64KEY));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, folder, KEY_WOW64_32KEY));  // the 64-bit view only
  session.TakeLines();

  for (int code : {0, 2}) {  // then nothing is left: every deletion answers "not found"
    EXPECT_EQ(NubrettUninstall(session.handle()), 0u);
    const std::string result = " - " + std::to_string(code) + ".";
    const std::vector<std::string> expected = {"TAVRIX:NubrettUninstall: Execution started.",
                                               "TAVRIX:NubrettUninstall: COM-Server key deleted" + result,
                                               "TAVRIX:NubrettUninstall: CLSID key deleted" + result,
                                               "TAVRIX:NubrettUninstall: COM-Server key deleted" + result,
                                               "TAVRIX:NubrettUninstall: CLSID key deleted" + result,
                                               "TAVRIX:NubrettUninstall: COM-Server key deleted" + result,
                                               "TAVRIX:NubrettUninstall: CLSID key deleted" + result,
                                               "TAVRIX:NubrettUninstall: AppID key deleted" + result,
                                               "TAVRIX:NubrettUninstall: Execution completed."};
    EXPECT_EQ(session.TakeLines(), expected);
  }
  for (const wchar_t* clsid : kNubrettClasses) EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(clsid), KEY_WOW64_64KEY));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kNubrettAppIdKey, KEY_WOW64_64KEY));
}

int g_narrow_writes = 0;

TEST_F(ShellExtensionTest, AFailingModelStopsTheImagingInstallAndKeepsWhatWasWritten) {
  Session session(Package(), Store());
  ASSERT_EQ(NubrettPrepn(session.handle()), 0u);
  g_narrow_writes = 0;
  native_testing::Override refuse(
      detail::g_narrow_registry_calls.set_value,
      [](HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) -> LONG WINAPI {
        if (++g_narrow_writes == 2) return ERROR_ACCESS_DENIED;
        return RegSetValueExA(key, name, reserved, type, data, size);
      });
  EXPECT_EQ(NubrettInstall(session.handle()), 1603u);
  EXPECT_EQ(session.TakeLines(),
            std::vector<std::string>{"TAVRIX:NubrettInstall: Failed to set model for the COM-Server."});
  const std::wstring first = ClassKey(kNubrettClasses[0]) + L"\\InProcServer32";
  const std::wstring second = ClassKey(kNubrettClasses[1]) + L"\\InProcServer32";
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, first, L"ThreadingModel", KEY_WOW64_64KEY), L"Apartment");
  EXPECT_NE(ReadText(HKEY_CLASSES_ROOT, second, nullptr, KEY_WOW64_64KEY), L"<none>");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, second, L"ThreadingModel", KEY_WOW64_64KEY), L"<none>");
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(kNubrettClasses[2]), KEY_WOW64_64KEY));

  Data(session.handle(), kNubrettFamily)->RemoveProperty(kNubrettPathProperty);
  EXPECT_EQ(NubrettInstall(session.handle()), 1603u);
  EXPECT_TRUE(session.TakeLines().empty());
}

// The server service's parameters key as the test found it, put back afterwards.
class IrpStackSizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_existed_ = KeyExists(HKEY_LOCAL_MACHINE, kLanmanServerParameters, KEY_WOW64_64KEY);
    saved_ = Read(HKEY_LOCAL_MACHINE, kLanmanServerParameters, kIrpStackSizeValue, KEY_WOW64_64KEY);
  }
  void TearDown() override {
    if (!key_existed_) {
      DeleteTree(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\LanmanServer", L"Parameters",
                 KEY_WOW64_64KEY);
    } else if (saved_) {
      SetValue(HKEY_LOCAL_MACHINE, kLanmanServerParameters, kIrpStackSizeValue, saved_->type, saved_->bytes.data(),
               static_cast<DWORD>(saved_->bytes.size()));
    } else {
      RemoveValue();
    }
  }
  static void RemoveValue() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLanmanServerParameters, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key))
      return;
    RegDeleteValueW(key, kIrpStackSizeValue);
    RegCloseKey(key);
  }
  bool key_existed_ = false;
  std::optional<Value> saved_;
};

TEST_F(IrpStackSizeTest, TheValueIsRaisedTo30WithARebootAndNeverLowered) {
  enum Setup { kNumber, kNoValue, kNoKey };
  const struct {
    Setup setup;
    DWORD before;
    DWORD after;
    bool reboot;
  } cases[] = {{kNumber, 29, 30, true},  {kNumber, 30, 30, false}, {kNumber, 50, 50, false},
               {kNoValue, 0, 30, true},  {kNoKey, 0, 30, true},    {kNumber, 0, 30, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.setup << " " << c.before);
    if (c.setup == kNoKey) {
      if (key_existed_) continue;  // the key of a machine that has one is not removed
      DeleteTree(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\LanmanServer", L"Parameters",
                 KEY_WOW64_64KEY);
    } else if (c.setup == kNoValue) {
      CreateKey(HKEY_LOCAL_MACHINE, kLanmanServerParameters, KEY_WOW64_64KEY);
      RemoveValue();
    } else {
      SetValue(HKEY_LOCAL_MACHINE, kLanmanServerParameters, kIrpStackSizeValue, REG_DWORD, &c.before, 4);
    }
    Session session(Package(), Store());
    msi_api::reboot(session.handle(), false);
    EXPECT_EQ(ChangeIRPStackSize(session.handle()), 0u);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kLanmanServerParameters, kIrpStackSizeValue, KEY_WOW64_64KEY), c.after);
    const std::vector<std::string> lines = session.TakeLines();
    EXPECT_EQ(HasLine(lines, "ChangeIRPStackSize: successfully completed. Reboot required."), c.reboot);
    EXPECT_EQ(msi_api::reboot(session.handle()), c.reboot);
    msi_api::reboot(session.handle(), false);
  }
}

TEST_F(IrpStackSizeTest, AValueOfAnotherTypeIsReportedAndLeftAlone) {
  const wchar_t text[] = L"40";
  SetValue(HKEY_LOCAL_MACHINE, kLanmanServerParameters, kIrpStackSizeValue, REG_SZ, text, sizeof text);
  Session session(Package(), Store());
  inst_supp_test::PrepareCommonBranch(session.handle());
  msi_api::reboot(session.handle(), false);
  EXPECT_EQ(ChangeIRPStackSize(session.handle()), 0u);
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kLanmanServerParameters, kIrpStackSizeValue, KEY_WOW64_64KEY), L"40");
  const std::vector<std::string> lines = session.TakeLines();
  EXPECT_TRUE(HasLine(lines, "Failed to get value of SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Parameters - "
                             "IRPStackSize, error occured: The specified registry value type is mismatched."));
  EXPECT_TRUE(HasLine(lines, "ChangeIRPStackSize: failed. Error: Failed to get the current value of IRPStackSize."));
  EXPECT_TRUE(HasLine(lines, "ChangeIRPStackSize: sending error to the installer."));
  // The report carries the whole chain.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("TAVRIX:Error 0x", 0) == 0 && line.find("IRPStackSize.") != line.npos &&
           line.find("| error 0x") != line.npos && line.find("mismatched") != line.npos;
  })) << testing::PrintToString(lines);
  EXPECT_FALSE(msi_api::reboot(session.handle()));
}

// The maker's marker and what the upgrade program's runs leave in the temporary folder.
class UpgradeProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const DWORD one = 1;
    SetValue(HKEY_LOCAL_MACHINE, kTesslornMarkerKey, kTesslornMarkerValue, REG_DWORD, &one, sizeof one);
    pending_ = Read(HKEY_LOCAL_MACHINE, kPendingKey, kPendingValue, KEY_WOW64_64KEY);
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"TESSLORN_TEST_RUN_MS", nullptr);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPendingKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) == 0) {
      if (pending_)
        RegSetValueExW(key, kPendingValue, 0, pending_->type, pending_->bytes.data(),
                       static_cast<DWORD>(pending_->bytes.size()));
      else
        RegDeleteValueW(key, kPendingValue);
      RegCloseKey(key);
    }
  }
  static bool MarkerExists() {
    return Read(HKEY_LOCAL_MACHINE, kTesslornMarkerKey, kTesslornMarkerValue, KEY_WOW64_64KEY).has_value();
  }
  // The run folders left in the temporary folder.
  static std::vector<std::wstring> RunFolders() {
    wchar_t temp[MAX_PATH] = {0};
    GetTempPathW(MAX_PATH, temp);
    std::vector<std::wstring> folders;
    WIN32_FIND_DATAW found{};
    const HANDLE find = FindFirstFileW((std::wstring(temp) + L"tesslorn-*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return folders;
    do folders.push_back(std::wstring(temp) + found.cFileName);
    while (FindNextFileW(find, &found));
    FindClose(find);
    return folders;
  }
  static constexpr wchar_t kPendingKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
  static constexpr wchar_t kPendingValue[] = L"PendingFileRenameOperations";
  std::optional<Value> pending_;
};

TEST_F(UpgradeProgramTest, TheExitCodeIsLoggedAndTheMarkerDeleted) {
  Session session(Package(), Store());
  EXPECT_EQ(MsiDeleteTesslorn(session.handle()), 0u);
  EXPECT_EQ(session.TakeLines(), std::vector<std::string>{"TAVRIX:Update completed with code = 5"});
  EXPECT_FALSE(MarkerExists());
  EXPECT_TRUE(RunFolders().empty());
}

TEST_F(UpgradeProgramTest, AProgramStillRunningIsLeftAndItsFileGoesAtRestart) {
  SetEnvironmentVariableW(L"TESSLORN_TEST_RUN_MS", L"3000");
  native_testing::Override wait(detail::g_upgrade_wait, DWORD{300});
  Session session(Package(), Store());
  EXPECT_EQ(MsiDeleteTesslorn(session.handle()), 0u);
  EXPECT_EQ(session.TakeLines(), std::vector<std::string>{"TAVRIX:Update completed with code = 258"});
  EXPECT_FALSE(MarkerExists());
  // The program's file is gone, or (where a running program's file cannot be deleted) listed for the restart.
  const std::optional<Value> pending = Read(HKEY_LOCAL_MACHINE, kPendingKey, kPendingValue, KEY_WOW64_64KEY);
  const std::wstring listed = pending ? std::wstring(reinterpret_cast<const wchar_t*>(pending->bytes.data()),
                                                     pending->bytes.size() / sizeof(wchar_t))
                                      : std::wstring();
  for (const std::wstring& folder : RunFolders()) {
    const std::wstring program = folder + L"\\tesslorn_upgrade.exe";
    if (GetFileAttributesW(program.c_str()) != INVALID_FILE_ATTRIBUTES)
      EXPECT_NE(listed.find(L"tesslorn_upgrade.exe"), std::wstring::npos);
  }
  Sleep(3500);  // the program ends; what it left goes
  for (const std::wstring& folder : RunFolders()) {
    DeleteFileW((folder + L"\\tesslorn_upgrade.exe").c_str());
    RemoveDirectoryW(folder.c_str());
  }
}

TEST_F(UpgradeProgramTest, AMissingProgramNameIsLoggedAndTheMarkerStillGoes) {
  native_testing::Override name(detail::g_upgrade_name_resource, "missing_upgrade_name");
  for (int run = 0; run < 2; ++run) {  // the second run finds no marker: nothing to report
    Session session(Package(), Store());
    EXPECT_EQ(MsiDeleteTesslorn(session.handle()), 0u);
    EXPECT_EQ(session.TakeLines(), (std::vector<std::string>{"TAVRIX:Unable to extract tesslorn_upgrade_name",
                                                             "TAVRIX:Update completed with code = 1603"}));
    EXPECT_FALSE(MarkerExists());
  }
  EXPECT_TRUE(RunFolders().empty());
}

}  // namespace
