// The wizard tests' wizard: fixed texts, a start that shows the preparing page and then runs the test's step
// from the modal loop, and counters of the calls the tests look for.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dezudororo/installer/applications/common/ui/wizard_base.h"

namespace widget_test {

class TestWizard : public HalbrinInstaller::WizardBase {
 public:
  TestWizard() : WizardBase(std::make_shared<HalbrinInstaller::InstallerPreset>()) {}
  std::wstring GetCanceledText() override { return L"Canceled."; }
  std::wstring GetFailedText() override { return L"Failed."; }
  std::wstring GetCancelQuestion() override { return L"Cancel the removal?"; }
  // Shows the preparing page, then runs the test's step once the modal loop runs. A step left by a failed
  // ASSERT closes the wizard, so the test fails instead of waiting in the modal loop for ever.
  void Start() override {
    ++starts;
    ShowPage(GetPreparingPage());
    if (step)
      PostClosure([this] {
        step(*this);
        if (::testing::Test::HasFatalFailure()) Close(0);
      });
  }
  void ShowStartPage() override {}
  void OnPreparedStage1() override { ++stage1; }
  void UpdateTexts() override {
    ++rebuilds;
    WizardBase::UpdateTexts();
  }
  // Records the commands the frame leaves to a derived wizard.
  bool OnCommand(std::uint32_t id, int flag) override {
    if (WizardBase::OnCommand(id, flag)) return true;
    commands.push_back(id);
    return true;
  }

  std::function<void(TestWizard&)> step;
  int starts = 0;
  int stage1 = 0;
  int rebuilds = 0;
  std::vector<std::uint32_t> commands;
};

// Runs the thread's messages until the condition holds or the bound is up; whether it holds. The
// conditions the tests give change as the page handles a message (a finished check posts one), so the
// loop sleeps until a message arrives, looking at the condition again at least every 50 ms. The bound is
// generous: a check hashes the password in the program and again in the peer, slow on a loaded machine.
inline bool PumpUntil(const std::function<bool()>& condition, DWORD milliseconds = 120000) {
  const ULONGLONG until = GetTickCount64() + milliseconds;
  while (!condition()) {
    const ULONGLONG now = GetTickCount64();
    if (now > until) return false;
    MSG message;
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    } else {
      const DWORD wait = static_cast<DWORD>(until - now < 50 ? until - now : 50);
      MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
  }
  return true;
}

}  // namespace widget_test
