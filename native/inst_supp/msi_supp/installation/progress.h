// One percentage for a whole package run from Windows Installer's progress messages: the bar is split into
// stages (one counting action starts, three following ticks), split again between the run and the related
// products it finds, and the rolling back moves it from where it stands down to 0.
//
//   Msi::MsiInstallProgressAdapter titled(page, L"Removing", L"Rolling back");
//   Msi::TotalProgress progress(titled);   // OnStage(3, "Removing", 0)
//   progress.ActionStart(L"InstallFiles");
//   progress.Reset(1000, true);
//   progress.Report(100);                  // OnProgress(..., L"InstallFiles")
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/noncopyable.h"
#include "dezudororo/installer/include/installer/progress_callback.h"

namespace DezudororoInstaller::Msi {

// The stages reported to a ProgressCallback.
inline constexpr int kStageRun = 3;
inline constexpr int kStageRollback = 4;

class ProgressHandler : Common::NonCopyable {
 public:
  virtual ~ProgressHandler() = default;
  virtual void Reset(unsigned total, bool forward) = 0;
  virtual void Report(unsigned ticks) = 0;
  virtual void SetStep(unsigned ticks) = 0;
  virtual void Step() = 0;
  virtual void ActionStart(const std::wstring& action) = 0;
  virtual void ActionData() = 0;
};

// Gives stage 3 the mode title and stage 4 the rollback title on their way to the outer callback.
class MsiInstallProgressAdapter final : public ProgressCallback {
 public:
  MsiInstallProgressAdapter(ProgressCallback& outer, std::wstring mode_title, std::wstring rollback_title);
  void OnStage(int stage, const std::wstring& title, int traits) override;
  void OnProgress(unsigned percent, const std::wstring& text) override { outer_.OnProgress(percent, text); }

 private:
  ProgressCallback& outer_;
  std::wstring mode_title_;
  std::wstring rollback_title_;
};

// Counts action starts up to the expected number (200).
class ActionProgress final : public ProgressHandler {
 public:
  explicit ActionProgress(ProgressCallback& callback) : callback_(callback) {}
  void Reset(unsigned, bool) override {}
  void Report(unsigned) override {}
  void SetStep(unsigned) override {}
  void Step() override {}
  void ActionStart(const std::wstring& action) override;
  void ActionData() override {}

 private:
  ProgressCallback& callback_;
  std::uint32_t expected_ = 200;
  std::uint32_t counted_ = 0;
};

// Ticks against the total of the last reset; backward from 100 when the installer runs backward.
class TicksProgress final : public ProgressHandler {
 public:
  explicit TicksProgress(ProgressCallback& callback) : callback_(callback) {}
  void Reset(unsigned total, bool forward) override;
  void Report(unsigned ticks) override;
  void SetStep(unsigned ticks) override { step_ = ticks; }
  void Step() override;
  void ActionStart(const std::wstring& action) override;
  void ActionData() override {}

 private:
  void Send();

  ProgressCallback& callback_;
  std::uint32_t total_ = 0;
  std::uint32_t current_ = 0;
  std::uint32_t step_ = 10;
  bool forward_ = true;
};

// The whole run's percentage, reported to outer when it changes (or once more after an action start or a
// backward reset), with the current action's name.
class TotalProgress final : public ProgressHandler, public ProgressCallback {
 public:
  // Reports OnStage(3, "", 0).
  explicit TotalProgress(ProgressCallback& outer);

  void Reset(unsigned total, bool forward) override;
  void Report(unsigned ticks) override { Current().Report(ticks); }
  void SetStep(unsigned ticks) override { Current().SetStep(ticks); }
  void Step() override { Current().Step(); }
  void ActionStart(const std::wstring& action) override;
  void ActionData() override;

  // From the stages' handlers.
  void OnStage(int, const std::wstring&, int) override {}
  void OnProgress(unsigned percent, const std::wstring& text) override;

  struct Stage {
    std::shared_ptr<ProgressHandler> handler;
    std::uint32_t start;
    std::uint32_t span;
  };
  const std::vector<Stage>& GetStages() const { return stages_; }
  std::size_t GetStageIndex() const { return stage_index_; }

 private:
  ProgressHandler& Current() { return *stages_[stage_index_].handler; }
  // The four stages of one run over [start, start + span).
  void AddStages(std::uint32_t start, std::uint32_t span);
  void Replan(std::uint32_t related);

  ProgressCallback& outer_;
  std::uint32_t last_percent_ = 0;
  std::wstring current_action_;
  bool force_report_ = false;
  bool counting_related_ = false;
  std::uint32_t related_count_ = 0;
  std::vector<Stage> stages_;
  std::size_t stage_index_ = 0;
};

}  // namespace DezudororoInstaller::Msi
