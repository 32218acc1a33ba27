/*
 * Runs a job on its own thread and hands the outcome, an empty error on success, to the handler
 * under the execution's name.
 */
#include "dezudororo/installer/include/installer/common.h"


namespace DezudororoInstaller {

AsyncExecution::AsyncExecution(std::unique_ptr<AsyncJob> job, AsyncCompletionHandler* handler, std::wstring name)
    : job_(std::move(job)), handler_(handler), name_(std::move(name)) {}

AsyncExecution::~AsyncExecution() {
  // The thread holder goes first, while the name and the job that the thread's routine uses still
  // exist.
  holder_.reset();
  name_.clear();
  job_.reset();
}

std::shared_ptr<AsyncExecution> AsyncExecution::Create(std::unique_ptr<AsyncJob> job,
                                                       AsyncCompletionHandler* handler, std::wstring name) {
  return std::make_shared<AsyncExecution>(std::move(job), handler, std::move(name));
}

void AsyncExecution::Run() {
  holder_.reset();
  // The thread gets a bare pointer, which does not keep the execution alive.
  holder_ = std::make_unique<Common::JoiningThread>(
      std::make_unique<Common::Thread>(&AsyncExecution::Routine, this));
}

DWORD AsyncExecution::Routine(void* argument) {
  auto* execution = static_cast<AsyncExecution*>(argument);
  // The handler may release the last reference, so nothing of the execution is touched after it.
  AsyncCompletionHandler* handler = execution->handler_;
  try {
    Common::Error outcome;
    try {
      execution->job_->Execute();
    } catch (const Common::Error& error) {
      outcome = error;
    } catch (...) {
      outcome = MakeInternalError(COMMON_ERROR_SITE_AT("dezudororo\\installer\\common\\impl\\async_execution",
                               "DezudororoInstaller::AsyncExecution::Routine", 49));
    }
    if (handler != nullptr) {
      // A copy, because the handler may release the execution and would then be reading a
      // destroyed name.
      const std::wstring name = execution->name_;
      handler->OnCompleted(name, outcome);
    }
  } catch (...) {
  }
  // The result is 0 even after a failed job; the failure is reported only through the handler.
  return 0;
}

}  // namespace DezudororoInstaller
