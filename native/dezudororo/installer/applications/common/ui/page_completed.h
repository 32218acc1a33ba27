// The wizard's last page: how the run ended (a result kind), an offer to restart the machine when a restart
// is needed, and the report of a failure that the service manager left in a marker file.
#pragma once

#include <cstdint>

#include "dezudororo/installer/applications/common/ui/decorations.h"
#include "dezudororo/installer/applications/common/ui/uninstaller/interaction_dialog.h"
#include "dezudororo/installer/applications/common/ui/wizard_page.h"

namespace HalbrinInstaller {

inline constexpr std::uint32_t kCloseCommand = 1;
inline constexpr std::uint32_t kRestartCheckCommand = 149;
inline constexpr std::uint32_t kCompletedPicture = 1933;

class PageCompleted : public WizardPage {
 public:
  enum ResultKind : std::int32_t {
    kOperationCompleted = 0,
    kModified = 1,
    kRepaired = 2,
    kUpdated = 3,
    kUninstalled = 4,
    kInstalled = 5,
    kNothingToUninstall = 6,
    kRegistered = 7,
  };

  // The owner runs the page's message dialogs.
  PageCompleted(WTLWidgets::Object* parent, DialogRunner& owner);

  // Kinds 0 to 7 set their title; any other value is only stored.
  void SetResultKind(std::int32_t kind);
  void SetRestartRequired();
  void SetNotRegistered();
  // Reports "showerrors.progress" of the service manager's folder once, then deletes it.
  void CheckServiceErrors();

  void Show() override;
  // CLOSE restarts the machine when a restart is required and "Restart" is ticked; never handled, so that
  // the wizard goes on to close.
  bool OnCommand(std::uint32_t id, int flag) override;

  std::int32_t GetResultKind() const { return kind_; }
  WTLWidgets::Label* GetTitleLabel() const { return title_; }
  WTLWidgets::Object* GetWarningImage() const { return warning_; }
  WTLWidgets::Label* GetRestartText() const { return restart_text_; }
  WTLWidgets::LabelledCheckBox* GetRestartRow() const { return restart_row_; }
  WTLWidgets::ColorButton* GetCloseButton() const { return close_; }

  // The marker file's path below the product folder of the common application data.
  static std::wstring ServiceErrorsMarker();

 private:
  DialogRunner& owner_;
  std::int32_t kind_ = kInstalled;
  bool restart_required_ = false;
  bool arranged_once_ = false;
  WTLWidgets::Label* title_ = nullptr;
  WTLWidgets::Object* warning_ = nullptr;
  WTLWidgets::Label* restart_text_ = nullptr;
  WTLWidgets::LabelledCheckBox* restart_row_ = nullptr;
  WTLWidgets::ColorButton* close_ = nullptr;
};

}  // namespace HalbrinInstaller
