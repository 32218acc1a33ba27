// The test custom-action DLL: framework exports whose commands succeed, nest scopes, fail or cancel; a
// forwarding export whose body throws; plain exports that write what the installer support functions give back
// as "TAVRIX:test: " lines; and entry points for the catalogue tests, which the test programs call after
// LoadLibrary. It carries fennik's catalogue and archive, with refused copies of the Russian catalogue beside
// the good one.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "common/error.h"
#include "common/messages.h"
#include "common/module_startup.h"
#include "common/resource/resource_api.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/export_guard.h"
#include "inst_supp/msi_supp/msi_api.h"

namespace {

using CustomActionFramework::Command;
using CustomActionFramework::ScopeTrace;
using CustomActionFramework::Trace;
using CustomActionFramework::TracerPtr;

class TracingCommand final : public Command {
 public:
  explicit TracingCommand(bool nested) : tracer_(CustomActionFramework::GetTracer()), nested_(nested) {}
  void Execute() override {
    if (!nested_) {
      Trace(*tracer_, L"working on ") << "item " << 7;
      return;
    }
    ScopeTrace outer(tracer_, L"Tests::Outer::Run", false);
    Trace(*tracer_, L"in the outer scope");
    {
      ScopeTrace inner(tracer_, L"Inner", true);
      Trace(*tracer_, L"in the inner scope");
    }
    Trace(*tracer_, L"back in the outer scope");
  }

 private:
  TracerPtr tracer_;
  bool nested_;
};

// Throws what it was made with.
class FailingCommand final : public Command {
 public:
  explicit FailingCommand(int kind) : kind_(kind) {}
  void Execute() override {
    if (kind_ == 0) {
      throw CustomActionFramework::MakeFrameworkError(COMMON_ERROR_SITE,
                                                      CustomActionFramework::kUserCancelledErrorCode);
    }
    if (kind_ == 1) {
      Common::Error error = CustomActionFramework::MakeFrameworkError(
          COMMON_ERROR_SITE, CustomActionFramework::kGetPropertyErrorCode, L"TEST_PROPERTY");
      Common::Error::SetCause(error, CustomActionFramework::MakeFrameworkError(
                                         COMMON_ERROR_SITE, CustomActionFramework::kUserCancelledErrorCode));
      throw error;
    }
    throw std::runtime_error("a standard failure");
  }

 private:
  int kind_;
};

std::unique_ptr<Command> MakeSuccess() { return std::make_unique<TracingCommand>(false); }
std::unique_ptr<Command> MakeNested() { return std::make_unique<TracingCommand>(true); }
std::unique_ptr<Command> MakeNothing() { return nullptr; }
std::unique_ptr<Command> MakeCancel() { return std::make_unique<FailingCommand>(0); }
std::unique_ptr<Command> MakeCancelAsCause() { return std::make_unique<FailingCommand>(1); }
std::unique_ptr<Command> MakeStandardFailure() { return std::make_unique<FailingCommand>(2); }

void Line(MSIHANDLE install, const std::wstring& text) { msi_api::log(install, L"TAVRIX:test: " + text); }

}  // namespace

CUSTOM_ACTION_FRAMEWORK_EXPORT(TestSuccess, MakeSuccess)
CUSTOM_ACTION_FRAMEWORK_EXPORT(TestNested, MakeNested)
CUSTOM_ACTION_FRAMEWORK_EXPORT(TestNoCommand, MakeNothing)
CUSTOM_ACTION_FRAMEWORK_EXPORT(TestCancel, MakeCancel)
CUSTOM_ACTION_FRAMEWORK_EXPORT(TestCancelAsCause, MakeCancelAsCause)
CUSTOM_ACTION_FRAMEWORK_EXPORT(TestStandardFailure, MakeStandardFailure)

// A forwarding export whose body runs out of memory.
namespace {
UINT ExhaustMemory(MSIHANDLE) { throw std::bad_alloc(); }
}  // namespace
CUSTOM_ACTION_FRAMEWORK_FORWARD(TestForwardedBadAlloc, ExhaustMemory)

