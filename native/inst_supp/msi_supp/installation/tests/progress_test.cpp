/*
 * Pins the arithmetic of TotalProgress, which maps installer ticks and action starts onto one bar
 * from 0 to 100. The bar is cut into stages of start and span; events fill the current stage, and
 * certain events move on to the next, while each report carries the name of the latest action.
 * Outer records what comes out at the far end. The tests cover a forward and a rolled-back run,
 * the moves between stages, and the new division once related products are counted.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "inst_supp/msi_supp/installation/progress.h"

namespace DezudororoInstaller::Msi {
namespace {

struct Outer final : ProgressCallback {
  void OnStage(int stage, const std::wstring& title, int traits) override {
    stages.push_back(std::to_wstring(stage) + L" " + title + L" " + std::to_wstring(traits));
  }
  void OnProgress(unsigned percent, const std::wstring& text) override {
    reports.emplace_back(percent, text);
  }
  std::vector<std::wstring> stages;
  std::vector<std::pair<unsigned, std::wstring>> reports;
};

using Spans = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

Spans SpansOf(const TotalProgress& progress) {
  Spans spans;
  for (const auto& stage : progress.GetStages()) spans.emplace_back(stage.start, stage.span);
  return spans;
}

TEST(TotalProgress, StagesActionsAndTicks) {
  Outer outer;
  MsiInstallProgressAdapter titled(outer, L"Removing", L"Rolling back");
  TotalProgress progress(titled);
  EXPECT_EQ(outer.stages, std::vector<std::wstring>{L"3 Removing 0"});
  EXPECT_TRUE(outer.reports.empty());
  EXPECT_EQ(SpansOf(progress), (Spans{{0, 25}, {25, 4}, {29, 70}, {99, 1}}));

  // The action stage: 200 starts fill it; later ones report 25 again with their names.
  progress.ActionStart(L"INSTALL");  // at stage 0 no stage change
  // One percent takes 8 starts here (200 / 25), and the INSTALL start above counts as the first of
  // the 200.
  for (int i = 1; i < 200; ++i) progress.ActionStart(L"Action" + std::to_wstring(i));
  EXPECT_EQ(progress.GetStageIndex(), 0u);
  EXPECT_EQ(outer.reports.back(), (std::pair<unsigned, std::wstring>{25, L"Action199"}));
  progress.ActionStart(L"Later");
  EXPECT_EQ(outer.reports.back(), (std::pair<unsigned, std::wstring>{25, L"Later"}));
  EXPECT_EQ(outer.reports[outer.reports.size() - 2].first, 25u);

  // Ticks: no percentage twice unless forced.
  outer.reports.clear();
  progress.Reset(100, true);  // stage 1: still 25
  progress.Report(50);        // 25 + 2
  // Adds no ticks, so the result is 27 again and is not reported.
  progress.Report(0);
  progress.Report(50);  // 29
  EXPECT_EQ(outer.reports, (std::vector<std::pair<unsigned, std::wstring>>{{27, L"Later"}, {29, L"Later"}}));
  progress.Reset(1000, true);  // stage 2 (29, 70)
  progress.SetStep(100);
  progress.Step();       // 10 %: 29 + 7
  // Report adds to what is already there: 100 from the step plus 400 makes 500 of 1000, half of
  // the span of 70.
  progress.Report(400);  // 50 %: 29 + 35
  EXPECT_EQ(outer.reports.back().first, 64u);

  // Backward: the rollback title, 64 again at once, then down to 0.
  outer.reports.clear();
  // A backward reset jumps to the last stage and gives it the span from 0 to the percentage
  // reached. That percentage is reported at once; 250 of 1000 then leaves three quarters of 64,
  // which is 48.
  progress.Reset(1000, false);
  EXPECT_EQ(outer.stages.back(), L"4 Rolling back 0");
  EXPECT_EQ(progress.GetStageIndex(), 3u);
  EXPECT_EQ(SpansOf(progress).back(), (std::pair<std::uint32_t, std::uint32_t>{0, 64}));
  progress.Report(250);
  progress.Report(750);
  EXPECT_EQ(outer.reports,
            (std::vector<std::pair<unsigned, std::wstring>>{{64, L"Later"}, {48, L"Later"}, {0, L"Later"}}));

  // The last stage is never left.
  progress.Reset(10, true);
  progress.ActionStart(L"INSTALL");
  EXPECT_EQ(progress.GetStageIndex(), 3u);
}

TEST(TotalProgress, InstallMovesToTheNextStage) {
  Outer outer;
  TotalProgress progress(outer);
  EXPECT_EQ(outer.stages, std::vector<std::wstring>{L"3  0"});
  progress.Reset(10, true);
  EXPECT_EQ(progress.GetStageIndex(), 1u);
  progress.ActionStart(L"Other");
  EXPECT_EQ(progress.GetStageIndex(), 1u);
  // The name need not equal INSTALL: this one merely contains it and still moves the stage on.
  progress.ActionStart(L"REINSTALLMODE");
  EXPECT_EQ(progress.GetStageIndex(), 2u);
  progress.ActionStart(L"install");  // case counts
  EXPECT_EQ(progress.GetStageIndex(), 2u);
  progress.ActionStart(L"INSTALL");
  progress.ActionStart(L"INSTALL");
  EXPECT_EQ(progress.GetStageIndex(), 3u);
}

TEST(TotalProgress, ReplansForRelatedProducts) {
  const struct {
    const char* name;
    int actions_before;  // action starts before FindRelatedProducts
    int related;
    // What remains of the bar is shared equally by this product and the related ones, and each
    // share is split in the proportions 25, 4, 70 and 1, rounded down, with the rest in the last
    // stage. From 10 with one product a share is 45: 11, 1, 31 and the remaining 2.
    Spans spans;
  } cases[] = {
      {"at 10, one product",
       80,
       1,
       {{10, 11}, {21, 1}, {22, 31}, {53, 2}, {55, 11}, {66, 1}, {67, 31}, {98, 2}}},
      {"at 0, one product",
       0,
       1,
       {{0, 12}, {12, 2}, {14, 35}, {49, 1}, {50, 12}, {62, 2}, {64, 35}, {99, 1}}},
      {"at 25, two products",
       200,
       2,
       {{25, 6},
        {31, 1},
        {32, 17},
        {49, 1},
        {50, 6},
        {56, 1},
        {57, 17},
        {74, 1},
        {75, 6},
        {81, 1},
        {82, 17},
        {99, 1}}},
      {"none found", 10, 0, {{0, 25}, {25, 4}, {29, 70}, {99, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outer outer;
    TotalProgress progress(outer);
    for (int i = 0; i < c.actions_before; ++i) progress.ActionStart(L"A");
    // Counting starts with this action, each ActionData after it counts one product, and the next
    // action start triggers the new division.
    progress.ActionStart(L"FindRelatedProducts");
    for (int i = 0; i < c.related; ++i) progress.ActionData();
    progress.ActionStart(L"AppSearch");
    EXPECT_EQ(SpansOf(progress), c.spans);
    // Counted once: a later FindRelatedProducts does not divide the bar again.
    progress.ActionStart(L"FindRelatedProducts");
    progress.ActionData();
    progress.ActionStart(L"B");
    // With no product found the first time, the second search is not compared with the table.
    if (c.related != 0) {
      EXPECT_EQ(SpansOf(progress), c.spans);
    }
  }
}

}  // namespace
}  // namespace DezudororoInstaller::Msi
