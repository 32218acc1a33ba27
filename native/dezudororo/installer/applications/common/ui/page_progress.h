// The wizard's two waiting pages: the preparing page (a spinner and a fixed text) and the progress page (a
// thin bar with a status line, fed by an operation's progress callback, with a simulated advance for stages
// that report no percentages, and a "Cancel" link that follows whether the run can be cancelled).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/joining_thread.h"
#include "common/sync.h"
#include "dezudororo/installer/applications/common/ui/decorations.h"
#include "dezudororo/installer/applications/common/ui/wizard_page.h"
#include "dezudororo/installer/include/installer/progress_callback.h"

namespace HalbrinInstaller {

class InfiniteProgress;

// The command of the progress page's "Cancel" link: the wizard's close or cancel request.
inline constexpr std::uint32_t kCancelLinkCommand = 14;
inline constexpr Gdiplus::ARGB kProgressFilled = 0xFF9BC225;
inline constexpr Gdiplus::ARGB kProgressEmpty = 0xFFD4DADE;

class PageInfiniteProgress : public WizardPage {
 public:
  PageInfiniteProgress(WTLWidgets::Object* parent, const std::wstring& text);
  bool IsSkippedOnBack() const override;

  InfiniteProgress* GetSpinner() const { return spinner_; }
  WindowButtons* GetWindowButtons() const { return window_buttons_; }

 private:
  InfiniteProgress* spinner_ = nullptr;
  WindowButtons* window_buttons_ = nullptr;
};

class PageProgress : public WizardPage, public DezudororoInstaller::ProgressCallback {
 public:
  // Stage traits: the stage reports no percentages of its own.
  static constexpr int kSimulatedTraits = 1;
  static constexpr int kThirdPartyStage = 2;

  explicit PageProgress(WTLWidgets::Object* parent);
  // Stops a running simulation first.
  ~PageProgress() override;

  bool IsSkippedOnBack() const override;

  // From any thread; the widgets change on the window thread.
  void OnStage(int stage, const std::wstring& title, int traits) override;
  void OnProgress(unsigned percent, const std::wstring& text) override;
  // The close button and the "Cancel" link follow the flag (from any thread; applied on the window thread).
  void SetCancellable(bool cancellable);

  WTLWidgets::Object* GetFilledBar() const { return filled_; }
  WTLWidgets::Object* GetEmptyBar() const { return empty_; }
  WTLWidgets::Object* GetStatus() const { return status_; }
  WTLWidgets::Label* GetNotice() const { return notice_; }
  WTLWidgets::Button* GetCancelLink() const { return cancel_; }
  WindowButtons* GetWindowButtons() const { return window_buttons_; }

 private:
  static DWORD SimulationLoop(void* page);
  void StartSimulation();
  void StopSimulation();
  void Apply(unsigned shown, const std::wstring& status);

  WindowButtons* window_buttons_ = nullptr;
  WTLWidgets::ObjectHorizontalPacker* bar_ = nullptr;
  WTLWidgets::Object* filled_ = nullptr;
  WTLWidgets::Object* empty_ = nullptr;
  WTLWidgets::Object* status_ = nullptr;
  WTLWidgets::Label* notice_ = nullptr;
  WTLWidgets::Button* cancel_ = nullptr;

  std::mutex stage_lock_;
  int stage_ = 0;
  std::wstring title_;
  int traits_ = 0;
  Common::Event stop_{false, false};
  std::unique_ptr<Common::JoiningThread> simulation_;
  // Closures posted to the window thread run only while the page lives.
  std::shared_ptr<PageProgress*> alive_;
};

namespace detail {
// The simulation's wait on its stop event (true when signalled); tests replace it with a clock of their own.
struct SimulationCalls {
  bool (*wait)(Common::Event& stop, DWORD milliseconds);
};
extern SimulationCalls g_simulation_calls;
}  // namespace detail

}  // namespace HalbrinInstaller
