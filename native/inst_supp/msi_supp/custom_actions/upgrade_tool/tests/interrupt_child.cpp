// Runs ExecuteUpgradeTool over the stand-in tool (registered and scripted by the test) in a console of its
// own and sends that console a Ctrl+C once the tool's first event is logged. Exits with 0 when the run ended
// with the tool's interrupted completion (the action's interrupt frame asked it to stop), else 2 and up.
#include <windows.h>

#include <memory>

#include "dezudororo/tools/upgrade/client/tests/action_test_support.h"
#include "inst_supp/msi_supp/custom_actions/upgrade_tool/upgrade_tool_actions.h"

namespace {

class NoProgress final : public CustomActionFramework::ProgressReporter {
 public:
  void InitializeTotal(std::int32_t) override {}
  void Update(std::int32_t) override {}
  std::int32_t GetTotal() override { return 0; }
};

// Signals once a line of the tool's events arrives.
class SignallingTracer final : public CustomActionFramework::TracerImpl {
 public:
  explicit SignallingTracer(HANDLE event) : event_(event) {}
  void WriteLine(const std::wstring& line) override {
    if (line.find(L"INIT: ") != std::wstring::npos) SetEvent(event_);
  }

 private:
  HANDLE event_;
};

DWORD WINAPI Interrupt(void* event) {
  if (WaitForSingleObject(event, 30000) != WAIT_OBJECT_0) return 1;
  GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  return 0;
}

}  // namespace

int wmain() {
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, Interrupt, started, 0, nullptr);
  auto data = std::make_shared<upgrade_test::FakeCAData>();
  data->values = {{UpgradeTool::kServicesKey, L"brimwald"},
                  {UpgradeTool::kProgressTotalKey, L"0"},
                  {UpgradeTool::kPreviousVersionKey, L""}};
  int result = 2;
  try {
    UpgradeTool::ExecuteUpgradeTool(std::make_shared<SignallingTracer>(started), data, std::make_shared<NoProgress>(),
                                    "")
        .Execute();
    result = 3;
  } catch (const Common::Error& error) {
    result = Common::Error::GetCode(error) == 0x28C0003 ? 0 : 4;
  }
  WaitForSingleObject(thread, 30000);
  return result;
}
