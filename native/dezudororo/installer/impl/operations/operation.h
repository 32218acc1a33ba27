// The uninstaller's steps as operations, and the batch that runs a list of them on a worker thread.
//
// Every step (initialising, checking launch conditions, checking the uninstall password, running a package,
// writing the status file) is an `Operation`: a name for the log, an `Execute` that fails by throwing
// `Common::Error`, and a `Cancel` request that may come from another thread at any time. A
// `BatchOperationHelper` is the client of a batch: it hands over the list and hears, on the worker thread, of
// each operation's state and of the batch's end.
//
//   class Helper final : public DezudororoInstaller::BatchOperationHelper { ... };
//   DezudororoInstaller::BatchOperationImpl batch(&helper);  // running once constructed
//   batch.Cancel();                                          // the batch ends at its next poll
#pragma once

#include <windows.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/noncopyable.h"

namespace DezudororoInstaller {

// "An internal error.": the worker cannot take its own thread handle, or an operation threw something that
// is no Common::Error.
inline constexpr std::uint32_t kOperationInternalErrorCode = 0x00624E20;
// "Canceled": the batch found its cancel request before starting an operation. Any error whose head has this
// code stands for a cancelled operation, whoever raised it.
inline constexpr std::uint32_t kOperationCanceledCode = 0x00624E25;
// An installer run cancelled by the user (result 1602), and a cancelled file copy of the installation files.
inline constexpr std::uint32_t kInstallerCanceledCode = 0x00627539;
inline constexpr std::uint32_t kFileCopyCanceledCode = 0x01760006;

// True when a record of the chain, head or cause, carries one of the three cancellation codes.
bool IsCancellation(const Common::Error& error);

// The services a running operation may call.
class OperationHandler {
 public:
  virtual ~OperationHandler() = default;
  // A one-line status text for the user.
  virtual void SetStatusText(const std::wstring& text) = 0;
};

// The plain handler: status texts go to a window, when it is a live one.
class OperationHandlerImpl final : public OperationHandler {
 public:
  explicit OperationHandlerImpl(HWND status_window) : status_window_(status_window) {}
  void SetStatusText(const std::wstring& text) override;

 private:
  HWND status_window_;
};

class Operation {
 public:
  virtual ~Operation() = default;
  // The class name without namespace, for log lines ("InstallMsiOperation").
  virtual std::string GetName() = 0;
  // Performs the step; throws Common::Error on failure. May block for long.
  virtual void Execute(OperationHandler& handler) = 0;
  // Asks a running Execute to stop soon. Called from another thread, also before Execute or after it.
  virtual void Cancel() = 0;
};

using OperationList = std::list<std::shared_ptr<Operation>>;

class Cancellable : Common::NonCopyable {
 public:
  virtual ~Cancellable() = default;
  virtual void Cancel() = 0;
};

class BatchOperation : public Cancellable {
 public:
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
};

// An operation's state as the batch reports it.
enum OperationState : int {
  kOperationCompleted = 0,
  kOperationFailed = 1,
  kOperationCancelled = 2,
  kOperationStarted = 3,
};

// The client of a batch. All of these are called on the batch's worker thread.
class BatchOperationHelper : public OperationHandler {
 public:
  // A progress-bar control to drive (range 0 to the operation count, one step per operation), or null.
  virtual HWND GetProgressWindow() = 0;
  // Read once when the batch starts; must not change while it runs.
  virtual const OperationList& GetOperations() = 0;
  virtual void OnOperationStateChanged(const std::shared_ptr<Operation>& operation, int state) = 0;
  // After a failed operation: true skips it and goes on with the next, false stops the batch.
  virtual bool OnOperationError(const std::shared_ptr<Operation>& operation, const Common::Error& error) = 0;
  virtual void OnBatchFailed() = 0;
  virtual void OnBatchCancelled() = 0;
  // Every operation has run; failed ones that OnOperationError skipped count as run.
  virtual void OnBatchCompleted() = 0;
};

}  // namespace DezudororoInstaller
