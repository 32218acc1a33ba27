// The test custom-action DLL of the informer, the cancel control and the progress objects: framework exports
// whose commands fill the common branch, report, ask and advance as the installer properties tell them, and
// trace what came back as "<name> = <value>" lines. It carries fennik's catalogue, so that its error texts follow the
// installation's language.
#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <string>

#include "common/error.h"
#include "common/module_startup.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/informer.h"
#include "inst_supp/msi_supp/custom_action_framework/progress.h"
#include "inst_supp/msi_supp/msi_api.h"

namespace {

using namespace CustomActionFramework;

std::wstring Property(const wchar_t* name) { return msi_api::getprop(CreateContextForReading()->GetHandle(), name); }

std::int32_t NumberProperty(const wchar_t* name) { return _wtoi(Property(name).c_str()); }

// The installation-wide settings written to the common branch, from the installer properties of the same
// names; an absent property leaves its setting out.
class CommonBranchCommand final : public Command {
 public:
  void Execute() override {
    const std::shared_ptr<PropertyStorageApi> common = CreateCommonBranchStorage();
    for (const wchar_t* name : {InformerImpl::kEnableSetting, InformerImpl::kLanguageSetting, kHiddenPropertiesName}) {
      const std::wstring value = Property(name);
      if (!value.empty() && !common->SetProperty(name, value)) {
        throw MakeFrameworkError(COMMON_ERROR_SITE, kSetPropertyErrorCode, name);
      }
    }
  }
};

// A two-record error: a framework error whose cause carries a Windows error.
Common::Error TwoRecordError() {
  Common::Error error = MakeFrameworkError(COMMON_ERROR_SITE, kSetPropertyErrorCode, L"TEST_TARGET");
  Common::Error cause = Common::MakeErrorWithText(COMMON_ERROR_SITE, 0x450001, "the cause");
  Common::Error::AddWindowsError(cause, ERROR_ACCESS_DENIED);
  Common::Error::SetCause(error, cause);
  return error;
}

// Each report of TEST_REPORTS in order (e error, f fatal error, m message, l a message of 3000 characters,
// u files in use, s services, a question with the flags TEST_FLAGS), tracing the last result after each; TEST_FAIL=1 then fails with a
// property error.
class InformerCommand final : public Command {
 public:
  void Execute() override {
    const std::unique_ptr<Informer> made = CreateInformer();
    Informer& informer = *made;
    const TracerPtr tracer = GetTracer();
    Trace(*tracer, L"enabled = ") << informer.IsEnabled() << L", last = " << informer.GetLastResult();
    for (const wchar_t report : Property(L"TEST_REPORTS")) {
      switch (report) {
        case L'e':
          informer.ReportError(TwoRecordError());
          break;
        case L'f':
          informer.ReportFatalError(TwoRecordError());
          break;
        case L'm':
          informer.ReportMessage(L"a notice [ProductCode]");
          break;
        case L'l':
          informer.ReportMessage(std::wstring(3000, L'x'));
          break;
        case L'u':
          informer.ReportFilesInUse(L"[locked].dll");
          break;
        case L's':
          informer.ReportRequiredServices(L"Spooler {[ProductName]}");
          break;
        case L'a':
          informer.AskUser(L"Question", L"Go on?", NumberProperty(L"TEST_FLAGS"));
          break;
      }
      Trace(*tracer, L"last = ") << informer.GetLastResult();
    }
    if (Property(L"TEST_FAIL") == L"1") throw MakeFrameworkError(COMMON_ERROR_SITE, kGetPropertyErrorCode, L"LATER");
  }
};

// TEST_CANCEL_ENABLE (0 or 1) to the cancel control, TEST_EXPECTED ticks to the initializer.
class CancelCommand final : public Command {
 public:
  void Execute() override {
    if (!Property(L"TEST_CANCEL_ENABLE").empty()) CreateCancelControl()->Enable(NumberProperty(L"TEST_CANCEL_ENABLE"));
    if (!Property(L"TEST_EXPECTED").empty()) CreateProgressInitializer()->AddExpectedTicks(NumberProperty(L"TEST_EXPECTED"));
  }
};

// A reporter of TEST_TOTAL ticks (TEST_RESTART ticks when given) updated by each comma-separated count of
// TEST_UPDATES, then released; TEST_FAIL=1 fails the command before the release.
class ProgressCommand final : public Command {
 public:
  void Execute() override {
    std::unique_ptr<ProgressReporter> reporter = CreateProgressReporter(NumberProperty(L"TEST_TOTAL"));
    if (!Property(L"TEST_RESTART").empty()) reporter->InitializeTotal(NumberProperty(L"TEST_RESTART"));
    const std::wstring updates = Property(L"TEST_UPDATES");
    for (std::size_t start = 0; start < updates.size();) {
      std::size_t end = updates.find(L',', start);
      if (end == std::wstring::npos) end = updates.size();
      reporter->Update(_wtoi(updates.substr(start, end - start).c_str()));
      start = end + 1;
    }
    Trace(*GetTracer(), L"total = ") << reporter->GetTotal();
    if (Property(L"TEST_FAIL") == L"1") throw MakeFrameworkError(COMMON_ERROR_SITE, kInternalErrorCode);
  }
};

std::unique_ptr<Command> MakeCommonBranch() { return std::make_unique<CommonBranchCommand>(); }
std::unique_ptr<Command> MakeInformer() { return std::make_unique<InformerCommand>(); }
std::unique_ptr<Command> MakeCancel() { return std::make_unique<CancelCommand>(); }
std::unique_ptr<Command> MakeProgress() { return std::make_unique<ProgressCommand>(); }

}  // namespace

CUSTOM_ACTION_FRAMEWORK_EXPORT(TestCommonBranch, MakeCommonBranch)
CUSTOM_ACTION_FRAMEWORK_EXPORT(TestInformer, MakeInformer)
CUSTOM_ACTION_FRAMEWORK_EXPORT(TestCancelControl, MakeCancel)
CUSTOM_ACTION_FRAMEWORK_EXPORT(TestProgress, MakeProgress)

extern "C" BOOL WINAPI InformerActionsEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return Common::Startup::ModuleEntry(module, reason, reserved);
}
