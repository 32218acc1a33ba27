#include "http/include/http/request_job_impl.h"

#include <atomic>
#include <stdexcept>

#include "common/assert.h"
#include "http/include/http/errors.h"
#include "http/include/http/response_sender.h"
#include "http/include/http/trace.h"
#include "http/include/http/trace_line.h"

namespace Http {

namespace {

// A stage's step in the loop (a libevent callback): nothing may leave it. What the step throws ends the job
// with that error; the job is kept alive meanwhile, as the step may end the stage objects that hold the
// owner.
template <typename Step>
void InLoopStep(const std::weak_ptr<RequestJobImpl>& owner, Step&& step) noexcept {
  const std::shared_ptr<RequestJobImpl> job = owner.lock();
  try {
    step();
  } catch (...) {
    const Common::Error thrown = CurrentExceptionError(COMMON_ERROR_SITE);
    try {
      if (job != nullptr) job->EndAfterThrow(thrown);
    } catch (...) {
    }
  }
}

// A trace line whose sink throws is dropped: the job's own step goes on.
template <typename Trace>
void Quietly(Trace&& trace) noexcept {
  try {
    trace();
  } catch (...) {
  }
}

// The tracker of a stage: records the stage's end, then hands the outcome to the job.
class StageTracker final : public Async::ActionHandler {
 public:
  using Record = void (RequestContext::*)(const Common::Error&);
  StageTracker(std::shared_ptr<RequestContext> context, Async::ActionHandler& job, Record record)
      : context_(std::move(context)), job_(job), record_(record) {}
  void OnComplete(const Common::Error& error) override {
    ((*context_).*record_)(error);
    job_.OnComplete(error);  // may end this tracker: nothing after it
  }

 private:
  std::shared_ptr<RequestContext> context_;
  Async::ActionHandler& job_;
  Record record_;
};

// What the handler calls: once, from any thread; the outcome is taken into the loop. Its task is made with it,
// before the handler has it, so that the call only activates the task: nothing there can fail, and the job
// ends only in the loop.
class HandleRequestCompletion final : public Async::ActionHandler {
 public:
  using Args = EvTaskQueue::EventArgs1<HandleRequestCompletion>;
  HandleRequestCompletion(std::unique_ptr<Response>& response, EvTaskQueue& queue,
                          std::shared_ptr<RequestContext> context, Async::ActionHandler& tracker,
                          std::weak_ptr<RequestJobImpl> job)
      : response_(response),
        queue_(queue),
        context_(std::move(context)),
        tracker_(tracker),
        job_(std::move(job)) {
    auto args = std::make_unique<Args>(this, Common::Error());
    args_ = args.get();
    queue_.PrepareTask(task_, &InLoop, std::move(args));
  }
  ~HandleRequestCompletion() override { queue_.Cancel({&task_}); }

  void OnComplete(const Common::Error& error) override {
    if (calls_.fetch_add(1) != 0) throw std::logic_error(kCompletedTwiceText);
    Quietly([&] { context_->ResponseInitialized(response_.get(), error); });
    Common::Mutex::Guard hold(queue_.Lock());
    args_->error = error;  // the record still owns it: only the task, once activated, empties it
    queue_.Activate(task_);
  }

  bool Called() const { return calls_.load() != 0; }

 private:
  static void InLoop(std::intptr_t, short, void* argument) {
    auto* args = static_cast<Args*>(argument);
    HandleRequestCompletion* self = args->target;
    InLoopStep(self->job_, [self, args] { Deliver(self, args->error); });
  }

  static void Deliver(HandleRequestCompletion* self, Common::Error error) {
    self->queue_.Cancel({&self->task_});
    Async::ActionHandler& tracker = self->tracker_;
    if (!error && self->response_ == nullptr && !self->context_->IsRequestDestroyed()) {
      // Success without a response leaves nothing to send.
      error = MakeInternalError(COMMON_ERROR_SITE, ConnectionFlags{});
    }
    if (!error || self->context_->IsRequestDestroyed()) return tracker.OnComplete(error);
    if (self->response_ != nullptr) return tracker.OnComplete({});
    // The client gets the message alone; the whole chain goes to the trace.
    TraceErrorLine(4, 'S', self->context_->GetId(), nullptr, error, "answered 500");
    const Common::Error sent = SendErrorResponse(self->context_->GetRawRequest(), error);
    if (sent) TraceErrorLine(4, 'S', self->context_->GetId(), nullptr, sent, nullptr);
    tracker.OnComplete(error);
  }

