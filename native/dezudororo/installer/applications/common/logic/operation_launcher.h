// The operation launcher: runs a list of operations as one batch on the batch's worker and hands the outcome
// to an OperationCallback on the thread that created the launcher, through a hidden window of its own.
//
// The batch's end travels as a message posted to that window, so the creating thread must run a message loop
// (the wizard's modal loop). A failure's error is serialised into the message and rebuilt there: the callback
// gets an equal but separate error.
//
//   HalbrinInstaller::OperationLauncher launcher(&callback);  // on the window thread
//   launcher.Add(std::make_unique<InstallMsiOperation>(...));
//   launcher.Start();  // OnCompleted, OnCancelled or OnFailed follows from the message loop
#pragma once

#include <windows.h>

#include <memory>

#include "common/error.h"
#include "common/noncopyable.h"
#include "dezudororo/installer/impl/operations/batch_operation.h"
#include "dezudororo/installer/impl/operations/operation.h"

namespace HalbrinInstaller {

// The receiver of a launcher's outcome, called on the thread that created the launcher.
class OperationCallback : Common::NonCopyable {
 public:
  virtual ~OperationCallback() = default;
  virtual void OnFailed(const Common::Error& error) = 0;
  virtual void OnCancelled() = 0;
  virtual void OnCompleted() = 0;
};

// Messages of the hidden window.
inline constexpr UINT kLauncherCompletedMessage = 0x401;
inline constexpr UINT kLauncherCancelledMessage = 0x402;
inline constexpr UINT kLauncherFailedMessage = 0x403;  // wParam: block size, lParam: the serialised error
// The hidden window's class, registered by every launcher (a second registration fails and is ignored).
inline constexpr wchar_t kLauncherWindowClass[] = L"QueueHelper";

// Made, filled, started, cancelled and destroyed on one window thread; meant for one run.
class OperationLauncher final : public DezudororoInstaller::BatchOperationHelper,
                                public DezudororoInstaller::BatchOperation {
 public:
  // The callback, not owned, must outlive the launcher. Creates the hidden window on the calling thread.
  explicit OperationLauncher(OperationCallback* callback);
  // Destroys the batch, which cancels a running one and waits for its worker, then the hidden window (a
  // message still queued is dropped): no callback comes after this.
  ~OperationLauncher() override;

  void Add(std::unique_ptr<DezudororoInstaller::Operation> operation);
  // Runs the list as a new batch; a batch already present is destroyed after the new one has been made.
  void Start();

  // Passed on to the current batch; nothing without one.
  void Cancel() override;
  void Suspend() override;
  void Resume() override;

  HWND GetWindow() const { return window_; }

  // BatchOperationHelper, called on the batch's worker.
  void SetStatusText(const std::wstring& text) override;
  HWND GetProgressWindow() override;
  const DezudororoInstaller::OperationList& GetOperations() override;
  void OnOperationStateChanged(const std::shared_ptr<DezudororoInstaller::Operation>& operation,
                               int state) override;
  bool OnOperationError(const std::shared_ptr<DezudororoInstaller::Operation>& operation,
                        const Common::Error& error) override;
  void OnBatchFailed() override;
  void OnBatchCancelled() override;
  void OnBatchCompleted() override;

 private:
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void Post(UINT message, WPARAM wparam, LPARAM lparam);

  DezudororoInstaller::OperationList operations_;
  Common::Error failure_;
  std::unique_ptr<DezudororoInstaller::BatchOperationImpl> batch_;
  OperationCallback* callback_;
  HWND window_ = nullptr;
};

}  // namespace HalbrinInstaller
