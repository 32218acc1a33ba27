// The installer's questions during a package run as message dialogs over the wizard, and the installer's
// cancel state passed on to the wizard. The callbacks come on the package thread: every dialog is made and run
// on the wizard's thread through a sent 1035, and the calling thread waits for the button.
//
//   auto dialogs = std::make_shared<HalbrinInstaller::InstallationMessagesDialogs>(wizard);
//   int answer = dialogs->FilesInUse(L"notepad.exe");  // on the package thread
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dezudororo/installer/applications/common/ui/uninstaller/interaction_dialog.h"
#include "dezudororo/installer/applications/common/ui/wizard_base.h"
#include "inst_supp/msi_supp/installation/messages.h"

namespace HalbrinInstaller {

// A service of the product family whose process the installer stops itself: its files-in-use reports are
// answered Continue without a dialog.
struct SkippedProcess {
  std::wstring process_name;
  std::wstring display_name;
  std::wstring service_name;
};

// The program-wide skip list (the product's catalogue service).
const std::vector<SkippedProcess>& FilesInUseSkipList();

// The messages answer of the command that closed a dialog (0 when closed: OK).
int AnswerOfCommand(INT_PTR command);

class InstallationMessagesDialogs final : public DezudororoInstaller::Msi::MessagesCallback {
 public:
  explicit InstallationMessagesDialogs(WizardBase& wizard) : wizard_(wizard) {}

  int OutOfDiskSpace(const std::wstring& text) override;
  int Warning(const std::wstring& text, unsigned message_box_type) override;
  int FilesInUse(const std::wstring& text) override;
  int Error(const std::wstring& text, unsigned message_box_type) override;
  void ErrorReported(const Common::Error& error) override;
  int RequireServices(const std::wstring& text) override;
  void FatalError(const Common::Error& error) override;
  // Kind 0: retry, ignore, cancel; kind 8: retry, ignore; any other kind is logged as an internal error and
  // answered OK without a dialog.
  int NeedInteraction(const std::wstring& first, const std::wstring& second, std::uint32_t kind) override;

 private:
  // Sends the maker to the wizard's window and waits for the button's command.
  INT_PTR Ask(const DialogMaker& maker);
  int AskAnswer(InteractionDialogPtr (*create)(const std::wstring&, const std::wstring&), const std::wstring& title,
                const std::wstring& message);

  WizardBase& wizard_;
};

class InstallationCancelController final : public DezudororoInstaller::Msi::CancelHandler {
 public:
  explicit InstallationCancelController(WizardBase& wizard) : wizard_(wizard) {}
  void EnableCancel(bool enable) override;

 private:
  WizardBase& wizard_;
};

}  // namespace HalbrinInstaller
