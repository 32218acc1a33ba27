// The request jobs alive on one event loop. Every request job is made through its loop's registry and tells
// the registry when it has ended; when the server stops, the registry refuses new jobs, cancels the running
// ones and lets the stopping thread wait for the last of them.
//
//   auto job = registry.CreateJob(queue, context, factory, handler);  // null once closing
//   ...
//   registry.CloseAndWait();  // cancels what runs, returns after the last OnJobCompleted
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "common/error.h"
#include "common/noncopyable.h"
#include "common/sync.h"
#include "http/include/http/message.h"

namespace Http {

class EvTaskQueue;
class RequestContext;

class RequestJob : public Common::NonCopyable {
 public:
  virtual ~RequestJob() = default;
  // A copy of the job's error; empty while it has none.
  virtual Common::Error LastError() = 0;
  virtual void Start() = 0;
  // Any thread: asks the job to end soon.
  virtual void CancelRequest() = 0;
};
using RequestJobPtr = std::shared_ptr<RequestJob>;

// Told once by a job when it has ended.
class RequestJobCompletion : public Common::NonCopyable {
 public:
  virtual ~RequestJobCompletion() = default;
  virtual void OnJobCompleted(const RequestJobPtr& job) = 0;
};

class RequestJobFactory : public Common::NonCopyable {
 public:
  virtual ~RequestJobFactory() = default;
  // A new job that reports its end to the completion.
  virtual RequestJobPtr Create(EvTaskQueue& queue, const std::shared_ptr<RequestContext>& context,
                               RequestJobCompletion& completion) = 0;
};

class RequestJobRegistry : public RequestJobCompletion {
 public:
  RequestJobRegistry();
  ~RequestJobRegistry() override = default;

  // The job made by the factory and filed with the handler, told when it ends; null while closing.
  RequestJobPtr CreateJob(EvTaskQueue& queue, const std::shared_ptr<RequestContext>& context,
                          RequestJobFactory& factory, std::shared_ptr<Async::ActionHandler> handler);
  // Tells the job's handler its last error and forgets the job.
  void OnJobCompleted(const RequestJobPtr& job) override;

  // Refuses new jobs and asks every filed one to cancel, outside the lock; returns the jobs it asked (their
  // references held). The all-done event is set at once when there were none.
  std::vector<RequestJobPtr> Close();
  // Close, then wait until the last job has ended.
  void CloseAndWait();
  // The all-done event (automatic reset).
  Common::Event& AllDone() { return all_done_; }

 private:
  struct Entry {
    RequestJobPtr job;
    std::shared_ptr<Async::ActionHandler> handler;
  };

  std::map<const RequestJob*, Entry> jobs_;
  bool closing_ = false;
  Common::Mutex lock_;
  Common::Event all_done_;
};

}  // namespace Http
