#include "dezudororo/tools/golvane/install/custom_action/calls_executor.h"

#include <algorithm>

namespace Registration {

CallsExecutor::CallsExecutor() : all_reported_(false, false) {}

CallsExecutor::~CallsExecutor() {
  // The workers report under the lock and signal the event: both must outlive them.
  executions_.clear();
}

void CallsExecutor::Add(const std::wstring& name, std::unique_ptr<DezudororoInstaller::Call> call) {
  Common::Mutex::Guard guard(lock_);
  executions_[name] = DezudororoInstaller::AsyncExecution::Create(std::move(call), this, name);
  queued_.push_back(name);
}

bool CallsExecutor::IsEmpty() {
  Common::Mutex::Guard guard(lock_);
  return executions_.empty();
}

void CallsExecutor::Run() {
  all_reported_.Reset();
  std::vector<std::shared_ptr<DezudororoInstaller::AsyncExecution>> started;
  {
    Common::Mutex::Guard guard(lock_);
    if (queued_.empty()) return;
    for (const std::wstring& name : queued_) started.push_back(executions_.at(name));
    std::swap(queued_, running_);
    queued_.clear();
  }
  for (const std::shared_ptr<DezudororoInstaller::AsyncExecution>& execution : started) execution->Run();
  all_reported_.Wait();
}

void CallsExecutor::OnResult(const std::wstring& name, const Common::Error& error) {
  Common::Mutex::Guard guard(lock_);
  results_[name] = error;
  running_.erase(std::remove(running_.begin(), running_.end(), name), running_.end());
  if (error) queued_.push_back(name);
  if (running_.empty()) all_reported_.Set();
}

std::map<std::wstring, Common::Error> CallsExecutor::GetResults() {
  Common::Mutex::Guard guard(lock_);
  return results_;
}

}  // namespace Registration
