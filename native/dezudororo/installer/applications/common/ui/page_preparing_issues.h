// The page that lists what the preparation checks found, one row with a warning picture per issue, under
// "Important notes", with Back, the start button and "GENERATE .MST".
#pragma once

#include <cstdint>
#include <vector>

#include "dezudororo/installer/applications/common/ui/navigation_wizard_page.h"
#include "dezudororo/installer/domain/installer/inspection.h"

namespace HalbrinInstaller {

inline constexpr std::int32_t kStartCommand = 19;
inline constexpr std::int32_t kGenerateMstCommand = 7;

class PagePreparingIssues : public NavigationWizardPage {
 public:
  explicit PagePreparingIssues(WTLWidgets::Object* parent);

  void SetUpgradeMode(bool upgrade);
  void SetStartEnabled(bool enabled);
  void SetBackVisible(bool visible);
  void SetGenerateMstVisible(bool visible);
  // Replaces the rows of the list.
  void SetIssues(const std::vector<DezudororoInstaller::Message>& issues);
  // The list takes the page's height less the chrome.
  void Show() override;

  SolidBarScrollArea* GetListArea() const { return list_area_; }
  WTLWidgets::ObjectVerticalPacker* GetIssueList() const { return issue_list_; }

 private:
  SolidBarScrollArea* list_area_ = nullptr;
  WTLWidgets::ObjectVerticalPacker* issue_list_ = nullptr;
};

}  // namespace HalbrinInstaller
