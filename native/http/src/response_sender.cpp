/*
 * Answers a request through evhtp, either with a whole body from memory or as a stream.
 * SendJob::Start chooses by whether the body is loaded; a body that is not writes into an
 * EvhtpWriteStream and reports its end to the job. The stream's writes, finish and abort run as
 * tasks on the queue, and a write's handler is told when the connection's write hook fires or the
 * write fails. On both paths the job's outcome reaches its completion through a posted task.
 */
#include "http/include/http/response_sender.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <evhtp/evhtp.h>

#include <mutex>

#include "common/assert.h"
#include "common/sync.h"
#include "common/text_format.h"
#include "common/utilities.h"
#include "http/include/http/errors.h"
#include "http/include/http/evhtp_data.h"
#include "http/include/http/request_context.h"

namespace Http {

namespace {

Common::Mutex& IdentifierLock() {
  static Common::Mutex lock;
  return lock;
}

std::string* g_identifier = nullptr;

template <class Hook>
evhtp_hook AsHook(Hook hook) {
  // evhtp stores hooks under one generic function type and calls them by hook kind, so the
  // function given must have the exact signature of that kind.
  return reinterpret_cast<evhtp_hook>(reinterpret_cast<void (*)()>(hook));
}

// A body object may hold the connection's reading back; once the answer is complete the engine reads on to
// end the request.
void ReadOnAfterReply(evhtp_request* request) {
  bufferevent_enable(request->conn->bev, EV_READ);
}

}  // namespace

void SetServerIdentifier(const std::string& identifier) {
  Common::Mutex::Guard hold(IdentifierLock());
  // The first identifier stays: a later call does not replace it, as ServerIdentifier hands out
  // references to this very string.
  if (g_identifier == nullptr) g_identifier = new std::string(identifier);  // kept until the library unloads
}

void FreeServerIdentifier() {
  delete g_identifier;
  g_identifier = nullptr;
}

const std::string& ServerIdentifier() {
  static const std::string kNone;
  Common::Mutex::Guard hold(IdentifierLock());
  return g_identifier != nullptr ? *g_identifier : kNone;
}

Common::Error SendWholeResponse(evhtp_request* request, std::uint16_t status, const void* data,
                                std::uint64_t size) {
  // A Content-Length already among the output headers wins over the size given here.
  if (!HasOutputHeader(request, "Content-Length")) AddOutputHeader(request, "Content-Length", std::to_string(size));
  const std::string& identifier = ServerIdentifier();
  if (!identifier.empty() && !HasOutputHeader(request, "ServerID")) AddOutputHeader(request, "ServerID", identifier);
  evhtp_send_reply_start(request, status);
  Common::Error error;
  // A failed body write does not cut the sequence short: the reply is still ended and reading
  // enabled before the error is returned.
  if (size > 0) error = WriteBody(request, data, size);
  evhtp_send_reply_end(request);
  ReadOnAfterReply(request);
  return error;
}

Common::Error SendWholeResponse(evhtp_request* request, std::uint16_t status, const Headers& headers,
                                const void* data, std::uint64_t size) {
  CopyOutputHeaders(request, headers);
  return SendWholeResponse(request, status, data, size);
}

Common::Error SendErrorResponse(evhtp_request* request, const Common::Error& error) {
  const std::string text = Core::ConvertToUtf8(Common::Error::ToString(error));
  return SendWholeResponse(request, 500, text.data(), text.size());
}

// ---- EvhtpWriteStream

EvhtpWriteStream::EvhtpWriteStream(EvTaskQueue& queue, RequestContext& context, std::uint16_t status,
                                   std::uint64_t expected_length)
    : queue_(queue), context_(context), expected_(expected_length), finished_(expected_length == 0) {
  evhtp_request* request = context_.GetRawRequest();
  // Without a length the body ends with the connection: the engine must not add "Content-Length: 0".
  if (expected_ == kUnknownLength) request->flags |= EVHTP_REQ_FLAG_CHUNKED;
  evhtp_send_reply_start(request, status);
  // With an expected length of 0 no write is due that could end the reply, so it ends here; a
  // write that comes anyway gets kExtraResponseWriteError.
  if (finished_) evhtp_send_reply_end(context_.GetRawRequest());
}

EvhtpWriteStream::~EvhtpWriteStream() {
  // The tasks and the write hook carry a raw pointer to this stream, so both must be gone before
  // its members are.
  queue_.Cancel({&write_task_, &abort_task_});
  UnhookWrite();
  if (expected_ != kUnknownLength && !finished_) Common::AssertionFailed("IsFinished", __FILE__, __LINE__);
}

void EvhtpWriteStream::UnhookWrite() {
  if (!hooked_) return;
  hooked_ = false;
  if (!context_.IsRequestDestroyed()) {
    evhtp_connection_unset_hook(context_.GetRawRequest()->conn, evhtp_hook_on_write);
  }
}

void EvhtpWriteStream::Write(const Streams::BlockList& blocks,
                             std::shared_ptr<Streams::AsyncWriteHandler> handler) {
  Common::Mutex::Guard hold(queue_.Lock());
  queue_.PostTask(write_task_, &OnWrite,
                  std::make_unique<EvTaskQueue::EventArgs2<EvhtpWriteStream>>(this, blocks, std::move(handler)), 0);
}

void EvhtpWriteStream::OnWrite(std::intptr_t, short, void* argument) {
  auto* args = static_cast<EvTaskQueue::EventArgs2<EvhtpWriteStream>*>(argument);
  EvhtpWriteStream* stream = args->target;
  // The task record owns args, so blocks and handler are moved out before the record is cancelled.
  Streams::BlockList blocks = std::move(args->blocks);
  std::shared_ptr<Streams::AsyncWriteHandler> handler = std::move(args->handler);
  stream->queue_.Cancel({&stream->write_task_});
  stream->ProcessWrite(blocks, std::move(handler));
}

void EvhtpWriteStream::ProcessWrite(const Streams::BlockList& blocks,
                                    std::shared_ptr<Streams::AsyncWriteHandler> handler) {
  if (finished_) return handler->OnWritten(MakeHttpError(COMMON_ERROR_SITE, kExtraResponseWriteError));
  if (context_.IsRequestDestroyed()) {
    return handler->OnWritten(MakeHttpError(COMMON_ERROR_SITE, kConnectionClosedByClient));
  }
  evhtp_request* request = context_.GetRawRequest();
  // Handler and hook are in place before any data is written, so that success and failure both end
  // in NotifyPending.
  pending_ = std::move(handler);
  evhtp_connection_set_hook(request->conn, evhtp_hook_on_write, AsHook(&OnWritten), this);
  hooked_ = true;
  const Common::Error error = WriteBody(request, blocks);
  if (error) return NotifyPending(error);
  for (const Streams::Block& block : blocks) written_ += block.used;
  context_.SetResponseBytesSent(written_);
  // With 10 bytes expected, a write of 4 leaves the reply open and a further 6 ends it. A write
  // that overshoots ends it too. The handler of this last write still waits for the hook.
  if (expected_ != kUnknownLength && written_ >= expected_) {
    evhtp_send_reply_end(request);
    ReadOnAfterReply(request);
    finished_ = true;
  }
}

std::uint16_t EvhtpWriteStream::OnWritten(evhtp_connection*, void* argument) {
  static_cast<EvhtpWriteStream*>(argument)->NotifyPending({});
  return EVHTP_RES_OK;
}

void EvhtpWriteStream::NotifyPending(const Common::Error& error) {
  UnhookWrite();
  // Taking the handler out of pending_ first means it is told once: a second notification finds
  // null. The handler may also let go of the stream, so no member is used after the call.
  std::shared_ptr<Streams::AsyncWriteHandler> handler = std::move(pending_);
  if (handler != nullptr) handler->OnWritten(error);
}

Common::Error EvhtpWriteStream::Finish() {
  Common::Mutex::Guard hold(queue_.Lock());
  // Finish shares write_task_ with Write, so the record is cleared before it is posted again. The
  // returned success only says that the end is queued.
  EvTaskQueue::CancelRecord(write_task_);
  queue_.PostTask(write_task_, &OnFinish, this, 0, false);
  return {};
}

void EvhtpWriteStream::OnFinish(std::intptr_t, short, void* argument) {
  auto* stream = static_cast<EvhtpWriteStream*>(argument);
  stream->queue_.Cancel({&stream->write_task_});
  if (!stream->context_.IsRequestDestroyed()) {
    evhtp_request* request = stream->context_.GetRawRequest();
    evhtp_send_reply_end(request);
    ReadOnAfterReply(request);
  }
  // Set even when the request is gone, so that a later Write is refused and a later Abort does
  // nothing.
  stream->finished_ = true;
}

void EvhtpWriteStream::CancelWrite(const Common::Error&) {
  // Affects only a write still waiting in the queue; one already given to evhtp keeps its hook and
  // handler.
  queue_.Cancel({&write_task_});
}

void EvhtpWriteStream::Abort(const Common::Error& error) {
  Common::Mutex::Guard hold(queue_.Lock());
  // A record of its own lets the abort be queued while write_task_ is still in use.
  queue_.PostTask(abort_task_, &OnAbort, std::make_unique<EvTaskQueue::EventArgs1<EvhtpWriteStream>>(this, error),
                  0);
}

void EvhtpWriteStream::OnAbort(std::intptr_t, short, void* argument) {
  auto* args = static_cast<EvTaskQueue::EventArgs1<EvhtpWriteStream>*>(argument);
  EvhtpWriteStream* stream = args->target;
  const Common::Error error = args->error;
  stream->queue_.Cancel({&stream->abort_task_});
  if (stream->finished_) return;
  stream->queue_.Cancel({&stream->write_task_});
  // Set before the handler hears of the error, so that a write it asks for in response is refused.
  stream->finished_ = true;
  stream->NotifyPending(error);
}

// ---- SendJob

SendJob::SendJob(Key, EvTaskQueue& queue, RequestContext& context, Body& body, Async::ActionHandler& completion)
    : queue_(queue), context_(context), body_(body), completion_(completion) {}

// The job keeps plain references to queue, context, body and completion: all four must outlive it.
std::shared_ptr<SendJob> SendJob::Start(EvTaskQueue& queue, RequestContext& context, std::uint16_t status,
                                        const Headers& headers, Body& body, Async::ActionHandler& completion) {
  auto job = std::make_shared<SendJob>(Key(), queue, context, body, completion);
  evhtp_request* request = context.GetRawRequest();
  CopyOutputHeaders(request, headers);
  if (body.IsLoaded()) {
    // The reply is sent at once, but its outcome goes through a posted task like that of a
    // streamed body.
    job->OnComplete(SendWholeResponse(request, status, body.Data(Body::kWhole), body.Size()));
    return job;
  }
  std::uint64_t expected = kUnknownLength;
  std::string length;
  if (!headers.Get("Content-Length", length) || !::ParseUnsignedNumber(expected, length.c_str(), 10)) {
    // Without a usable Content-Length only the closing connection tells the client where the body
    // ends. The value is set again because a failed parse may have changed it.
    expected = kUnknownLength;
    job->close_after_ = true;
  }
  job->stream_ = std::make_shared<EvhtpWriteStream>(queue, context, status, expected);
  job->writing_job_ = body.Write(job->stream_, job);
  return job;
}

SendJob::~SendJob() {
  queue_.Cancel({&completion_task_});
  // The body's writing job is released before the stream it writes to.
  writing_job_.reset();
  stream_.reset();
}

void SendJob::Cancel() {
  if (completed_) return;
  // Cancelling does not complete the job: the outcome still has to arrive through OnComplete. For
  // a loaded body there is neither stream nor writing job, and only the flag is set.
  cancelled_ = true;
  if (stream_ != nullptr) stream_->Abort(MakeHttpError(COMMON_ERROR_SITE, kSendJobCancelledError));
  if (writing_job_ != nullptr) writing_job_->Cancel();
}

void SendJob::OnComplete(const Common::Error& error) {
  Common::Mutex::Guard hold(queue_.Lock());
  queue_.PostTask(completion_task_, &OnCompletion, std::make_unique<EvTaskQueue::EventArgs1<SendJob>>(this, error),
                  0);
}

void SendJob::OnCompletion(std::intptr_t, short, void* argument) {
  auto* args = static_cast<EvTaskQueue::EventArgs1<SendJob>*>(argument);
  SendJob* job = args->target;
  const Common::Error error = args->error;
  job->queue_.Cancel({&job->completion_task_});
  // The close comes before the completion is told, as that call may release the job and nothing
  // may touch it afterwards.
  if (job->close_after_) job->context_.CloseConnection();
  if (job->completed_) return (void)Common::AssertionFailed("!IsCompleted", __FILE__, __LINE__);
  job->completed_ = true;
  job->completion_.OnComplete(error);
}

}  // namespace Http
