// Writing a server response onto the client connection, on the connection's loop thread: the whole-response
// send for bodies held in memory and the server's own answers, and the send job, which streams a body that
// writes itself block by block, paced by the connection's write-done notifications.
//
//   Http::SendWholeResponse(request, 405, nullptr, 0);       // "Content-Length: 0", ServerID when set
//   auto job = Http::SendJob::Start(queue, context, status, headers, body, completion);
//
// The server identifier is set once per process: later settings keep the first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "http/include/http/message.h"
#include "http/include/http/task_queue.h"

struct evhtp_connection;
struct evhtp_request;

namespace Http {

class RequestContext;

inline constexpr std::uint64_t kUnknownLength = ~std::uint64_t{0};

// Stores the identifier unless one was stored before; an empty one means no "ServerID" header.
void SetServerIdentifier(const std::string& identifier);
const std::string& ServerIdentifier();
// Frees the stored identifier: the library's unload, alone (no lock), and nothing sends afterwards.
void FreeServerIdentifier();

// Adds "Content-Length" and "ServerID" when absent, writes status line, headers and body, and marks the
// request finished.
Common::Error SendWholeResponse(evhtp_request* request, std::uint16_t status, const void* data,
                                std::uint64_t size);
// The headers first, as new output headers.
Common::Error SendWholeResponse(evhtp_request* request, std::uint16_t status, const Headers& headers,
                                const void* data, std::uint64_t size);
// 500 with the error's message in UTF-8.
Common::Error SendErrorResponse(evhtp_request* request, const Common::Error& error);

// The stream a body that is not in memory writes itself to. Held in shared ownership.
class EvhtpWriteStream final : public Streams::WriteStream {
 public:
  // Starts the reply with the status at once. A known length finishes the request when reached.
  EvhtpWriteStream(EvTaskQueue& queue, RequestContext& context, std::uint16_t status,
                   std::uint64_t expected_length);
  ~EvhtpWriteStream() override;

  // Any thread; one write or finish outstanding at a time.
  void Write(const Streams::BlockList& blocks, std::shared_ptr<Streams::AsyncWriteHandler> handler) override;
  // Any thread: drops a queued write and finishes the request on the loop.
  Common::Error Finish() override;
  // Drops a queued write or finish; its handler hears nothing.
  void CancelWrite(const Common::Error& error) override;
  Common::Error Flush() override { return {}; }

  // Loop thread: queues the abort with the error for the pending writer.
  void Abort(const Common::Error& error);
  bool IsFinished() const { return finished_; }

 private:
  static void OnWrite(std::intptr_t, short, void* argument);
  static void OnFinish(std::intptr_t, short, void* argument);
  static void OnAbort(std::intptr_t, short, void* argument);
  static std::uint16_t OnWritten(evhtp_connection* connection, void* argument);
  void ProcessWrite(const Streams::BlockList& blocks, std::shared_ptr<Streams::AsyncWriteHandler> handler);
  void NotifyPending(const Common::Error& error);
  void UnhookWrite();

  EvTaskQueue& queue_;
  RequestContext& context_;
  std::uint64_t written_ = 0;
  std::uint64_t expected_;
  bool finished_;
  bool hooked_ = false;
  EvTaskQueue::TaskRecord write_task_;
  EvTaskQueue::TaskRecord abort_task_;
  std::shared_ptr<Streams::AsyncWriteHandler> pending_;
};

// The send stage of a request job: a memory body in one go, any other through an EvhtpWriteStream.
class SendJob final : public Async::Job,
                      public Async::ActionHandler,
                      public std::enable_shared_from_this<SendJob> {
 public:
  // Loop thread. The body belongs to the response, which outlives the job; the completion hears once.
  static std::shared_ptr<SendJob> Start(EvTaskQueue& queue, RequestContext& context, std::uint16_t status,
                                        const Headers& headers, Body& body, Async::ActionHandler& completion);
  ~SendJob() override;

  void Cancel() override;
  // Any thread: the outcome of the sending, taken into the loop.
  void OnComplete(const Common::Error& error) override;

 private:
  struct Key {};

 public:
  SendJob(Key, EvTaskQueue& queue, RequestContext& context, Body& body, Async::ActionHandler& completion);

 private:
  static void OnCompletion(std::intptr_t, short, void* argument);

  EvTaskQueue& queue_;
  RequestContext& context_;
  Body& body_;
  std::shared_ptr<EvhtpWriteStream> stream_;
  Async::JobPtr writing_job_;
  EvTaskQueue::TaskRecord completion_task_;
  Async::ActionHandler& completion_;
  bool close_after_ = false;
  bool cancelled_ = false;
  bool completed_ = false;
};

}  // namespace Http
