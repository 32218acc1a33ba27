// The job that carries one server request: it calls the handler, waits for its outcome, sends the response,
// and reports itself to its loop's registry. Every state change happens on the loop thread that serves the
// connection; the handler may report from any thread, and cancelling may come from any thread.
//
//   Created -> HandlingRequest -> SendingResponse -> Done
//
// The job completes exactly once: at Done, at the first stage error, or at the first stage outcome after a
// cancellation or the loss of the request.
#pragma once

#include <cstdint>
#include <memory>

#include "common/error.h"
#include "http/include/http/handlers.h"
#include "http/include/http/message.h"
#include "http/include/http/request_context.h"
#include "http/include/http/request_job.h"
#include "http/include/http/task_queue.h"

namespace Http {

inline constexpr char kCompletedTwiceText[] = "Completion handler called more than once!";

class RequestJobImpl final : public RequestJob,
                             public Async::ActionHandler,
                             public ErrorCallback,
                             public std::enable_shared_from_this<RequestJobImpl> {
 public:
  enum State : std::int32_t { kCreated = 0, kHandlingRequest, kSendingResponse, kDone };

  RequestJobImpl(std::unique_ptr<Request> request, RequestHandler& handler, EvTaskQueue& queue,
                 std::shared_ptr<RequestContext> context, RequestJobCompletion& completion);
  ~RequestJobImpl() override;

  void Start() override;
  Common::Error LastError() override { return last_error_; }
  void CancelRequest() override;
  // The running stage has ended (loop thread).
  void OnComplete(const Common::Error& error) override;
  // The request was destroyed (loop thread).
  void OnError(const Common::Error& error) override;

  // A stage's step in the loop threw: the job completes with the error unless it has already completed.
  void EndAfterThrow(const Common::Error& error);

  State GetState() const { return state_; }
  bool IsCompleted() const { return completed_; }

 private:
  void StateChange();
  Async::JobPtr HandleRequest();
  Async::JobPtr SendResponse();
  void NotifyCompleted();
  void CancelInnerJob();
  static void OnCancelSignalled(std::intptr_t, short, void* argument);

  std::unique_ptr<Request> request_;
  std::unique_ptr<Response> response_;
  RequestHandler& handler_;
  EvTaskQueue& queue_;
  std::shared_ptr<RequestContext> context_;
  RequestJobCompletion& completion_;
  Common::Error last_error_;
  State state_ = kCreated;
  bool cancelled_ = false;
  bool completed_ = false;
  EvTaskQueue::TaskRecord cancel_task_;
  Async::JobPtr inner_job_;
};

}  // namespace Http
