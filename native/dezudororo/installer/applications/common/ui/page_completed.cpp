#include "dezudororo/installer/applications/common/ui/page_completed.h"

#include "common/text_format.h"
#include "common/translate.h"
#include "dezudororo/common/file_utils/file_utils.h"
#include "dezudororo/installer/applications/common/ui/images.h"
#include "dezudororo/installer/applications/common/ui/wtl_utils.h"
#include "dezudororo/installer/impl/operations/log_helpers.h"
#include "ruskel/message_keys.h"
#include "winex/security.h"

namespace HalbrinInstaller {

using WTLUtils::ScaleX;
using WTLUtils::ScaleY;

namespace {

constexpr std::uint32_t kKindTitles[] = {Ruskel::Msg::CompletedOperation, Ruskel::Msg::CompletedModified,
                                         Ruskel::Msg::CompletedRepaired,  Ruskel::Msg::CompletedUpdate,
                                         Ruskel::Msg::CompletedUninstall, Ruskel::Msg::CompletedInstall,
                                         Ruskel::Msg::CompletedNothing,   Ruskel::Msg::CompletedRegistered};

}  // namespace

PageCompleted::PageCompleted(WTLWidgets::Object* parent, DialogRunner& owner)
    : WizardPage(parent), owner_(owner) {
  SetWidth(ScaleX(512));
  SetInsets(0, 0, 0, ScaleY(64));
  (new WindowButtons(this))->Show();
  AddSpacer(0, ScaleY(32), WTLWidgets::StretchNone);
  const WTLWidgets::Object* picture = MakeCentredImage(this, kCompletedPicture);

  auto* content = new WTLWidgets::ObjectVerticalPacker(this);
  content->SetInsets(ScaleX(24), ScaleX(24), ScaleY(24), ScaleY(24));
  content->SetWidth(ScaleX(512));
  content->SetFixedHeight(ScaleY(512 - 2 * 32 - 48 - 64) - picture->GetFixedHeight());
  content->Show();

  auto* row = new WTLWidgets::ObjectHorizontalPacker(content);
  warning_ = WTLWidgets::MakeImageObject(row, kWarningIcon);
  warning_->Hide();
  row->AddSpacer(ScaleX(8), 0, WTLWidgets::StretchNone);
  title_ = MakeTextLabel(row, Common::TranslateText(Ruskel::Msg::CompletedInstall));
  title_->SetFixedWidth(ScaleX(512 - 2 * 24 - 8) - warning_->GetFixedWidth());
  title_->SetTextAlignment(1);
  title_->Show();
  row->Show();

  content->AddSpacer(0, ScaleY(16), WTLWidgets::StretchNone);
  restart_text_ = MakeTextLabel(content, Common::TranslateText(Ruskel::Msg::RestartRequiredText));
  restart_text_->SetTextAlignment(1);
  content->AddSpacer(0, ScaleY(24), WTLWidgets::StretchNone);
  restart_row_ = MakeCheckBoxRow(content, Common::TranslateText(Ruskel::Msg::RestartCheckBox), L"",
                                 kRestartCheckCommand);
  restart_row_->SetChecked(true);
  restart_row_->Hide();

  auto* buttons = new WTLWidgets::ObjectHorizontalPacker(this);
  const int side = (ScaleX(512) - ScaleX(160)) / 2;
  buttons->SetInsets(side, side, 0, 0);
  close_ = MakeLightButton(buttons, Common::TranslateText(Ruskel::Msg::ButtonClose), kCloseCommand,
                           ScaleX(160), ScaleX(160), ScaleY(48), 11, Styles().regular_font);
  buttons->Show();
}

void PageCompleted::SetResultKind(std::int32_t kind) {
  kind_ = kind;
  if (kind >= 0 && kind < static_cast<std::int32_t>(std::size(kKindTitles))) {
    title_->SetText(Common::TranslateText(kKindTitles[kind]));
  }
}

void PageCompleted::SetRestartRequired() {
  restart_required_ = true;
}

void PageCompleted::SetNotRegistered() {
  warning_->Show();
  title_->SetText(Common::TranslateText(kind_ == kRegistered ? Ruskel::Msg::AgentNotRegistered
                                                             : Ruskel::Msg::InstalledNotRegistered));
  title_->SetTextAlignment(0);
}

std::wstring PageCompleted::ServiceErrorsMarker() {
  return FileUtils::CombinePath(FileUtils::QueryDirectoryFullPathByID(4), L"ServiceManager",
                                L"showerrors.progress");
}

void PageCompleted::CheckServiceErrors() {
  const std::wstring marker = ServiceErrorsMarker();
  // A failure of the check itself (other than the file's absence) passes to the caller.
  if (!FileUtils::FileExist(marker)) return;
  owner_.RunDialog(CreateOkDialog(Common::TranslateText(Ruskel::Msg::ToolUpgradeFailed),
                                  Common::TranslateText(Ruskel::Msg::CollectLogs)));
  DeleteFileW(marker.c_str());
}

void PageCompleted::Show() {
  WizardPage::Show();
  if (restart_required_) {
    const int side = (ScaleX(512 - 2 * 24) - restart_row_->GetPreferredWidth()) / 2;
    restart_row_->SetInsets(side, side, 0, 0);
    restart_text_->Show();
    restart_row_->Show();
  } else {
    restart_text_->Hide();
    restart_row_->Hide();
  }
  if (!arranged_once_ && GetParent() != nullptr) {
    arranged_once_ = true;
    GetParent()->InvalidateLayout();
    GetParent()->Arrange();
  }
}

bool PageCompleted::OnCommand(std::uint32_t id, int) {
  if (id == kCloseCommand && restart_required_ && restart_row_->IsChecked()) {
    const DWORD result = Windows::ShutdownSystem(false, true);
    if (result != 0) {
      DezudororoInstaller::LogText(nullptr, Common::Format(std::string("Failed to restart the machine: {0}."),
                                                           {std::to_string(result)}));
    }
  }
  return false;
}

}  // namespace HalbrinInstaller
