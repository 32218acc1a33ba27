// The uninstaller's wizard: prepares over the uninstall model (Initialize, the launch check, Prepare), then
// shows the help, the launch issues, the uninstall-password page or the components page, and removes the
// installed packages with the progress page when the user asks for it. A language change rebuilds the pages
// and starts the flow again.
//
//   auto logic = std::make_shared<HalbrinInstaller::UninstallLogic>();  // options and preset set
//   HalbrinInstaller::UninstallWizardBase wizard(logic);
//   INT_PTR code = wizard.Run();
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dezudororo/installer/applications/common/logic/uninstaller/uninstall_logic.h"
#include "dezudororo/installer/applications/common/ui/page_anti_tamper_protection.h"
#include "dezudororo/installer/applications/common/ui/uninstaller/page_uninstall_components.h"
#include "dezudororo/installer/applications/common/ui/wizard_base.h"

namespace HalbrinInstaller {

// The action mask of the components that the removal takes away.
inline constexpr std::uint32_t kRemovedComponentsMask = 8;

class UninstallWizardBase : public WizardBase {
 public:
  explicit UninstallWizardBase(std::shared_ptr<UninstallLogic> logic);
  ~UninstallWizardBase() override;

  std::wstring GetCanceledText() override;
  std::wstring GetFailedText() override;
  std::wstring GetCancelQuestion() override;
  void Start() override;
  // After the checks: the components page, the password page, or the completed page when nothing is installed.
  void ShowStartPage() override;
  void OnPreparedStage1() override;
  void OnPreparedStage2() override;
  void OnPreparedStage3() override;

  // A removal that completed with a package's reboot request kept ends on the reboot-required completion.
  void Finish() override;

  void UpdateTexts() override;
  bool OnCommand(std::uint32_t id, int flag) override;

  PageUninstallComponents* GetComponentsPage() const { return components_page_; }
  PageAntiTamperProtection* GetPasswordPage() const { return password_page_; }
  const std::shared_ptr<UninstallLogic>& GetLogic() const { return logic_; }

 private:
  // Remakes the two pages; each is shown again when it was shown.
  void BuildPages();
  void BuildPages(bool components_shown, bool password_shown);
  void StartUninstall();

  PageUninstallComponents* components_page_ = nullptr;
  PageAntiTamperProtection* password_page_ = nullptr;
  std::shared_ptr<UninstallLogic> logic_;
  std::unique_ptr<UninstallLogicExecutor> executor_;
  // What the executor reports progress to; outlives the executor and every page rebuild.
  std::unique_ptr<DezudororoInstaller::ProgressCallback> progress_;
};

}  // namespace HalbrinInstaller
