// The uninstall password page: a masked field for the password that the protection service asks for before
// the product may be removed. "Next" hands the password to the model's uninstall-password manager and checks
// it on a worker (a spinner with "Connecting..." meanwhile); a refusal shows in red under the field until the
// next keystroke, acceptance raises command 184 for the wizard; Back puts the manager's password and error
// back as they were when the page was shown.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/error.h"
#include "dezudororo/installer/applications/common/logic/operation_launcher.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/uninstall_logic.h"
#include "dezudororo/installer/applications/common/ui/control_widget.h"
#include "dezudororo/installer/applications/common/ui/navigation_wizard_page.h"
#include "dezudororo/installer/applications/common/ui/pages_walker.h"

namespace HalbrinInstaller {

inline constexpr std::int32_t kNextCommand = 15;
inline constexpr std::uint32_t kPasswordAcceptedCommand = 184;
inline constexpr std::uint32_t kPasswordBoxId = 503;
inline constexpr Gdiplus::ARGB kPasswordErrorText = 0xFFD92C33;

// The documentation page of a topic, from the build's address pattern.
std::wstring MakeDocumentationUrl(const std::wstring& topic);

class PageAntiTamperProtection : public NavigationWizardPage,
                                 public OperationCallback,
                                 public ControlEventsHandler {
 public:
  PageAntiTamperProtection(WTLWidgets::Object* parent, std::shared_ptr<UninstallLogic> logic);

  // The manager's password in the field and focused; the manager's password and error saved for Back.
  void Show() override;
  void Hide() override;
  // 15 starts the check (handled); 129 restores the saved password and error (not handled: the wizard goes
  // back).
  bool OnCommand(std::uint32_t id, int flag) override;

  void OnFailed(const Common::Error& error) override;
  void OnCancelled() override {}
  void OnCompleted() override;

  void OnPageShown() override;
  void OnEditSetFocus(std::uint32_t control_id) override;
  void OnEditKillFocus(std::uint32_t control_id) override;
  void OnEditChange(std::uint32_t control_id) override;
  void OnEditColor(std::uint32_t control_id, HDC dc) override;

  WTLWidgets::HintEditBoxWidget* GetPasswordBox() const { return password_; }
  WTLWidgets::Label* GetErrorLabel() const { return error_; }
  WTLWidgets::ObjectHorizontalPacker* GetProgressRow() const { return progress_row_; }
  OperationLauncher* GetLauncher() const { return launcher_.get(); }

 private:
  void EnableNext();
  AntiTamperProtectionManagement& Manager() const;

  std::map<std::uint16_t, WTLWidgets::HintEditBoxWidget*> controls_;
  WTLWidgets::HintEditBoxWidget* password_ = nullptr;
  std::shared_ptr<UninstallLogic> logic_;
  WTLWidgets::Label* error_ = nullptr;
  WTLWidgets::ObjectHorizontalPacker* progress_row_ = nullptr;
  std::unique_ptr<OperationLauncher> launcher_;
  std::wstring saved_password_;
  Common::Error saved_error_;
};

}  // namespace HalbrinInstaller
