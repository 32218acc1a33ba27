// The wizard page with a title header, a content area for the derived page's controls, an optional issue row
// and a navigation bar of right-aligned buttons, with the operations the wizard uses on those buttons.
//
//   AddButton(129, L"Back", NavigationWizardPage::kSecondaryButton);
//   AddButton(140, L"Done", NavigationWizardPage::kPrimaryButton);
//   BuildHeader(L"Completed");
//   new WTLWidgets::Label(GetContentArea(), L"...");
//   BuildNavigationBar();
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dezudororo/installer/applications/common/ui/decorations.h"
#include "dezudororo/installer/applications/common/ui/wizard_page.h"

namespace HalbrinInstaller {

class IssuePanel;

inline constexpr std::int32_t kBackCommand = 129;
inline constexpr Gdiplus::ARGB kPageRule = 0xFFB3C4DE;
inline constexpr Gdiplus::ARGB kPageContent = 0xFFF4F6F7;
inline constexpr Gdiplus::ARGB kPageTitle = 0xFF2D3138;

class NavigationWizardPage : public WizardPage {
 public:
  enum ButtonKind : int { kPrimaryButton = 0, kSecondaryButton = 1 };

  explicit NavigationWizardPage(WTLWidgets::Object* parent);

  // Records a button; before BuildNavigationBar.
  void AddButton(std::int32_t command_id, const std::wstring& label, int kind);
  void BuildHeader(const std::wstring& title);
  void BuildIssuePanel(bool warning, const std::wstring& text);
  void BuildNavigationBar();

  void EnableButtons(bool enabled);
  virtual void EnableBack(bool enabled);
  // The first button with the identifier; nothing when there is none.
  void EnableButton(std::int32_t command_id, bool enabled);
  void SetButtonText(std::int32_t command_id, const std::wstring& label);
  void ShowButton(std::int32_t command_id, bool shown);
  // Header, navigation bar and issue row together.
  int GetChromeHeight() const;

  void SetBackEnabled(bool enabled) override;
  void Show() override;
  // When shown: the content area gets the page height less the chrome, then the page is laid out.
  void Arrange() override;

  WTLWidgets::ObjectVerticalPacker* GetContentArea() const { return content_; }
  WTLWidgets::ObjectHorizontalPacker* GetNavigationBar() const { return navigation_; }
  WTLWidgets::Object* GetFiller() const { return filler_; }
  WTLWidgets::Label* GetTitleLabel() const { return title_; }
  WindowButtons* GetWindowButtons() const { return window_buttons_; }
  IssuePanel* GetIssuePanel() const { return issue_panel_; }
  int GetHeaderHeight() const { return header_height_; }
  int GetNavigationHeight() const { return navigation_height_; }
  // The first button with the identifier, or null.
  WTLWidgets::ColorButton* GetButton(std::int32_t command_id) const;

 private:
  struct ButtonRecord {
    std::int32_t command_id;
    std::wstring label;
    int kind;
    WTLWidgets::ColorButton* button = nullptr;
    WTLWidgets::Object* spacer = nullptr;
  };

  ButtonRecord* FindRecord(std::int32_t command_id);
  void AddRule();
  void RecomputeFiller();

  WTLWidgets::ObjectVerticalPacker* content_ = nullptr;
  int header_height_ = 0;
  WindowButtons* window_buttons_ = nullptr;
  int navigation_height_ = 0;
  WTLWidgets::ObjectHorizontalPacker* navigation_ = nullptr;
  WTLWidgets::Object* filler_ = nullptr;
  IssuePanel* issue_panel_ = nullptr;
  std::vector<ButtonRecord> buttons_;
  WTLWidgets::Label* title_ = nullptr;
};

}  // namespace HalbrinInstaller