// The library's entry: its handle recorded at attach, nothing run when the process ends.
extern "C" BOOL WINAPI TestActionsEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return Common::Startup::ModuleEntry(module, reason, reserved);
}

// Properties and folders.
extern "C" UINT __stdcall TestProperties(MSIHANDLE install) {
  std::wstring value = L"untouched";
  const bool absent = msi_api::getprop(install, L"TEST_ABSENT_PROPERTY", value);
  Line(install, L"absent " + std::to_wstring(absent) + L" [" + value + L"]");
  const bool set = msi_api::setprop(install, L"TEST_SET_PROPERTY", L"set value");
  Line(install, L"set " + std::to_wstring(set) + L" [" + msi_api::getprop(install, L"TEST_SET_PROPERTY") + L"]");
  std::wstring folder;
  const bool found = msi_api::getfolder(install, L"INSTALLDIR", folder);
  Line(install, L"folder " + std::to_wstring(found) + L" [" + folder + L"]");
  std::wstring missing = L"untouched";
  const bool no_folder = msi_api::getfolder(install, L"NO_SUCH_DIRECTORY", missing);
  Line(install, L"no folder " + std::to_wstring(no_folder) + L" [" + missing + L"]");
  return ERROR_SUCCESS;
}

extern "C" UINT __stdcall TestInstallMode(MSIHANDLE install) {
  Line(install, L"install mode " + std::to_wstring(msi_api::get_install_mode(install)));
  return ERROR_SUCCESS;
}

// TEST_REBOOT "0": withdraw the request, "1": ask for a reboot.
extern "C" UINT __stdcall TestReboot(MSIHANDLE install) {
  msi_api::reboot(install, msi_api::getprop(install, L"TEST_REBOOT") == L"1");
  return ERROR_SUCCESS;
}

// Sends a progress and a common-data message and writes what the outer program answered.
extern "C" UINT __stdcall TestMessages(MSIHANDLE install) {
  const MSIHANDLE progress = MsiCreateRecord(4);
  MsiRecordSetInteger(progress, 1, 2);  // an increment
  MsiRecordSetInteger(progress, 2, 4711);
  const int progress_answer = MsiProcessMessage(install, INSTALLMESSAGE_PROGRESS, progress);
  MsiCloseHandle(progress);
  const MSIHANDLE common = MsiCreateRecord(3);
  MsiRecordSetInteger(common, 1, 2);  // caption
  MsiRecordSetStringW(common, 2, L"test caption");
  const int common_answer = MsiProcessMessage(install, INSTALLMESSAGE_COMMONDATA, common);
  MsiCloseHandle(common);
  Line(install, L"answers " + std::to_wstring(progress_answer) + L" " + std::to_wstring(common_answer));
  return ERROR_SUCCESS;
}

// The catalogue as this module sees it.
extern "C" const wchar_t* TestMessageText(std::uint32_t key) { return Common::GetMessageText(key); }

extern "C" BOOL TestSwitchLanguage(const char* language) { return ResourceApi::SwitchLanguage(language); }

// What an error record of this module answers: its field list, its "code" and its "$module".
extern "C" void TestErrorFields(std::uint32_t code, char* names, std::uint64_t* code_field, char* module) {
  const Common::Error error = CustomActionFramework::MakeFrameworkError(COMMON_ERROR_SITE, code, L"NAME");
  const Common::ErrorRecord* record = error.Record();
  lstrcpynA(names, record->kind->GetFieldNames(record), 64);
  *code_field = record->kind->GetNumberField(record, "code");
  const char* identity = record->kind->GetTextField(record, "$module");
  lstrcpynA(module, identity != nullptr ? identity : "", 64);
}

namespace {

// Creates its file when the library's static clean-up runs.
struct ExitMarker {
  ~ExitMarker() {
    if (!path.empty()) CloseHandle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  }
  std::wstring path;
} g_exit_marker;

}  // namespace

extern "C" void TestArmExitMarker(const wchar_t* path) { g_exit_marker.path = path; }
