/*
 * Builds a wizard page from a header, a content area, an optional issue panel and a bar of
 * navigation buttons. AddButton only records a button and BuildNavigationBar creates it, so the
 * records must come first. A changed caption or visibility ends in a new width for the filler that
 * holds the buttons to the right. The heights of header and bar are stored while building, and
 * Arrange gives the content what they leave.
 */
#include "dezudororo/installer/applications/common/ui/navigation_wizard_page.h"

#include <algorithm>

#include "dezudororo/installer/applications/common/ui/text_measure.h"
#include "dezudororo/installer/applications/common/ui/uninstaller/interaction_dialog.h"
#include "dezudororo/installer/applications/common/ui/wtl_utils.h"

namespace HalbrinInstaller {

using WTLUtils::ScaleX;
using WTLUtils::ScaleY;
using WTLWidgets::Object;

namespace {

constexpr int kPageWidth = 512;
constexpr int kSide = 32;
constexpr float kTitlePoints = 16;
constexpr float kButtonPoints = 10;
// The least width of a navigation button; the toolkit widens it to its caption.
constexpr int kButtonMinWidth = 96;

template <typename T>
T* Shown(T* object) {
  object->Show();
  return object;
}

}  // namespace

NavigationWizardPage::NavigationWizardPage(Object* parent) : WizardPage(parent) {
  PrependTypeName(L"::NavigationWizardPage");
}

void NavigationWizardPage::AddButton(std::int32_t command_id, const std::wstring& label, int kind) {
  buttons_.push_back(ButtonRecord{command_id, label, kind});
}

void NavigationWizardPage::AddRule() {
  // The thickness is scaled with ScaleX, and the stored header and bar heights add the same
  // ScaleX(2), so the sums agree.
  Object* rule = MakeBox(this, ScaleX(kPageWidth), ScaleX(2), kPageRule);
  rule->SetFixedSize(ScaleX(kPageWidth), ScaleX(2));
  rule->Show();
}

void NavigationWizardPage::BuildHeader(const std::wstring& title) {
  const int title_width = ScaleX(kPageWidth - 2 * kSide);
  // The label does not exist yet, so the title is measured with a font of the same family and
  // size.
  const int measured = WTLWidgets::MeasureTextHeight(*WTLWidgets::MakeFont(Styles().light_font, kTitlePoints),
                                                     title, title_width);
  // Unscaled, a title 30 high gives 30 + 16 = 46 and is raised to 64, while a wrapped one of 70
  // gives 86.
  const int height = std::max(measured + 2 * ScaleY(8), ScaleY(64));

  auto* header = new WTLWidgets::ObjectHorizontalPacker(this);
  header->SetWidth(ScaleX(kPageWidth));
  header->SetFixedSize(ScaleX(kPageWidth), height);
  title_ = new WTLWidgets::Label(header, title);
  title_->SetWidth(title_width);
  title_->SetFixedSize(title_width, height);
  title_->SetFontFamily(Styles().light_font);
  title_->SetFontSize(kTitlePoints);
  title_->SetTextColor(kPageTitle);
  title_->SetTextAlignment(0);
  title_->SetInsets(ScaleX(16), ScaleX(8), 0, ScaleY(8));
  title_->UpdateFont();
  title_->Show();
  auto* corner = new WTLWidgets::ObjectVerticalPacker(header);
  // Title and corner fill the page's width: 448 + 64 = 512 before scaling.
  corner->SetWidth(ScaleX(2 * kSide));
  corner->SetFixedSize(ScaleX(2 * kSide), height);
  window_buttons_ = new WindowButtons(corner);
  Shown(new Object(corner))->SetStretch(WTLWidgets::StretchVertical);
  corner->Show();
  header->Show();

  AddRule();
  // The title's height is fixed, so the label answers that height without measuring: 64 plus the
  // rule's 2 makes 66 unscaled.
  header_height_ = title_->GetLayoutHeight(title_width) + ScaleX(2);

  content_ = new WTLWidgets::ObjectVerticalPacker(this);
  content_->SetBackgroundColor(kPageContent);
  content_->SetWidth(ScaleX(kPageWidth));
  content_->SetFixedWidth(ScaleX(kPageWidth));
  content_->Show();
}

void NavigationWizardPage::BuildIssuePanel(bool warning, const std::wstring& text) {
  AddRule();
  issue_panel_ = Shown(new IssuePanel(this, text, warning, ScaleX(kPageWidth)));
}

void NavigationWizardPage::BuildNavigationBar() {
  AddRule();
  navigation_ = new WTLWidgets::ObjectHorizontalPacker(this);
  navigation_->SetWidth(ScaleX(kPageWidth));
  navigation_->SetHeight(ScaleX(64));
  navigation_->SetFixedSize(ScaleX(kPageWidth), ScaleX(64));
  navigation_->SetInsets(0, ScaleX(16), ScaleY(16), ScaleY(16));
  // Created ahead of the buttons, so that its width pushes them to the right side of the bar.
  filler_ = Shown(new Object(navigation_));
  filler_->SetFixedSize(0, ScaleX(64));
  // The loop takes references because the button and spacer it creates are stored in the records,
  // where the later calls look for them.
  for (ButtonRecord& record : buttons_) {
    auto make = record.kind == kPrimaryButton ? &MakePrimaryButton : &MakeOutlineButton;
    record.button =
        make(navigation_, record.label, static_cast<std::uint32_t>(record.command_id),
             ScaleX(kButtonMinWidth), ScaleX(kPageWidth), ScaleY(32), kButtonPoints, Styles().regular_font);
    // A spacer follows each button but the last, which is known by its command identifier, so no
    // two buttons may share one.
    if (record.command_id != buttons_.back().command_id) {
      record.spacer = navigation_->AddSpacer(ScaleX(16), 0, WTLWidgets::StretchNone);
    }
  }
  RecomputeFiller();
  navigation_->Show();
  navigation_height_ = ScaleX(2) + ScaleX(64);
}

void NavigationWizardPage::RecomputeFiller() {
  if (filler_ == nullptr) return;
  int sum = 0;
  for (const ButtonRecord& record : buttons_) {
    // Hidden buttons and spacers take no room and are left out of the sum.
    if (record.button == nullptr || (record.button->GetState() & WTLWidgets::Visible) == 0) continue;
    sum += record.button->GetFixedWidth();
    if (record.spacer != nullptr && (record.spacer->GetState() & WTLWidgets::Visible) != 0) {
      sum += record.spacer->GetFixedWidth();
    }
  }
  // The last 16 is the bar's right inset. Unscaled, two buttons of 96 with a spacer of 16 leave
  // 512 - 208 - 16 = 288; with one button and the spacer hidden it is 400.
  const int width = ScaleX(kPageWidth) - sum - ScaleX(16);
  filler_->SetWidth(width);
  filler_->SetFixedWidth(width);
}

NavigationWizardPage::ButtonRecord* NavigationWizardPage::FindRecord(std::int32_t command_id) {
  const auto found = std::find_if(buttons_.begin(), buttons_.end(), [command_id](const ButtonRecord& record) {
    // A record whose button is not created yet counts as not found, so the calls that change a
    // button do nothing before the bar is built.
    return record.command_id == command_id && record.button != nullptr;
  });
  return found != buttons_.end() ? &*found : nullptr;
}

WTLWidgets::ColorButton* NavigationWizardPage::GetButton(std::int32_t command_id) const {
  // The cast only lets a const method share the lookup, which changes nothing.
  ButtonRecord* record = const_cast<NavigationWizardPage*>(this)->FindRecord(command_id);
  return record != nullptr ? record->button : nullptr;
}

void NavigationWizardPage::EnableButtons(bool enabled) {
  for (ButtonRecord& record : buttons_) {
    // Buttons already in the wanted state are passed over, which spares them a repaint.
    if (record.button == nullptr || record.button->IsEnabled() == enabled) continue;
    record.button->SetEnabled(enabled);
    record.button->Invalidate();
  }
}

void NavigationWizardPage::EnableButton(std::int32_t command_id, bool enabled) {
  ButtonRecord* record = FindRecord(command_id);
  if (record == nullptr || record->button->IsEnabled() == enabled) return;
  record->button->SetEnabled(enabled);
  record->button->Invalidate();
}

void NavigationWizardPage::EnableBack(bool enabled) {
  EnableButton(kBackCommand, enabled);
}

void NavigationWizardPage::SetBackEnabled(bool enabled) {
  EnableBack(enabled);
}

void NavigationWizardPage::SetButtonText(std::int32_t command_id, const std::wstring& label) {
  ButtonRecord* record = FindRecord(command_id);
  if (record == nullptr) return;
  record->label = label;
  record->button->SetText(label);
  // The new caption may have changed the button's width, so the filler has to give or take the
  // difference.
  RecomputeFiller();
}

void NavigationWizardPage::ShowButton(std::int32_t command_id, bool shown) {
  ButtonRecord* record = FindRecord(command_id);
  if (record == nullptr) return;
  record->button->SetVisible(shown);
  // The spacer goes with its button, or a hidden button would leave a gap.
  if (record->spacer != nullptr) record->spacer->SetVisible(shown);
  RecomputeFiller();
}

int NavigationWizardPage::GetChromeHeight() const {
  return header_height_ + navigation_height_ +
         (issue_panel_ != nullptr ? issue_panel_->GetLayoutHeight(0) : 0);
}

void NavigationWizardPage::Show() {
  WizardPage::Show();
  // Must follow the base call, because Arrange does nothing until the page is shown in the tree.
  Arrange();
}

void NavigationWizardPage::Arrange() {
  if (!IsShownInTree()) return;
  // The content takes what is left of 512: unscaled and without an issue panel, 512 - (66 + 66) =
  // 380. It is set before the base call, which lays out the children with it.
  if (content_ != nullptr) content_->SetFixedHeight(ScaleY(512) - GetChromeHeight());
  WizardPage::Arrange();
}

}  // namespace HalbrinInstaller
