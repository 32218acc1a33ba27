// The batch: runs a helper's operations in order on a worker thread of its own, reports each operation's
// start (3), completion (0), failure (1) or cancellation (2) and the batch's end to the helper, logs each
// step on the default channel and drives the helper's progress bar.
//
// Pausing is cooperative: Suspend closes the process-wide pause gate, Resume, Cancel and the destructor open
// it, and the worker waits at the gate before each operation (the package run's install handler waits there
// too, before it answers the installer's next message). A thread is never stopped where it stands, so a
// paused worker holds no lock of the heap, the logging library or the installer.
//
//   {
//     DezudororoInstaller::BatchOperationImpl batch(&helper);  // returns once the worker runs
//     batch.Suspend();  // the next operation waits
//     batch.Resume();
//   }  // cancels the batch and waits for its worker
#pragma once

#include <windows.h>

#include <memory>

#include "common/joining_thread.h"
#include "common/sync.h"
#include "common/unique_handle.h"
#include "dezudororo/installer/impl/operations/operation.h"

namespace DezudororoInstaller {

// The process-wide pause gate, open from the start.
void ClosePauseGate();
void OpenPauseGate();
bool IsPauseGateOpen();
// Returns at once while the gate is open; otherwise waits until it opens.
void WaitAtPauseGate();

class BatchOperationImpl final : public BatchOperation {
 public:
  // Starts the batch at once and returns when its worker runs (or has already ended). The helper, not owned,
  // must outlive the batch. A thread that cannot be started raises its Common::Error.
  explicit BatchOperationImpl(BatchOperationHelper* helper);
  // Cancels the batch, calls the current operation's Cancel (also when the batch has ended) and waits for the
  // worker, unless it runs on the worker itself.
  ~BatchOperationImpl() override;

  // The cancel request: the running operation is asked to stop and the batch stops before the next one.
  void Cancel() override;
  // Close and open the pause gate; nothing without the worker's handle.
  void Suspend() override;
  void Resume() override;

  // The worker's function: 0 when the batch completed or was cancelled, 1 when it failed.
  static DWORD WorkingThread(void* batch);

 private:
  enum class End { kCompleted, kCancelled, kFailed };

  End Run();
  // The end a Common::Error gives: cancelled for the code 0x00624E25, failed for any other.
  static End EndOf(const Common::Error& error);
  void CancelCurrent();
  bool HasWorkerHandle() const;

  Common::Mutex lock_;
  std::shared_ptr<Operation> current_;
  BatchOperationHelper* helper_;
  Common::Event started_;
  Common::Event cancel_;
  Common::KernelHandle worker_handle_;
  std::unique_ptr<Common::JoiningThread> worker_;
};

namespace detail {
// The worker's duplication of its own thread handle, replaceable by tests.
struct BatchCalls {
  BOOL(WINAPI* duplicate_handle)
  (HANDLE source_process, HANDLE source, HANDLE target_process, HANDLE* target, DWORD access, BOOL inherit,
   DWORD options);
  DWORD(WINAPI* gate_wait)(HANDLE gate, DWORD milliseconds);
};
extern BatchCalls g_batch_calls;
// The wait at a closed pause gate, replaceable by tests.
}  // namespace detail

}  // namespace DezudororoInstaller
