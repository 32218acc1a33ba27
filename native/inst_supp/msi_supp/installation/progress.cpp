#include "inst_supp/msi_supp/installation/progress.h"

#include <utility>

namespace DezudororoInstaller::Msi {
namespace {

// first / second of the stage in percent, truncated; 100 from the second on.
unsigned StagePercent(std::uint32_t first, std::uint32_t second) {
  if (first >= second) return 100;
  return static_cast<unsigned>(static_cast<float>(first) / static_cast<float>(second) * 100.0f);
}

// The spans of the four stages of a run of span b.
struct Spans {
  std::uint32_t actions, first_ticks, main_ticks, last_ticks;
};

Spans SpansOf(std::uint32_t span) {
  const double x = span;
  const auto l = static_cast<std::uint32_t>(x * 0.25);
  const auto m = static_cast<std::uint32_t>(x * 0.04);
  const auto o = static_cast<std::uint32_t>(x * 0.7);
  return {l, m, o, span - o - m - l};
}

}  // namespace

MsiInstallProgressAdapter::MsiInstallProgressAdapter(ProgressCallback& outer, std::wstring mode_title,
                                                     std::wstring rollback_title)
    : outer_(outer), mode_title_(std::move(mode_title)), rollback_title_(std::move(rollback_title)) {}

void MsiInstallProgressAdapter::OnStage(int stage, const std::wstring& title, int traits) {
  if (stage == kStageRun) {
    outer_.OnStage(stage, mode_title_, traits);
  } else if (stage == kStageRollback) {
    outer_.OnStage(stage, rollback_title_, traits);
  } else {
    outer_.OnStage(stage, title, traits);
  }
}

void ActionProgress::ActionStart(const std::wstring&) {
  if (counted_ < expected_) ++counted_;
  callback_.OnProgress(StagePercent(counted_, expected_), std::wstring());
}

void TicksProgress::Send() {
  const unsigned percent = StagePercent(current_, total_);
  callback_.OnProgress(forward_ ? percent : 100 - percent, std::wstring());
}

void TicksProgress::Reset(unsigned total, bool forward) {
  total_ = total;
  current_ = 0;
  forward_ = forward;
  Send();
}

void TicksProgress::Report(unsigned ticks) {
  current_ += ticks;
  Send();
}

void TicksProgress::Step() {
  current_ += step_;
  Send();
}

void TicksProgress::ActionStart(const std::wstring&) {
  Send();
}

TotalProgress::TotalProgress(ProgressCallback& outer) : outer_(outer) {
  AddStages(0, 100);
  outer_.OnStage(kStageRun, std::wstring(), 0);
}

void TotalProgress::AddStages(std::uint32_t start, std::uint32_t span) {
  const Spans spans = SpansOf(span);
  stages_.push_back({std::make_shared<ActionProgress>(*this), start, spans.actions});
  stages_.push_back({std::make_shared<TicksProgress>(*this), start + spans.actions, spans.first_ticks});
  stages_.push_back(
      {std::make_shared<TicksProgress>(*this), start + spans.actions + spans.first_ticks, spans.main_ticks});
  stages_.push_back({std::make_shared<TicksProgress>(*this),
                     start + spans.actions + spans.first_ticks + spans.main_ticks, spans.last_ticks});
}

void TotalProgress::OnProgress(unsigned percent, const std::wstring&) {
  const Stage& stage = stages_[stage_index_];
  const std::uint32_t overall = percent * stage.span / 100 + stage.start;
  if (overall == last_percent_ && !force_report_) return;
  last_percent_ = overall;
  force_report_ = false;
  outer_.OnProgress(overall, current_action_);
}

void TotalProgress::Reset(unsigned total, bool forward) {
  if (stage_index_ + 1 < stages_.size()) ++stage_index_;
  if (!forward) {
    stages_[stage_index_].start = 0;
    stages_[stage_index_].span = last_percent_;
    outer_.OnStage(kStageRollback, std::wstring(), 0);
  }
  Current().Reset(total, forward);
  if (!forward) {
    force_report_ = true;
    Current().ActionStart(current_action_);
  }
}

void TotalProgress::ActionStart(const std::wstring& action) {
  if (stage_index_ != 0 && action.find(L"INSTALL") != std::wstring::npos &&
      stage_index_ + 1 < stages_.size()) {
    ++stage_index_;
  }
  if (counting_related_) {
    counting_related_ = false;
    Replan(related_count_);
  }
  if (related_count_ == 0 && action.find(L"FindRelatedProducts") != std::wstring::npos)
    counting_related_ = true;
  current_action_ = action;
  force_report_ = true;
  Current().ActionStart(action);
}

void TotalProgress::ActionData() {
  if (counting_related_) ++related_count_;
}

void TotalProgress::Replan(std::uint32_t related) {
  if (related == 0) return;
  const std::uint32_t start = last_percent_;
  const std::uint32_t span = (100 - start) / (related + 1);
  const Spans spans = SpansOf(span);
  const std::uint32_t starts[] = {start, start + spans.actions, start + spans.actions + spans.first_ticks,
                                  start + spans.actions + spans.first_ticks + spans.main_ticks};
  const std::uint32_t widths[] = {spans.actions, spans.first_ticks, spans.main_ticks, spans.last_ticks};
  for (std::size_t i = 0; i < 4 && i < stages_.size(); ++i) {
    stages_[i].start = starts[i];
    stages_[i].span = widths[i];
  }
  for (std::uint32_t i = 0; i < related; ++i) AddStages(stages_.back().start + stages_.back().span, span);
}

}  // namespace DezudororoInstaller::Msi
