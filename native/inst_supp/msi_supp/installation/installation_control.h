// One Windows Installer package run with the uninstaller's own interface: the installer's internal UI off,
// one process-wide external UI callback that hands every message to the current install handler, and the
// run's handler that drives the progress, asks the application and cancels on request.
//
//   Msi::InstallationControlImpl run;
//   run.Initialize(page, messages, cancel_handler, &cancel);   // cancel: an auto-reset event
//   run.EnableLog(log_path);
//   UINT result = run.Install(package, L"REMOVE=ALL");         // 0, 1602, 3010 or an error
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/noncopyable.h"
#include "common/sync.h"
#include "dezudororo/installer/include/installer/progress_callback.h"
#include "inst_supp/msi_supp/installation/messages.h"
#include "inst_supp/msi_supp/installation/progress.h"
#include "inst_supp/msi_supp/installation/records.h"

namespace DezudororoInstaller::Msi {

// What a handler operation answers; the callback turns it into the IDOK ... IDCONTINUE of Windows Installer.
enum HandlerResult : int {
  kResultNone = 0,
  kResultOk = 1,
  kResultCancel = 2,
  kResultAbort = 3,
  kResultRetry = 4,
  kResultIgnore = 5,
  kResultYes = 6,
  kResultNo = 7,
  kResultOther = 8,
  kResultContinue = 9,
};

// The decoded installer messages of a run.
class InstallHandler {
 public:
  virtual int OnFatalExit(const MessageFlags& flags, const wchar_t* text) = 0;
  virtual int OnError(const MessageFlags& flags, const wchar_t* text) = 0;
  virtual int OnWarning(const MessageFlags& flags, const wchar_t* text) = 0;
  virtual int OnOutOfDiskSpace(const MessageFlags& flags, const wchar_t* text) = 0;
  virtual int OnFilesInUse(const MessageFlags& flags, const wchar_t* text) = 0;
  virtual int OnUser(const MessageFlags& flags, const wchar_t* text) = 0;
  virtual int OnInfo(const MessageFlags& flags, const wchar_t* text) = 0;
  virtual int OnActionStart(const MessageFlags& flags, const wchar_t* text) = 0;
  virtual int OnInitialize(const MessageFlags& flags) = 0;
  virtual int OnTerminate(const MessageFlags& flags) = 0;
  virtual int OnShowDialog(const MessageFlags& flags) = 0;
  virtual int OnResolveSource(const MessageFlags& flags, const wchar_t* text) = 0;
  virtual int OnActionData(const MessageFlags& flags, const wchar_t* text) = 0;
  virtual int OnLanguage(std::int32_t language, std::int32_t code_page) = 0;
  virtual int OnCaption(const wchar_t* text) = 0;
  virtual int OnCancelShow(bool show) = 0;
  virtual int OnProgressReset(std::int32_t total, bool forward, bool script_in_progress) = 0;
  virtual int OnProgressReport(std::int32_t ticks) = 0;
  virtual int OnProgressActionInfo(std::int32_t ticks) = 0;
  virtual int OnProgressStep() = 0;
  virtual ~InstallHandler() = default;
};

// The run's handler: progress to the progress handler, questions to the messages callback, the cancel option
// to the cancel handler. Every message that moves the progress first waits at the operations' pause gate and
// polls the cancel event (auto-reset): when it is set the message is answered Cancel and nothing moves.
class RawInstallationHandler final : public InstallHandler {
 public:
  RawInstallationHandler(std::shared_ptr<ProgressHandler> progress,
                         std::shared_ptr<MessagesCallback> messages,
                         std::shared_ptr<CancelHandler> cancel_handler, Common::Event* cancel);

  int OnFatalExit(const MessageFlags&, const wchar_t*) override { return kResultNone; }
  int OnError(const MessageFlags& flags, const wchar_t* text) override;
  int OnWarning(const MessageFlags& flags, const wchar_t* text) override;
  int OnOutOfDiskSpace(const MessageFlags& flags, const wchar_t* text) override;
  int OnFilesInUse(const MessageFlags&, const wchar_t*) override { return kResultNone; }
  int OnUser(const MessageFlags&, const wchar_t*) override { return kResultNone; }
  int OnInfo(const MessageFlags& flags, const wchar_t* text) override;
  int OnActionStart(const MessageFlags& flags, const wchar_t* text) override;
  int OnInitialize(const MessageFlags&) override { return kResultOk; }
  int OnTerminate(const MessageFlags&) override { return kResultOk; }
  int OnShowDialog(const MessageFlags&) override { return kResultOk; }
  int OnResolveSource(const MessageFlags&, const wchar_t*) override { return kResultNone; }
  int OnActionData(const MessageFlags& flags, const wchar_t* text) override;
  int OnLanguage(std::int32_t, std::int32_t) override { return kResultOk; }
  int OnCaption(const wchar_t*) override { return kResultOk; }
  int OnCancelShow(bool show) override;
  int OnProgressReset(std::int32_t total, bool forward, bool script_in_progress) override;
  int OnProgressReport(std::int32_t ticks) override;
  int OnProgressActionInfo(std::int32_t ticks) override;
  int OnProgressStep() override;

 private:
  // True when the message is to be answered Cancel.
  bool Cancelled();

  std::shared_ptr<ProgressHandler> progress_;
  std::shared_ptr<MessagesCallback> messages_;
  std::shared_ptr<CancelHandler> cancel_handler_;
  Common::Event* cancel_;
};

// The messages answer as a handler result: Cancel 2, Retry 4, Continue 9, Ignore 5, anything else OK.
int AnswerToResult(int answer);
// A Windows dialog result as a handler result: IDOK to IDNO 1 to 7, IDCONTINUE 9, anything else 8.
int DialogResultToResult(int dialog_result);
// A handler result as the callback's answer to Windows Installer.
int ResultToAnswer(int result);

// Makes handler (may be null) the process-wide current one and registers the external UI callback for it
// (message filter 0x7FFF), or none for null; returns the handler that was current.
InstallHandler* SetCurrentInstallHandler(InstallHandler* handler);

// The external UI callback: context is the InstallHandler. Never throws: an error of a handler or callback is
// logged at level 4 and answered IDOK.
int WINAPI ExternalUiCallback(void* context, UINT message_type, LPCWSTR text);

class InstallationControl : Common::NonCopyable {
 public:
  virtual ~InstallationControl() = default;
  virtual void Initialize(ProgressCallback& progress, std::shared_ptr<MessagesCallback> messages,
                          std::shared_ptr<CancelHandler> cancel_handler, Common::Event* cancel) = 0;
  // MsiEnableLogW with mode 0x1FDF; the installer's result.
  virtual UINT EnableLog(const std::wstring& path) = 0;
  // MsiInstallProductW; the installer's result.
  virtual UINT Install(const std::wstring& package, const std::wstring& command_line) = 0;
};

// One run per object, one at a time per process. The destructor makes the previous handler current again.
class InstallationControlImpl final : public InstallationControl {
 public:
  InstallationControlImpl() = default;
  ~InstallationControlImpl() override;

  // The progress callback and the event must outlive the object.
  void Initialize(ProgressCallback& progress, std::shared_ptr<MessagesCallback> messages,
                  std::shared_ptr<CancelHandler> cancel_handler, Common::Event* cancel) override;
  UINT EnableLog(const std::wstring& path) override;
  UINT Install(const std::wstring& package, const std::wstring& command_line) override;

 private:
  std::shared_ptr<RawInstallationHandler> handler_;
  InstallHandler* previous_ = nullptr;
};

}  // namespace DezudororoInstaller::Msi