  std::unique_ptr<Response>& response_;
  EvTaskQueue& queue_;
  std::shared_ptr<RequestContext> context_;
  Async::ActionHandler& tracker_;
  std::weak_ptr<RequestJobImpl> job_;
  std::atomic<std::int32_t> calls_{0};
  EvTaskQueue::TaskRecord task_;
  Args* args_ = nullptr;  // the outcome's place, owned by the task record
};

// What the send job calls, on the loop thread.
class SendResponseCompletion final : public Async::ActionHandler {
 public:
  SendResponseCompletion(std::shared_ptr<RequestContext> context, Async::ActionHandler& tracker,
                         std::weak_ptr<RequestJobImpl> job)
      : context_(std::move(context)), tracker_(tracker), job_(std::move(job)) {}
  void OnComplete(const Common::Error& error) override {
    InLoopStep(job_, [this, &error] {
      if (error) {
        TraceErrorLine(4, 'S', context_->GetId(), nullptr, error, nullptr);
        context_->CloseConnection();
      }
      tracker_.OnComplete(error);
    });
  }

 private:
  std::shared_ptr<RequestContext> context_;
  Async::ActionHandler& tracker_;
  std::weak_ptr<RequestJobImpl> job_;
};

// A stage's job with what must live as long as it: released job first, then completion, then tracker.
struct StageHolder {
  std::shared_ptr<Async::ActionHandler> tracker;
  std::shared_ptr<Async::ActionHandler> completion;
  Async::JobPtr job;
};

// The holder is made before the stage's worker gets the completion: nothing that can fail comes after.
std::shared_ptr<StageHolder> MakeStage(std::shared_ptr<Async::ActionHandler> completion,
                                       std::shared_ptr<Async::ActionHandler> tracker) {
  return std::make_shared<StageHolder>(StageHolder{std::move(tracker), std::move(completion), nullptr});
}

Async::JobPtr BindStage(std::shared_ptr<StageHolder> holder, Async::JobPtr job) noexcept {
  holder->job = std::move(job);
  Async::Job* raw = holder->job.get();
  return Async::JobPtr(std::move(holder), raw);
}

}  // namespace

#define JOB_TRACE(format) TraceLine(1, kModuleNumber, 'S', context_->GetId(), nullptr, format, static_cast<void*>(this))

RequestJobImpl::RequestJobImpl(std::unique_ptr<Request> request, RequestHandler& handler, EvTaskQueue& queue,
                               std::shared_ptr<RequestContext> context, RequestJobCompletion& completion)
    : request_(std::move(request)), handler_(handler), queue_(queue), context_(std::move(context)),
      completion_(completion) {
  context_->SetErrorCallback(this);
  JOB_TRACE("RequestJobImpl @%p: Created");
}

RequestJobImpl::~RequestJobImpl() {
  JOB_TRACE("RequestJobImpl @%p: Destroyed");
  queue_.Cancel({&cancel_task_});
  context_->SetErrorCallback(nullptr);
  inner_job_.reset();
  last_error_ = {};
  context_.reset();
  response_.reset();
  request_.reset();
}

void RequestJobImpl::Start() {
  StateChange();
}

void RequestJobImpl::StateChange() {
  switch (state_) {
    case kCreated:
      JOB_TRACE("RequestJobImpl @%p: StateChange: HandlingRequest");
      state_ = kHandlingRequest;
      inner_job_ = HandleRequest();
      break;
    case kHandlingRequest:
      JOB_TRACE("RequestJobImpl @%p: StateChange: SendingResponse");
      state_ = kSendingResponse;
      inner_job_ = SendResponse();
      break;
    case kSendingResponse:
      JOB_TRACE("RequestJobImpl @%p: StateChange: Done");
      state_ = kDone;
      break;
    case kDone:
      Common::AssertionFailed("!\"StateChange must not be called when Done\"", __FILE__, __LINE__);
      break;
  }
}

Async::JobPtr RequestJobImpl::HandleRequest() {
  context_->RequestStarted();
  auto tracker = std::make_shared<StageTracker>(context_, *this, &RequestContext::RequestCompleted);
  auto completion =
      std::make_shared<HandleRequestCompletion>(response_, queue_, context_, *tracker, weak_from_this());
  HandleRequestCompletion& handed = *completion;
  std::shared_ptr<StageHolder> stage = MakeStage(std::move(completion), std::move(tracker));
  // From here on the handler may hold the completion: the stage becomes the inner job before anything else
  // can throw, so that an unwinding start never frees what a late completion still calls.
  Async::JobPtr job;
  try {
    handler_.Handle(job, std::move(request_), response_, handed);
  } catch (...) {
    // A handler that raises, whatever it raises, ends its stage with that error (500 without a response).
    if (!handed.Called()) handed.OnComplete(CurrentExceptionError(COMMON_ERROR_SITE));
  }
  Async::JobPtr bound = BindStage(std::move(stage), std::move(job));
  try {
    context_->RequestJobCreated();
  } catch (...) {
    // Only its stage lines: the handler's outcome still ends the stage.
  }
  return bound;
}

Async::JobPtr RequestJobImpl::SendResponse() {
  context_->ResponseStarted();
  auto tracker = std::make_shared<StageTracker>(context_, *this, &RequestContext::ResponseCompleted);
  auto completion = std::make_shared<SendResponseCompletion>(context_, *tracker, weak_from_this());
  SendResponseCompletion& handed = *completion;
  std::shared_ptr<StageHolder> stage = MakeStage(std::move(completion), std::move(tracker));
  Async::JobPtr job;
  if (context_->IsRequestDestroyed()) {
    handed.OnComplete(MakeHttpError(COMMON_ERROR_SITE, kRequestAlreadyDestroyedError));
  } else {
    job = SendJob::Start(queue_, *context_, response_->Status(), response_->Headers(), response_->Body(),
                         handed);
  }
  Async::JobPtr bound = BindStage(std::move(stage), std::move(job));
  try {
    context_->ResponseJobCreated();
  } catch (...) {
    // Only its stage lines: the send job's outcome still ends the stage.
  }
  return bound;
}

void RequestJobImpl::OnComplete(const Common::Error& error) {
  const auto self = shared_from_this();
  if (cancelled_) {
    COMMON_SAFE_ASSERT(static_cast<bool>(last_error_));
    if (error) Common::Error::SetCause(last_error_, error);
    return NotifyCompleted();
  }
  if (error) {
    last_error_ = error;
    return NotifyCompleted();
  }
  StateChange();
  if (state_ == kDone) NotifyCompleted();
}

// The stage's outcome has arrived already: its worker is done. The client may have had no answer, so the
// connection closes; a trace that throws in turn stops neither.
void RequestJobImpl::EndAfterThrow(const Common::Error& error) {
  const auto self = shared_from_this();
  if (completed_) return;
  last_error_ = error;
  Quietly([&] {
    TraceErrorLine(4, 'S', context_->GetId(), nullptr, error, "RequestJobImpl @%p: ended by a throw",
                   static_cast<void*>(this));
  });
  Quietly([this] { context_->CloseConnection(); });
  NotifyCompleted();
}

// The job completes whatever its trace line does: the registry must let it go.
void RequestJobImpl::NotifyCompleted() {
  Quietly([this] { JOB_TRACE("RequestJobImpl @%p: NotifyCompleted"); });
  queue_.Cancel({&cancel_task_});
  if (completed_) return (void)Common::AssertionFailed("!IsCompleted", __FILE__, __LINE__);
  completed_ = true;
  completion_.OnJobCompleted(shared_from_this());
}

// On the thread that stops the server: a trace line that throws is dropped, and the cancel still goes into
// the loop.
void RequestJobImpl::CancelRequest() {
  Quietly([this] { JOB_TRACE("RequestJobImpl @%p: CancelRequest"); });
  Quietly([this] { JOB_TRACE("RequestJobImpl @%p: SignalCancel"); });
  Common::Mutex::Guard hold(queue_.Lock());
  queue_.PostTask(cancel_task_, &OnCancelSignalled, this, 0, false);
}

// A libevent callback: nothing may leave it. The handler may still be at work, so the job is not ended
// here; a handler's Cancel that throws leaves the job waiting for its outcome, as after any cancel.
void RequestJobImpl::OnCancelSignalled(std::intptr_t, short, void* argument) {
  auto* job = static_cast<RequestJobImpl*>(argument);
  Quietly([&] {
    TraceLine(1, kModuleNumber, 'S', job->context_->GetId(), nullptr, "RequestJobImpl @%p: CancelSignalled",
              argument);
  });
  job->queue_.Cancel({&job->cancel_task_});
  if (job->completed_) return;
  const auto self = job->shared_from_this();
  job->last_error_ = MakeHttpError(COMMON_ERROR_SITE, kRequestCancelledError);
  Quietly([job] { job->CancelInnerJob(); });
}

void RequestJobImpl::CancelInnerJob() {
  Quietly([this] { JOB_TRACE("RequestJobImpl @%p: CancelInnerJob"); });
  cancelled_ = true;
  if (inner_job_ != nullptr && inner_job_.get() != nullptr) inner_job_->Cancel();
}

void RequestJobImpl::OnError(const Common::Error& error) {
  Quietly([&] {
    TraceErrorLine(4, 'S', context_->GetId(), nullptr, error, "RequestJobImpl @%p: OnError",
                   static_cast<void*>(this));
  });
  if (completed_) return;
  last_error_ = error;
  CancelInnerJob();
}

}  // namespace Http
