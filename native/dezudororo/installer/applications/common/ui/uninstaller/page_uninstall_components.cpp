/*
 * Shows what the removal will take away and lets the user choose whether the settings go too. The
 * specification reached through the shared UninstallLogic holds the state: Show reads the list and
 * the box from it, and OnCommand writes the box back to it. Other commands are passed on as
 * unhandled, including the one of the uninstall button.
 */
#include "dezudororo/installer/applications/common/ui/uninstaller/page_uninstall_components.h"

#include <string>

#include "common/error.h"
#include "common/translate.h"
#include "dezudororo/installer/applications/common/ui/decorations.h"
#include "dezudororo/installer/applications/common/ui/wtl_utils.h"
#include "dezudororo/installer/impl/components_tree.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {

using WTLUtils::ScaleX;
using WTLUtils::ScaleY;

namespace {

constexpr int kWidth = 512;
constexpr int kMargin = 24;
// Equal to kRemovedComponentsMask, by which the wizard decides whether this page is reached at
// all. The two need to change together.
constexpr int kRemoveAction = 8;
constexpr char kDeleteAllSettings[] = "settings.deleteAllSettings";

}  // namespace

PageUninstallComponents::PageUninstallComponents(WTLWidgets::Object* parent, std::shared_ptr<UninstallLogic> logic)
    : NavigationWizardPage(parent), logic_(std::move(logic)) {
  PrependTypeName(L"::PageUninstallComponents");
  BuildHeader(Common::TranslateText(Ruskel::Msg::ReadyToUninstall));
  WTLWidgets::ObjectVerticalPacker* content = GetContentArea();
  content->SetInsets(ScaleX(kMargin), ScaleX(kMargin), ScaleY(16), 0);
  MakeTextLabel(content, Common::TranslateText(Ruskel::Msg::ComponentsToUninstall))->Show();
  list_ = new WTLWidgets::Label(content, L"");
  list_->SetFontSize(10.0f);
  list_->SetTextColor(kComponentListText);
  list_->SetTextAlignment(0);
  list_->Show();
  const int line_width = ScaleX(kWidth - 2 * kMargin);
  MakeBox(content, line_width, ScaleY(24), 0)->Show();
  // The rule is one unscaled pixel high. The boxes around it have colour 0, fully transparent in
  // ARGB, and serve as gaps.
  MakeBox(content, line_width, 1, kComponentsRule)->Show();
  MakeBox(content, line_width, ScaleY(24), 0)->Show();
  box_ = MakeCheckBoxRow(content, Common::TranslateText(Ruskel::Msg::RemoveSettingsBox), L"", kRemoveSettingsCommand);
  box_->Show();
  AddButton(static_cast<std::int32_t>(kUninstallCommand), Common::TranslateText(Ruskel::Msg::ButtonUninstall),
            kPrimaryButton);
  BuildNavigationBar();
}

void PageUninstallComponents::Show() {
  Refresh();
  NavigationWizardPage::Show();
}

void PageUninstallComponents::Refresh() {
  const auto specification = logic_->GetSpecification();
  const DezudororoInstaller::ComponentsTree tree(specification->Get(L"guiTree"));
  const auto expert = logic_->GetComponentExpert();
  std::wstring names;
  for (auto node = tree.GetIterator(); node->IsValid(); node->Next()) {
    try {
      const DezudororoInstaller::Unit record = specification->Get(node->Value().first);
      // The whole right side is evaluated before names changes, so a record that throws leaves no
      // partial line, and the loop goes on with the next node.
      if (expert->GetAction(record) == kRemoveAction) names += record->GetProperty("displayName") + L"\n";
    } catch (const Common::Error&) {
      // A node without a record (the root) or a record without a name is left out.
    }
  }
  list_->SetText(names);
  // Any value other than "1" leaves the box clear.
  box_->SetChecked(specification->Get(L"product")->GetProperty(kDeleteAllSettings) == L"1");
}

bool PageUninstallComponents::OnCommand(std::uint32_t id, int) {
  if (id != kRemoveSettingsCommand) return false;
  // Written at each click, so a later Refresh restores the user's choice instead of an old value.
  logic_->GetSpecification()->Get(L"product")->SetProperty(kDeleteAllSettings, box_->IsChecked() ? L"1" : L"0");
  return true;
}

}  // namespace HalbrinInstaller
