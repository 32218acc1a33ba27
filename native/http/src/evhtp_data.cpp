/*
 * Presents a libevhtp request through the library's URI, header and body interfaces, and writes
 * headers and body bytes back to it. The readers fetch the raw request from its context at each
 * call and copy what they return, except for body bytes, which stay in libevhtp's input buffer. A
 * loaded body is written to a stream from that buffer. A body still arriving goes through a
 * ReceiveJob, which alternates between reading from the connection and writing to the stream. The
 * job and the body share a BodyProgress that says whether the request is fully read and which job
 * to wake then.
 */
#include "http/include/http/evhtp_data.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/util.h>
#include <evhtp/evhtp.h>
#include <strings.h>

#include <cstring>
#include <vector>

#include "common/assert.h"
#include "http/include/http/errors.h"
#include "http/include/http/request_context.h"
#include "http/include/http/task_queue.h"

namespace Http {

namespace {

std::string Text(const void* text) {
  return text != nullptr ? static_cast<const char*>(text) : "";
}

template <class Hook>
evhtp_hook AsHook(Hook hook) {
  // libevhtp keeps every hook as a function without parameters.
  return reinterpret_cast<evhtp_hook>(reinterpret_cast<void (*)()>(hook));
}

// Header names compare without case, so a client's header in another spelling is recognized as
// well.
bool IsRemoteIpName(const char* name) {
  return strcasecmp(name, kRemoteIpHeader) == 0;
}

}  // namespace

// Feeds a body still arriving to a stream, one piece at a time; reports once. libevhtp's parser cannot be
// paused inside a body or at the headers and resumed where it stood, so pacing stops the connection's reading
// while a piece is with the stream, and pieces that arrive meanwhile wait in the request's input buffer.
class ReceiveJob final : public Async::Job,
                         public Streams::AsyncWriteHandler,
                         public std::enable_shared_from_this<ReceiveJob> {
 public:
  ReceiveJob(EvTaskQueue& queue, std::shared_ptr<RequestContext> context, std::shared_ptr<BodyProgress> progress,
             std::shared_ptr<Streams::WriteStream> stream, std::shared_ptr<Async::ActionHandler> handler)
      : queue_(queue),
        context_(std::move(context)),
        progress_(std::move(progress)),
        stream_(std::move(stream)),
        handler_(std::move(handler)) {}

  // Pending timer events and the shared progress hold plain pointers to this job, so both are
  // cleared before it goes. Another job that has become the reader is left in place.
  ~ReceiveJob() override {
    queue_.Cancel({&continue_, &write_completion_, &cancel_});
    if (progress_->reader == this) progress_->reader = nullptr;
  }

  // The lock is held until the record is stored: a task that fires at once on the loop first
  // cancels its record, and has to wait for the lock there.
  void Post() {
    Common::Mutex::Guard hold(queue_.Lock());
    queue_.PostTask(continue_, &OnContinue, this, 0, false);
  }

  // Asks the stream to give up its write, then leaves the rest to OnCancel on the loop, since the
  // flags and the raw request are not to be touched from here.
  void Cancel() override {
    stream_->CancelWrite(MakeHttpError(COMMON_ERROR_SITE, kReceiveJobCancelledError));
    Common::Mutex::Guard hold(queue_.Lock());
    queue_.PostTask(cancel_, &OnCancel, this, 0, false);
  }

  // The stream may report from another thread or from within Write, so the result is merely
  // posted; the argument object carries the error to the loop.
  void OnWritten(const Common::Error& error) override {
    Common::Mutex::Guard hold(queue_.Lock());
    queue_.PostTask(write_completion_, &OnWriteCompletion,
                    std::make_unique<EvTaskQueue::EventArgs1<ReceiveJob>>(this, error), 0);
  }

  // libevhtp has read the whole request.
  void OnRequestComplete() {
    COMMON_SAFE_ASSERT(!cancelled_);
    // With a write in flight nothing is posted: its completion calls Continue, which then finds
    // all_read set.
    if (!write_in_flight_) Post();
  }

 private:
  static void OnContinue(std::intptr_t, short, void* argument) {
    auto* job = static_cast<ReceiveJob*>(argument);
    job->queue_.Cancel({&job->continue_});
    // Continue may finish the job, and the handler may then release the last outside reference;
    // self keeps the object alive until the callback returns.
    const auto self = job->shared_from_this();
    job->Continue();
  }

  static void OnWriteCompletion(std::intptr_t, short, void* argument) {
    auto* args = static_cast<EvTaskQueue::EventArgs1<ReceiveJob>*>(argument);
    ReceiveJob* job = args->target;
    // Cancelling the record destroys args, so the target and the error are copied out first.
    const Common::Error error = args->error;
    job->queue_.Cancel({&job->write_completion_});
    const auto self = job->shared_from_this();
    job->write_in_flight_ = false;
    job->result_ = error;
    if (Common::Error::GetCode(error) != 0) job->failed_ = true;
    job->Continue();
  }

  static void OnCancel(std::intptr_t, short, void* argument) {
    auto* job = static_cast<ReceiveJob*>(argument);
    job->queue_.Cancel({&job->cancel_});
    const auto self = job->shared_from_this();
    // The job may have finished between Cancel and this callback; its handler has been told by
    // then.
    if (job->completed_) return;
    job->cancelled_ = true;
    if (!job->context_->IsRequestDestroyed()) job->Unhook();
    // While the stream still has a piece, the finish waits for OnWriteCompletion, whose Continue
    // sees cancelled_. The handler is thus not called with a write outstanding.
    if (!job->write_in_flight_) job->Finish();
  }

  static evhtp_res OnRead(evhtp_request_t* request, evbuffer* buffer, void* argument) {
    auto* job = static_cast<ReceiveJob*>(argument);
    // A piece while another is with the stream stays in the input buffer (libevhtp moves it there).
    if (job->write_in_flight_ || job->cancelled_ || job->failed_) return EVHTP_RES_OK;
    job->WritePiece(request, buffer);
    return EVHTP_RES_OK;
  }

  // Copies the bytes into a block of its own before draining the buffer, because the stream may
  // use them after this call returns. Reading stops here and resumes in Continue or Unhook, which
  // limits the job to one piece with the stream. Passing shared_from_this as the write handler
  // lets the stream hold the job until it reports.
  void WritePiece(evhtp_request* request, evbuffer* buffer) {
    const std::size_t length = evbuffer_get_length(buffer);
    write_in_flight_ = true;
    received_ += length;
    Streams::Block block = Streams::Block::Empty(length);
    evbuffer_copyout(buffer, block.data.get(), length);
    block.used = length;
    evbuffer_drain(buffer, length);
    bufferevent_disable(request->conn->bev, EV_READ);
    stream_->Write(Streams::BlockList{std::move(block)}, shared_from_this());
  }

  // The job's central step, run after the start, after each completed write and when the request
  // has been fully read. It finishes early when cancelled or when the request is gone, writes
  // waiting bytes next, and otherwise either waits for more or ends the stream.
  void Continue() {
    if (cancelled_ || context_->IsRequestDestroyed()) return Finish();
    evhtp_request* request = context_->GetRawRequest();
    if (write_in_flight_) return;
    // Waiting bytes go before new ones, even when the request is fully read. The read hook is
    // first set once this buffer is empty, and a completion drains it within the same callback, so
    // a later piece cannot overtake an earlier one.
    if (!failed_ && evbuffer_get_length(request->buffer_in) > 0) return WritePiece(request, request->buffer_in);
    if (!failed_ && !progress_->all_read) {
      // From here either OnRead brings the next piece or OnAllRead wakes the job through reader.
      progress_->reader = this;
      evhtp_request_set_hook(request, evhtp_hook_on_read, AsHook(&OnRead), this);
      bufferevent_enable(request->conn->bev, EV_READ);
      return;
    }
    Unhook();
    // After a failed write the stream is not finished and no byte count is stored; the handler
    // receives the write's error.
    if (!failed_) {
      stream_->Finish();
      context_->SetRequestBytesReceived(received_);
    }
    Finish();
  }

  // Needs a live request, so both callers check IsRequestDestroyed first.
  void Unhook() {
    evhtp_request* request = context_->GetRawRequest();
    evhtp_request_unset_hook(request, evhtp_hook_on_read);
    if (progress_->reader == this) progress_->reader = nullptr;
    // The rest of a body nobody reads any more is read and dropped by the engine.
    bufferevent_enable(request->conn->bev, EV_READ);
  }

  // Cancels the remaining tasks first, so none of them runs on a finished job. A second call stops
  // at the assertion and does not tell the handler again.
  void Finish() {
    queue_.Cancel({&continue_, &write_completion_, &cancel_});
    if (completed_) return (void)Common::AssertionFailed("!IsCompleted", __FILE__, __LINE__);
    completed_ = true;
    handler_->OnComplete(result_);
  }

  EvTaskQueue& queue_;
  std::shared_ptr<RequestContext> context_;
  std::shared_ptr<BodyProgress> progress_;
  std::shared_ptr<Streams::WriteStream> stream_;
  Common::Error result_;
  // The three tasks can be pending at the same time, for instance a cancel while a completion
  // waits, so each has a record of its own.
  EvTaskQueue::TaskRecord continue_;
  EvTaskQueue::TaskRecord write_completion_;
  EvTaskQueue::TaskRecord cancel_;
  std::shared_ptr<Async::ActionHandler> handler_;
  std::uint64_t received_ = 0;
  // These flags are used without a lock because just the callbacks on the loop touch them; Cancel
  // and OnWritten, which may run elsewhere, post a task instead.
  bool write_in_flight_ = false;
  bool failed_ = false;
  bool cancelled_ = false;
  bool completed_ = false;
};

namespace {
}  // namespace

std::string PercentDecode(const char* text) {
  if (text == nullptr) return {};
  const std::size_t length = std::strlen(text);
  // Decoding does not lengthen a text ("a%20b" shrinks from 5 characters to 3), so the zeroed
  // extra byte closes the result. A decoded zero byte ends it early.
  std::vector<unsigned char> buffer(length + 1, 0);
  unsigned char* out = buffer.data();
  evhtp_unescape_string(&out, reinterpret_cast<unsigned char*>(const_cast<char*>(text)), length);
  return reinterpret_cast<const char*>(buffer.data());
}

// ---- URI and query

void EvhtpUriQuery::Visit(HeaderVisitor& visitor) const {
  evhtp_query_t* query = context_.GetRawRequest()->uri->query;
  if (query == nullptr) return;
  evhtp_kv_t* kv;
  TAILQ_FOREACH(kv, query, next) visitor.Visit(Text(kv->key), PercentDecode(kv->val));
}

// Takes the first key that matches without regard to case: for a=1&A=2 the name "a" gives "1". A
// match whose value is null returns false and leaves the output alone.
bool EvhtpUriQuery::Get(const std::string& name, std::string& value) const {
  evhtp_query_t* query = context_.GetRawRequest()->uri->query;
  if (query == nullptr) return false;
  evhtp_kv_t* kv;
  TAILQ_FOREACH(kv, query, next) {
    if (kv->key != nullptr && strcasecmp(kv->key, name.c_str()) == 0) {
      if (kv->val == nullptr) return false;
      value = PercentDecode(kv->val);
      return true;
    }
  }
  return false;
}

std::string EvhtpUri::GetScheme() const {
  // Indexed by libevhtp's scheme number, where 0 means that the URI had none; the order must
  // follow its enumeration. A number outside 0 to 4 is thrown together with the rest of the URI.
  static const char* const kNames[] = {"", "ftp", "http", "https", "nfs"};
  const int scheme = context_.GetRawRequest()->uri->scheme;
  if (scheme >= 0 && scheme < 5) return kNames[scheme];
  const UriAuthority authority = GetAuthority();
  throw MakeInvalidSchemeError(COMMON_ERROR_SITE, scheme, authority.host, authority.port, GetPath().full,
                               GetQuery());
}

UriAuthority EvhtpUri::GetAuthority() const {
  UriAuthority authority;
  const evhtp_authority_t* raw = context_.GetRawRequest()->uri->authority;
  if (raw != nullptr) {
    authority.user = Text(raw->username);
    authority.password = Text(raw->password);
    authority.host = Text(raw->hostname);
    authority.port = raw->port;
  }
  return authority;
}

UriPath EvhtpUri::GetPath() const {
  UriPath path;
  const evhtp_path_t* raw = context_.GetRawRequest()->uri->path;
  if (raw != nullptr) {
    // Decoding loses the difference between a separator and an escaped one: /a%2Fb becomes /a/b,
    // so the result cannot be split back reliably.
    path.full = PercentDecode(raw->full);
    path.directory = PercentDecode(raw->path);
    path.file = PercentDecode(raw->file);
    path.match_start = PercentDecode(raw->match_start);
    path.match_end = PercentDecode(raw->match_end);
  }
  return path;
}

// Returned undecoded, so an escaped & inside a value can still be told from a separator.
std::string EvhtpUri::GetQuery() const {
  return Text(context_.GetRawRequest()->uri->query_raw);
}

std::string EvhtpUri::GetFragment() const {
  return Text(context_.GetRawRequest()->uri->fragment);
}

// ---- Headers

void EvhtpHeaders::Visit(HeaderVisitor& visitor) const {
  evhtp_headers_t* headers = context_.GetRawRequest()->headers_in;
  // The address comes first under its own name, and the loop skips a received header of that name,
  // so a visitor does not see the client's value.
  if (!remote_address_.empty()) visitor.Visit(kRemoteIpHeader, remote_address_);
  evhtp_kv_t* kv;
  TAILQ_FOREACH(kv, headers, next) {
    if (kv->key == nullptr || IsRemoteIpName(kv->key)) continue;
    visitor.Visit(kv->key, Text(kv->val));
  }
}

bool EvhtpHeaders::Get(const std::string& name, std::string& value) const {
  evhtp_request* request = context_.GetRawRequest();
  if (name == kRemoteIpHeader && !remote_address_.empty()) {
    value = remote_address_;
    return true;
  }
  // Reached when the spelling differs or no address is known; the client's own header is then
  // reported as missing instead of being returned.
  if (IsRemoteIpName(name.c_str())) return false;
  return FindInputHeader(request, name.c_str(), value);
}

// ---- Body

EvhtpBody::EvhtpBody(bool loaded, EvTaskQueue& queue, std::shared_ptr<RequestContext> context)
    : loaded_(loaded), queue_(queue), context_(std::move(context)), progress_(std::make_shared<BodyProgress>()) {
  if (loaded_) return;
  evhtp_request* request = context_->GetRawRequest();
  // Takes over the request's final callback with a plain pointer to the progress, which is why the
  // destructor has to take it back. Reading stays off until a ReceiveJob asks for data or the body
  // is destroyed.
  request->cb = &OnAllRead;
  request->cbarg = progress_.get();
  bufferevent_disable(request->conn->bev, EV_READ);
}

// Gives up the callback if it still belongs to this body and turns reading on again, so that the
// connection does not stay paused. An exception must not leave a destructor, hence the catch.
EvhtpBody::~EvhtpBody() {
  if (loaded_ || context_->IsRequestDestroyed()) return;
  try {
    evhtp_request* request = context_->GetRawRequest();
    if (request->cbarg == progress_.get()) {
      request->cb = nullptr;
      request->cbarg = nullptr;
    }
    bufferevent_enable(request->conn->bev, EV_READ);
  } catch (...) {
    // Off the loop thread the request is not ours to touch.
  }
}

void EvhtpBody::OnAllRead(evhtp_request*, void* argument) {
  auto* progress = static_cast<BodyProgress*>(argument);
  // Set before the job is woken, because Continue decides by it. Without a reader, a job started
  // later finds the flag on its first pass.
  progress->all_read = true;
  if (progress->reader != nullptr) progress->reader->OnRequestComplete();
}

// evbuffer_pullup makes the bytes contiguous; the pointer holds until the buffer is next changed.
// A count above the buffered size gives null, not a shorter piece, and an empty buffer gives null
// as well.
const std::uint8_t* EvhtpBody::Data(std::uint64_t count) {
  evbuffer* buffer = context_->GetRawRequest()->buffer_in;
  const std::size_t size = evbuffer_get_length(buffer);
  if (count == kWhole) return evbuffer_pullup(buffer, -1);
  if (count > size) return nullptr;
  return evbuffer_pullup(buffer, static_cast<ev_ssize_t>(count));
}

// Counts the bytes buffered now, which for a body still arriving is not its full length.
std::uint64_t EvhtpBody::Size() const {
  return evbuffer_get_length(context_->GetRawRequest()->buffer_in);
}

Async::JobPtr EvhtpBody::Write(std::shared_ptr<Streams::WriteStream> stream,
                               std::shared_ptr<Async::ActionHandler> handler) {
  if (loaded_) {
    evbuffer* buffer = context_->GetRawRequest()->buffer_in;
    const std::size_t size = evbuffer_get_length(buffer);
    Streams::BlockList blocks;
    if (size > 0) {
      // The bytes stay libevhtp's: the block neither owns nor copies them.
      std::uint8_t* bytes = evbuffer_pullup(buffer, -1);
      // The empty deleter leaves the memory to the input buffer, so the request must outlive the
      // write and its buffer must not change meanwhile.
      blocks.push_back(Streams::Block{std::shared_ptr<std::uint8_t>(bytes, [](std::uint8_t*) {}), size, size});
    }
    return WriteJob::Start(std::move(blocks), std::move(stream), std::move(handler));
  }
  auto job = std::make_shared<ReceiveJob>(queue_, context_, progress_, std::move(stream), std::move(handler));
  // Posted after make_shared, since the callbacks need an owner for shared_from_this. The posted
  // task holds a plain pointer: if the caller drops the returned job before it runs, the
  // destructor cancels it.
  job->Post();
  return job;
}

// ---- Operations on the raw request

void EvhtpHeadersAdder::Visit(const std::string& name, const std::string& value) {
  // The two ones make libevhtp copy the name and the value; without them the header would point
  // into the caller's strings.
  evhtp_headers_add_header(headers_, evhtp_header_new(name.c_str(), value.c_str(), 1, 1));
}

std::uint8_t RequestMethod(evhtp_request* request) {
  return static_cast<std::uint8_t>(evhtp_request_get_method(request));
}

std::uint8_t RequestProtocol(evhtp_request* request) {
  return static_cast<std::uint8_t>(request->proto);
}

// The first match counts. A header with a null value is found with an empty text, and value is
// untouched when nothing matches.
bool FindInputHeader(evhtp_request* request, const char* name, std::string& value) {
  evhtp_kv_t* kv;
  TAILQ_FOREACH(kv, request->headers_in, next) {
    if (kv->key != nullptr && strcasecmp(kv->key, name) == 0) {
      value = Text(kv->val);
      return true;
    }
  }
  return false;
}

// Adds a line without replacing an earlier one of the same name; HasOutputHeader tells whether
// there is one.
void AddOutputHeader(evhtp_request* request, const std::string& name, const std::string& value) {
  EvhtpHeadersAdder(request->headers_out).Visit(name, value);
}

bool HasOutputHeader(evhtp_request* request, const char* name) {
  evhtp_kv_t* kv;
  TAILQ_FOREACH(kv, request->headers_out, next) {
    if (kv->key != nullptr && strcasecmp(kv->key, name) == 0) return true;
  }
  return false;
}

void CopyOutputHeaders(evhtp_request* request, const Headers& headers) {
  EvhtpHeadersAdder adder(request->headers_out);
  headers.Visit(adder);
}

// Gives the numeric address without the port, and an empty text when there is no connection
// address or it is neither IPv4 nor IPv6.
std::string RemoteAddress(evhtp_request* request) {
  const sockaddr* address = request->conn != nullptr ? request->conn->saddr : nullptr;
  if (address == nullptr) return {};
  char text[128] = {};
  if (address->sa_family == AF_INET) {
    evutil_inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    evutil_inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  }
  return text;
}

// Gathers the blocks in a buffer of its own first, so a failed copy sends nothing of the body. An
// empty list is a success.
Common::Error WriteBody(evhtp_request* request, const Streams::BlockList& blocks) {
  if (blocks.empty()) return {};
  evbuffer* buffer = evbuffer_new();
  if (buffer == nullptr) return MakeHttpError(COMMON_ERROR_SITE, kWriteResponseBodyError);
  for (const Streams::Block& block : blocks) {
    if (block.used > 0 && evbuffer_add(buffer, block.data.get(), block.used) != 0) {
      evbuffer_free(buffer);
      return MakeHttpError(COMMON_ERROR_SITE, kWriteResponseBodyError);
    }
  }
  // Moves the bytes to the connection's output and leaves the buffer empty, so freeing it is
  // right. Success means queued, not sent.
  bufferevent_write_buffer(request->conn->bev, buffer);
  evbuffer_free(buffer);
  return {};
}

// The same for one run of bytes; null or a length of 0 writes nothing and is no error.
Common::Error WriteBody(evhtp_request* request, const void* bytes, std::uint64_t length) {
  if (bytes == nullptr || length == 0) return {};
  evbuffer* buffer = evbuffer_new();
  if (buffer == nullptr || evbuffer_add(buffer, bytes, length) != 0) {
    if (buffer != nullptr) evbuffer_free(buffer);
    return MakeHttpError(COMMON_ERROR_SITE, kWriteResponseBodyError);
  }
  bufferevent_write_buffer(request->conn->bev, buffer);
  evbuffer_free(buffer);
  return {};
}

}  // namespace Http
