/*
 * Turns the callbacks of a package run into dialogs over the wizard and their buttons into the
 * answers the run expects. Most callbacks pick a title, a text and a dialog creator and hand them
 * to one helper, which sends a maker to the wizard's window, waits for the closing command and
 * translates it. Some files-in-use reports and unknown interaction kinds are answered without a
 * dialog, and a warning uses a plain message box. The wizard is held by reference and must outlive
 * these objects.
 */
#include "dezudororo/installer/applications/common/ui/uninstaller/installation_messages_dialogs.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "common/translate.h"
#include "dezudororo/installer/impl/operations/log_helpers.h"
#include "dezudororo/installer/impl/operations/operation.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {

namespace {

using DezudororoInstaller::Msi::kAnswerCancel;
using DezudororoInstaller::Msi::kAnswerContinue;
using DezudororoInstaller::Msi::kAnswerIgnore;
using DezudororoInstaller::Msi::kAnswerOk;
using DezudororoInstaller::Msi::kAnswerRetry;

std::wstring Text(std::uint32_t key) {
  return Common::TranslateText(key);
}

// Text made only of blanks gives an empty string, which FilesInUse relies on to see that no
// application is named.
std::wstring Trimmed(const std::wstring& text) {
  const wchar_t* blanks = L" \r\n\t";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::wstring::npos) return std::wstring();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::wstring Lowered(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return text;
}

// The error's text and, for each nested error, a new line, a bar and its text.
std::wstring NestedText(const Common::Error& error) {
  std::wstring text = Common::Error::ToString(error);
  // An inner error without a record marks the end of the chain. An error A holding B, which holds
  // C, becomes A, then "| B" and "| C" on lines of their own.
  for (Common::Error inner = Common::Error::GetInner(error); inner.Record() != nullptr;
       inner = Common::Error::GetInner(inner)) {
    text += L"\n| " + Common::Error::ToString(inner);
  }
  return text;
}

// Explains each button of the restart, retry and cancel dialog. Label and hint are joined without
// a separator, so any space between them has to come from the texts.
std::wstring ExplorerMessage() {
  return Text(Ruskel::Msg::ButtonRestart) + Text(Ruskel::Msg::ExplorerRestartHint) + L"\n\n" +
         Text(Ruskel::Msg::ButtonRetry) + Text(Ruskel::Msg::ExplorerRetryHint) + L"\n\n" +
         Text(Ruskel::Msg::ButtonCancel) + Text(Ruskel::Msg::ExplorerCancelHint);
}

}  // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The L"" in front makes each joined literal wide.
const std::vector<SkippedProcess>& FilesInUseSkipList() {
  static const std::vector<SkippedProcess> list{
      {L"" RUSKEL_SKIPPED_PROCESS, L"" RUSKEL_SKIPPED_DISPLAY_NAME, L"" RUSKEL_SKIPPED_SERVICE}};
  return list;
}

// Any command without a case here counts as OK, so a dialog button that needs another answer has
// to be added to the switch.
int AnswerOfCommand(INT_PTR command) {
  switch (command) {
    case kCancelCommand:
      return kAnswerCancel;
    case kRetryCommand:
      return kAnswerRetry;
    case kContinueCommand:
      return kAnswerContinue;
    case kIgnoreCommand:
      return kAnswerIgnore;
    default:
      return kAnswerOk;
  }
}

// Passes the maker by address. That works because SendMessageW returns only after the window has
// handled the message; a posted message would leave the pointer dangling.
INT_PTR InstallationMessagesDialogs::Ask(const DialogMaker& maker) {
  return SendMessageW(wizard_.GetHandle(), kRunDialogMessage, 0, reinterpret_cast<LPARAM>(&maker));
}

// The lambda holds references to title and message, which stay alive because the call blocks until
// the dialog is closed.
int InstallationMessagesDialogs::AskAnswer(InteractionDialogPtr (*create)(const std::wstring&, const std::wstring&),
                                           const std::wstring& title, const std::wstring& message) {
  return AnswerOfCommand(Ask([&] { return create(title, message); }));
}

