/*
 * Holds a reference to each created job until it reports completion, and lets shutdown wait for
 * them all. Once Close sets closing_, under the same lock that guards the map, CreateJob returns
 * null; the completion that empties the map then sets all_done_, which CloseAndWait waits for.
 */
#include "http/include/http/request_job.h"

#include <utility>

namespace Http {

RequestJobRegistry::RequestJobRegistry() : all_done_(false, false) {}

RequestJobPtr RequestJobRegistry::CreateJob(EvTaskQueue& queue,
                                            const std::shared_ptr<RequestContext>& context,
                                            RequestJobFactory& factory,
                                            std::shared_ptr<Async::ActionHandler> handler) {
  Common::Mutex::Guard hold(lock_);
  if (closing_) return nullptr;
  RequestJobPtr job = factory.Create(queue, context, *this);
  if (job != nullptr) jobs_[job.get()] = Entry{job, std::move(handler)};
  return job;
}

void RequestJobRegistry::OnJobCompleted(const RequestJobPtr& job) {
  RequestJobPtr released;  // the registry's reference goes after the lock
  {
    Common::Mutex::Guard hold(lock_);
    const auto found = jobs_.find(job.get());
    if (found == jobs_.end()) return;
    if (found->second.handler != nullptr) found->second.handler->OnComplete(job->LastError());
    released = std::move(found->second.job);
    jobs_.erase(found);
    if (closing_ && jobs_.empty()) all_done_.Set();
  }
}

std::vector<RequestJobPtr> RequestJobRegistry::Close() {
  std::vector<RequestJobPtr> jobs;
  {
    Common::Mutex::Guard hold(lock_);
    closing_ = true;
    for (const auto& [key, entry] : jobs_) jobs.push_back(entry.job);
  }
  // The cancels run without lock_, on copied pointers that keep the jobs alive even if
  // OnJobCompleted erases their entries meanwhile.
  for (const RequestJobPtr& job : jobs) job->CancelRequest();
  // With no jobs left, no completion would come to set the event.
  if (jobs.empty()) all_done_.Set();
  return jobs;
}

void RequestJobRegistry::CloseAndWait() {
  const std::vector<RequestJobPtr> jobs = Close();
  all_done_.Wait();
}

}  // namespace Http
