#include "inst_supp/msi_supp/installation/installation_control.h"

#include <msi.h>

#include <exception>
#include <string>

#include "dezudororo/installer/impl/operations/batch_operation.h"
#include "dezudororo/installer/impl/operations/log_helpers.h"
#include "inst_supp/msi_supp/installation/installer_entries.h"

namespace DezudororoInstaller::Msi {
namespace {

constexpr int kErrorTraceLevel = 4;
constexpr DWORD kAllMessages = 0x7FFF;
constexpr DWORD kLogMode = 0x1FDF;

// Created before the program's entry, like the handler it guards.
Common::Mutex g_current_lock;
InstallHandler* g_current = nullptr;
// Ticks per action data are on (a progress action-info record with a non-zero third field).
bool g_ticks = false;

int Dispatch(InstallHandler& handler, UINT message_type, const wchar_t* text) {
  const MessageFlags flags = DecodeMessageFlags(message_type & 0x00FFFFFF);
  switch (message_type >> 24) {
    case 0x00:
      return handler.OnFatalExit(flags, text);
    case 0x01:
      return handler.OnError(flags, text);
    case 0x02:
      return handler.OnWarning(flags, text);
    case 0x03:
      return handler.OnUser(flags, text);
    case 0x04:
      return handler.OnInfo(flags, text);
    case 0x05:
      return handler.OnFilesInUse(flags, text);
    case 0x06:
      handler.OnResolveSource(flags, text);
      return kResultNone;
    case 0x07:
      return handler.OnOutOfDiskSpace(flags, text);
    case 0x08:
      g_ticks = false;
      return handler.OnActionStart(flags, text);
    case 0x09:
      return g_ticks ? handler.OnProgressStep() : handler.OnActionData(flags, text);
    case 0x0A: {
      InstallerRecord record;
      if (!ParseProgressRecord(text, record)) return kResultOk;
      switch (record.kind()) {
        case 0:
          return handler.OnProgressReset(record.fields[1], record.fields[2] == 0, record.fields[3] != 0);
        case 1:
          if (record.fields[2] == 0) {
            g_ticks = false;
            return kResultOk;
          }
          g_ticks = true;
          return handler.OnProgressActionInfo(record.fields[1]);
        case 2:
          return handler.OnProgressReport(record.fields[1]);
        case 3:
          return kResultNone;
        default:
          return kResultOk;
      }
    }
    case 0x0B: {
      InstallerRecord record;
      if (text[0] == 0 || !ParseCommonDataRecord(text, record)) return kResultOk;
      switch (record.kind()) {
        case 0:
          return handler.OnLanguage(record.fields[1], record.fields[2]);
        case 1:
          return handler.OnCaption(L"Not implemented.");
        case 2:
          return handler.OnCancelShow(record.fields[1] != 0);
        default:
          return kResultOk;
      }
    }
    case 0x0C:
      return handler.OnInitialize(flags);
    case 0x0D:
      return handler.OnTerminate(flags);
    case 0x0E:
      return handler.OnShowDialog(flags);
    default:
      return kResultNone;
  }
}

void LogFailure(const std::string& text) {
  LogText(nullptr, kErrorTraceLevel, "The installer message could not be handled: " + text);
}

}  // namespace

int AnswerToResult(int answer) {
  switch (answer) {
    case kAnswerCancel:
      return kResultCancel;
    case kAnswerRetry:
      return kResultRetry;
    case kAnswerContinue:
      return kResultContinue;
    case kAnswerIgnore:
      return kResultIgnore;
    default:
      return kResultOk;
  }
}

int DialogResultToResult(int dialog_result) {
  if (dialog_result >= IDOK && dialog_result <= IDNO) return dialog_result;
  return dialog_result == IDCONTINUE ? kResultContinue : kResultOther;
}

int ResultToAnswer(int result) {
  switch (result) {
    case kResultNone:
      return 0;
    case kResultCancel:
      return IDCANCEL;
    case kResultAbort:
      return IDABORT;
    case kResultRetry:
      return IDRETRY;
    case kResultIgnore:
      return IDIGNORE;
    case kResultYes:
      return IDYES;
    case kResultNo:
      return IDNO;
    case kResultContinue:
      return IDCONTINUE;
    default:
      return IDOK;
  }
}

RawInstallationHandler::RawInstallationHandler(std::shared_ptr<ProgressHandler> progress,
                                               std::shared_ptr<MessagesCallback> messages,
                                               std::shared_ptr<CancelHandler> cancel_handler,
                                               Common::Event* cancel)
    : progress_(std::move(progress)),
      messages_(std::move(messages)),
      cancel_handler_(std::move(cancel_handler)),
      cancel_(cancel) {}

bool RawInstallationHandler::Cancelled() {
  WaitAtPauseGate();
  return cancel_ != nullptr && cancel_->Wait(0);
}

int RawInstallationHandler::OnError(const MessageFlags& flags, const wchar_t* text) {
  return AnswerToResult(messages_->Error(text, MessageFlags2MessageBoxType(flags.buttons, flags.icon)));
}

int RawInstallationHandler::OnWarning(const MessageFlags& flags, const wchar_t* text) {
  return DialogResultToResult(
      messages_->Warning(text, MessageFlags2MessageBoxType(flags.buttons, flags.icon)));
}

int RawInstallationHandler::OnOutOfDiskSpace(const MessageFlags&, const wchar_t* text) {
  return AnswerToResult(messages_->OutOfDiskSpace(text));
}

int RawInstallationHandler::OnInfo(const MessageFlags&, const wchar_t* text) {
  const Report report = ReadReport(text);
  switch (report.kind) {
    case ReportKind::kErrorObject:
      messages_->ErrorReported(report.error);
      return kResultOk;
    case ReportKind::kErrorText:
      return AnswerToResult(messages_->Error(report.text, 0));
    case ReportKind::kFilesInUse:
      return AnswerToResult(messages_->FilesInUse(report.text));
    case ReportKind::kServices:
      return AnswerToResult(messages_->RequireServices(report.text));
    case ReportKind::kFatalError:
      messages_->FatalError(report.error);
      return kResultOk;
    case ReportKind::kInteraction:
      return AnswerToResult(messages_->NeedInteraction(report.items[0], report.items[1], report.number));
    case ReportKind::kUnreadable:
      LogFailure("a report of a custom action could not be read.");
      return kResultOk;
    case ReportKind::kNone:
      break;
  }
  return kResultOk;
}

int RawInstallationHandler::OnActionStart(const MessageFlags&, const wchar_t* text) {
  if (Cancelled()) return kResultCancel;
  progress_->ActionStart(text);
  return kResultOk;
}

int RawInstallationHandler::OnActionData(const MessageFlags&, const wchar_t*) {
  if (Cancelled()) return kResultCancel;
  progress_->ActionData();
  return kResultOk;
}

int RawInstallationHandler::OnCancelShow(bool show) {
  cancel_handler_->EnableCancel(show);
  return kResultOk;
}

int RawInstallationHandler::OnProgressReset(std::int32_t total, bool forward, bool) {
  if (Cancelled()) return kResultCancel;
  progress_->Reset(static_cast<unsigned>(total), forward);
  return kResultOk;
}

int RawInstallationHandler::OnProgressReport(std::int32_t ticks) {
  if (Cancelled()) return kResultCancel;
  progress_->Report(static_cast<unsigned>(ticks));
  return kResultOk;
}

int RawInstallationHandler::OnProgressActionInfo(std::int32_t ticks) {
  if (Cancelled()) return kResultCancel;
  progress_->SetStep(static_cast<unsigned>(ticks));
  return kResultOk;
}

int RawInstallationHandler::OnProgressStep() {
  if (Cancelled()) return kResultCancel;
  progress_->Step();
  return kResultOk;
}

int WINAPI ExternalUiCallback(void* context, UINT message_type, LPCWSTR text) {
  if (context == nullptr || text == nullptr) return 0;
  try {
    return ResultToAnswer(Dispatch(*static_cast<InstallHandler*>(context), message_type, text));
  } catch (const Common::Error& error) {
    LogFailure(FullText(error));
  } catch (const std::exception& error) {
    LogFailure(error.what());
  } catch (...) {
    LogFailure("an unknown exception.");
  }
  return IDOK;
}

InstallHandler* SetCurrentInstallHandler(InstallHandler* handler) {
  const Common::Mutex::Guard guard(g_current_lock);
  InstallHandler* previous = g_current;
  g_current = handler;
  if (handler != nullptr) {
    MsiSetExternalUIByOrdinal(ExternalUiCallback, kAllMessages, handler);
  } else {
    MsiSetExternalUIByOrdinal(nullptr, 0, nullptr);
  }
  return previous;
}

InstallationControlImpl::~InstallationControlImpl() {
  if (handler_ != nullptr) SetCurrentInstallHandler(previous_);
}

void InstallationControlImpl::Initialize(ProgressCallback& progress,
                                         std::shared_ptr<MessagesCallback> messages,
                                         std::shared_ptr<CancelHandler> cancel_handler,
                                         Common::Event* cancel) {
  auto total = std::make_shared<TotalProgress>(progress);
  handler_ = std::make_shared<RawInstallationHandler>(std::move(total), std::move(messages),
                                                      std::move(cancel_handler), cancel);
  previous_ = SetCurrentInstallHandler(handler_.get());
  MsiSetInternalUIByOrdinal(INSTALLUILEVEL_NONE, nullptr);
}

UINT InstallationControlImpl::EnableLog(const std::wstring& path) {
  return MsiEnableLogByOrdinal(kLogMode, path.c_str(), 0);
}

UINT InstallationControlImpl::Install(const std::wstring& package, const std::wstring& command_line) {
  return MsiInstallProductByOrdinal(package.c_str(), command_line.c_str());
}

}  // namespace DezudororoInstaller::Msi