int InstallationMessagesDialogs::OutOfDiskSpace(const std::wstring& text) {
  return AskAnswer(&CreateRetryIgnoreCancelDialog, Text(Ruskel::Msg::OutOfDiskSpaceTitle), text);
}

// Does not go through Ask: the box is shown from the calling thread, and its button code is
// returned untranslated.
int InstallationMessagesDialogs::Warning(const std::wstring& text, unsigned message_box_type) {
  return MessageBoxExW(wizard_.GetHandle(), text.c_str(), L"", message_box_type, 0);
}

// The order matters: the skip list is tried first and matches case exactly, then Explorer in any
// case, so "EXPLORER.EXE" is found too, and only then the general list of applications.
int InstallationMessagesDialogs::FilesInUse(const std::wstring& text) {
  for (const SkippedProcess& skipped : FilesInUseSkipList()) {
    // An empty name would be found in every text and answer each report with Continue, so it is
    // passed over.
    if (!skipped.process_name.empty() && text.find(skipped.process_name) != std::wstring::npos) return kAnswerContinue;
  }
  if (Lowered(text).find(L"explorer.exe") != std::wstring::npos) {
    return AskAnswer(&CreateRestartRetryCancelDialog, Text(Ruskel::Msg::ExplorerInUseTitle), ExplorerMessage());
  }
  const std::wstring applications = Trimmed(text);
  // With no application to show, the run goes on without asking.
  if (applications.empty()) return kAnswerContinue;
  return AskAnswer(&CreateRetryContinueCancelDialog, Text(Ruskel::Msg::FilesInUseTitle),
                   Text(Ruskel::Msg::FilesInUseMessage) + L"\n\n" + applications);
}

// Retry is offered only when the type equals MB_RETRYCANCEL exactly; any other value gets a single
// OK button.
int InstallationMessagesDialogs::Error(const std::wstring& text, unsigned message_box_type) {
  const auto create = message_box_type == MB_RETRYCANCEL ? &CreateRetryCancelDialog : &CreateOkDialog;
  return AskAnswer(create, Text(Ruskel::Msg::ErrorCaption), text);
}

// The answer is dropped, as OK is the only button. Unlike FatalError, which lists the nested
// errors, the text comes from FormatErrorForDialog.
void InstallationMessagesDialogs::ErrorReported(const Common::Error& error) {
  AskAnswer(&CreateOkDialog, Text(Ruskel::Msg::ErrorCaption), FormatErrorForDialog(error));
}

int InstallationMessagesDialogs::RequireServices(const std::wstring& text) {
  return AskAnswer(&CreateRetryCancelDialog, Text(Ruskel::Msg::RequiredServicesTitle), text);
}

void InstallationMessagesDialogs::FatalError(const Common::Error& error) {
  AskAnswer(&CreateOkDialog, Text(Ruskel::Msg::FatalErrorTitle), NestedText(error));
}

int InstallationMessagesDialogs::NeedInteraction(const std::wstring& first, const std::wstring& second,
                                                 std::uint32_t kind) {
  // The first text becomes the dialog's title and the second its message.
  if (kind == 0) return AskAnswer(&CreateRetryIgnoreCancelDialog, first, second);
  if (kind == 8) return AskAnswer(&CreateRetryIgnoreDialog, first, second);
  // The package thread waits in the send: no error may be raised on the window thread.
  const Common::Error error = Common::MakeErrorWithMessage(COMMON_ERROR_SITE, DezudororoInstaller::kOperationInternalErrorCode,
                                                           Text(Ruskel::Msg::InternalError).c_str());
  DezudororoInstaller::LogText(nullptr, 4, DezudororoInstaller::FullText(error));
  return kAnswerOk;
}

void InstallationCancelController::EnableCancel(bool enable) {
  wizard_.EnableCancel(enable);
}

}  // namespace HalbrinInstaller
