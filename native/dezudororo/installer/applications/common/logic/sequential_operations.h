// The quiet driver's way of running operations: one after another on the calling thread, each step logged,
// each completed operation reported to the callback, and the first failure reported and passed on.
//
//   HalbrinInstaller::NullOperationCallback callback;
//   HalbrinInstaller::SequentialOperations run(&callback);
//   run.Add(std::make_shared<InstallMsiOperation>(...));
//   run.Run();  // throws the first failure's Common::Error
#pragma once

#include <memory>

#include "common/noncopyable.h"
#include "dezudororo/installer/applications/common/logic/operation_launcher.h"
#include "dezudororo/installer/impl/operations/operation.h"

namespace HalbrinInstaller {

class SequentialOperations : Common::NonCopyable {
 public:
  // The callback, not owned, must outlive the runner.
  explicit SequentialOperations(OperationCallback* callback) : callback_(callback) {}

  void Add(std::shared_ptr<DezudororoInstaller::Operation> operation);
  // OnCompleted after each operation; at the first failure OnCancelled (a cancellation code anywhere in the
  // chain) or OnFailed, and the same error leaves Run. An error of the callback leaves Run in its place.
  void Run();

 private:
  DezudororoInstaller::OperationList operations_;
  OperationCallback* callback_;
};

// A callback that hears nothing.
class NullOperationCallback final : public OperationCallback {
 public:
  void OnFailed(const Common::Error&) override {}
  void OnCancelled() override {}
  void OnCompleted() override {}
};

}  // namespace HalbrinInstaller
