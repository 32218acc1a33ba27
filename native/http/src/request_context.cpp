/*
 * Follows one server request from arrival to end, recording the time, sizes and error of its
 * stages, tracing those that exceed a limit, and handing the record to the statistics monitor on
 * destruction. The stage methods share that record under one lock and expect to be called in
 * request order, since limits are measured from an earlier stage's time. A hook on the engine's
 * request reports when it goes away; a snapshot of its flags is taken then, and the raw pointers
 * are not used afterwards. Text descriptions of the request and response are built beforehand, so
 * stage lines need neither object.
 */
#include "http/include/http/request_context.h"

#include <evhtp/evhtp.h>

#include <cstring>

#include "common/assert.h"
#include "common/text_format.h"
#include "common/trace_logic.h"
#include "http/include/http/clock.h"
#include "http/include/http/errors.h"
#include "http/include/http/settings.h"
#include "http/include/http/string_stream.h"
#include "http/include/http/trace.h"
#include "http/include/http/trace_line.h"

namespace Http {

namespace {

// An engine hook: nothing may leave it.
evhtp_res OnRequestFini(evhtp_request_t*, void* argument) {
  // The argument is the context registered by the constructor. An exception from here would have
  // to unwind through the engine's C frames.
  try {
    static_cast<RequestContext*>(argument)->RequestDestroyed();
  } catch (...) {
  }
  return EVHTP_RES_200;
}

const char* Outcome(const Common::Error& error) {
  return error ? "with error" : "successfully";
}

bool DebugLines() {
  return Common::GetTraceThreshold() <= 1;
}

// A duration up to its end (now when the stage never ended) over a limit widened with its sign.
bool IsSlow(std::uint64_t started, std::uint64_t ended, std::uint64_t now, std::int32_t limit) {
  // Zero means the stage never began, which is not slow.
  if (started == 0) return false;
  const std::uint64_t end = ended != 0 ? ended : now;
  // A negative limit turns the check off: -1 widens to the largest 64-bit value, which no duration
  // exceeds. With start 1000, no end, now 1600 and limit 500, the 600 elapsed counts as slow.
  return end - started > static_cast<std::uint64_t>(static_cast<std::int64_t>(limit));
}

class HeaderDumper final : public HeaderVisitor {
 public:
  void Visit(const std::string& name, const std::string& value) override {
    // The line break goes before every header but the first, so the text has no trailing break and
    // callers add their own.
    if (!text.empty()) text += '\n';
    text += name;
    text += ": ";
    text += value;
  }
  std::string text;
};

const char* VersionText(std::uint8_t protocol) {
  switch (protocol) {
    case 1:
      return "1.0";
    case 2:
      return "1.1";
    default:
      return "INVALID";
  }
}

}  // namespace

std::string DumpHeaders(const Headers& headers) {
  HeaderDumper dumper;
  headers.Visit(dumper);
  return dumper.text;
}

// A loaded body's real size overrides the header. Content-Length 10 with 7 bytes loaded gives 7
// and 7; the same header with an unloaded body gives 10 claimed and 0 preloaded.
void GetBodySizes(const Headers& headers, const Body& body, std::uint64_t& claimed,
                  std::uint64_t& preloaded) {
  claimed = 0;
  preloaded = 0;
  std::string length;
  if (headers.Get("Content-Length", length)) {
    const auto wide = Common::WidenBytes(length.c_str(), length.size());
    std::uint64_t value = 0;
    // Parsing into a separate variable keeps claimed at 0 when the header is not a number.
    if (Common::ParseNumber(value, wide.get())) claimed = value;
  }
  if (body.IsLoaded()) claimed = preloaded = body.Size();
}

std::string DescribeRequest(const Request& request) {
  const Uri& uri = request.Uri();
  std::string text = MethodName(request.Method());
  text += ' ';
  const UriAuthority authority = uri.GetAuthority();
  if (!authority.host.empty()) {
    std::string scheme;
    try {
      scheme = uri.GetScheme();
    } catch (const Common::Error&) {
      // A scheme the URI cannot name is left out; the request is described all the same.
    }
    BufferedStringStream<1024> prefix;
    if (!scheme.empty()) prefix.Printf("%s://", scheme.c_str());
    // The host goes in as an argument, never as the format, because a percent sign in it would be
    // read as a directive.
    prefix.Printf("%s", authority.host.c_str());
    if (authority.port != 0) prefix.Printf(":%u", static_cast<unsigned>(authority.port));
    text += prefix.Str();
  }
  text += uri.GetPath().full;
  const std::string query = uri.GetQuery();
  if (!query.empty()) text += "?" + query;
  const std::string fragment = uri.GetFragment();
  if (!fragment.empty()) text += "#" + fragment;
  text += " HTTP/";
  text += VersionText(request.Protocol());
  const std::string headers = DumpHeaders(request.Headers());
  if (!headers.empty()) text += "\n" + headers;
  return text;
}

// Status 200 with header "A: b" and a loaded body of 5 bytes gives three lines: "200", "A: b" and
// "Body size, bytes: 5".
std::string DescribeResponse(const Response& response) {
  BufferedStringStream<128> text;
  text.Printf("%u", static_cast<unsigned>(response.Status()));
  const std::string headers = DumpHeaders(response.Headers());
  if (!headers.empty()) text.Printf("\n%s", headers.c_str());
  text.Printf("\n");
  // The cast only opens access to Body(); the calls below ask for its state and size, not its
  // bytes.
  auto& body = const_cast<Response&>(response).Body();
  if (body.IsLoaded())
    text.Printf("Body size, bytes: %llu", static_cast<unsigned long long>(body.Size()));
  else
    text.Printf("[unknown body size]");
  return text.Str();
}

// Must run on the thread that will use the raw request, because GetRawRequest refuses any other.
// The lock is borrowed from the loop's ThreadContext, and the engine keeps this object's address
// as the hook argument until the hook is removed or has run.
RequestContext::RequestContext(char tag, std::uint64_t id, const std::string& endpoint,
                               evhtp_connection* connection, evhtp_request* request, Common::Mutex& lock,
                               RequestStatisticsMonitor& monitor)
    : tag_(tag),
      id_(id),
      connection_(connection),
      request_(request),
      lock_(lock),
      monitor_(monitor),
      owner_thread_(GetCurrentThreadId()) {
  record_.method = kUnknownMethod;
  record_.method = static_cast<std::uint8_t>(evhtp_request_get_method(request));
  monitor_.RequestStarted(endpoint, MethodName(record_.method));
  record_.endpoint = endpoint;
  // A first stamp that RequestStarted later replaces; a request dropped before that stage still
  // has a start time for the slowness check.
  record_.request_started = Milliseconds();
  // libevhtp keeps every hook as a function without parameters.
  evhtp_request_set_hook(request, evhtp_hook_on_request_fini,
                         reinterpret_cast<evhtp_hook>(reinterpret_cast<void (*)()>(&OnRequestFini)), this);
}

RequestContext::~RequestContext() {
  // A live request would otherwise call its hook on a freed context. Once destroyed_ is set,
  // request_ may be gone and must not be touched.
  if (!destroyed_) UnhookRequest();
  const std::uint64_t now = Milliseconds();
  const TimeSettings& limits = GetTimeSettings();
  record_.slow_request =
      IsSlow(record_.request_started, record_.request_completed, now, limits.request_time_limit);
  record_.slow_response =
      IsSlow(record_.response_started, record_.response_completed, now, limits.response_time_limit);
  // Pairs with the RequestStarted call in the constructor, so the monitor sees an end for each
  // start.
  monitor_.RequestEnded(record_);
}

void RequestContext::UnhookRequest() {
  evhtp_request_unset_hook(request_, evhtp_hook_on_request_fini);
}

// Gives out the engine's pointer only on the constructing thread and only while the request lives.
// TakeSnapshot sets both flags tested here.
evhtp_request* RequestContext::GetRawRequest() const {
  if (finished_) Common::AssertionFailed("!RawReqFinished", __FILE__, __LINE__);
  if (GetCurrentThreadId() != owner_thread_) throw kWrongThreadText;
  if (destroyed_) throw kDestroyedRequestText;
  return request_;
}

// Call this before RequestStarted, whose trace line prints the description built here.
void RequestContext::SetRequest(const Request& request) {
  request_description_ = DescribeRequest(request);
  GetBodySizes(request.Headers(), const_cast<Request&>(request).Body(), record_.request_claimed,
               record_.request_preloaded);
}

// The format must take exactly one string; callers already hold lock_.
void RequestContext::StageDebugLine(const char* format, const char* text) {
  if (DebugLines()) TraceLine(1, kModuleNumber, tag_, id_, nullptr, format, text);
}

void RequestContext::CheckLimit(std::uint64_t from, std::uint64_t at, std::uint64_t limit, std::int32_t level,
                                const char* format) {
  // Zero means the earlier stage was never stamped. With from 1000, at 1250 and a limit of 200,
  // the line reports 250; a duration equal to the limit is not traced.
  if (from == 0 || at - from <= limit) return;
  TraceLine(level, kModuleNumber, tag_, id_, nullptr, format, static_cast<unsigned long long>(at - from));
}

void RequestContext::RequestStarted() {
  Common::Mutex::Guard hold(lock_);
  record_.request_started = Milliseconds();
  // Kept so that ResponseInitialized can tell whether the answer was produced on the same thread.
  request_start_thread_ = GetCurrentThreadId();
  StageDebugLine("Request started: %s", request_description_.c_str());
}

void RequestContext::RequestJobCreated() {
  Common::Mutex::Guard hold(lock_);
  record_.request_job_created = Milliseconds();
  StageDebugLine("%s", "Request job created.");
  CheckLimit(record_.request_started, record_.request_job_created, kRequestJobCreationLimit, 3,
             "Request job creation exceeded limit, took %llu millisecs.");
}

void RequestContext::RequestCompleted(const Common::Error& error) {
  Common::Mutex::Guard hold(lock_);
  // A non-zero stamp is also what tells the destructor that the request ended; without it the
  // duration runs on to the destruction time.
  record_.request_completed = Milliseconds();
  record_.request_completed_error = error;
  StageDebugLine("Request completed %s.", Outcome(error));
  CheckLimit(record_.request_started, record_.request_completed, kRequestCompletionLimit, 3,
             "Request completion exceeded limit, took %llu millisecs.");
}

void RequestContext::ResponseStarted() {
  Common::Mutex::Guard hold(lock_);
  record_.response_started = Milliseconds();
  // The description is the one stored by ResponseInitialized, so that stage has to come first for
  // the line to show the response.
  StageDebugLine("Response started:\n%s", response_description_.c_str());
}

// A null response is valid input: it is recorded as status 0 with zero sizes, and the error, if
// there is one, is kept beside it.
void RequestContext::ResponseInitialized(const Response* response, const Common::Error& error) {
  Common::Mutex::Guard hold(lock_);
  record_.response_initialized = Milliseconds();
  response_initialization_thread_ = GetCurrentThreadId();
  if (error) record_.SetResponseInitializedError(error);
  if (response != nullptr) {
    record_.status = response->Status();
    response_description_ = DescribeResponse(*response);
    GetBodySizes(response->Headers(), const_cast<Response*>(response)->Body(), record_.response_claimed,
                 record_.response_preloaded);
  } else {
    record_.status = 0;
    response_description_ = "[empty response]";
    record_.response_claimed = record_.response_preloaded = 0;
  }
  StageDebugLine("Response initialized %s.", Outcome(record_.response_initialized_error));
  // The same thread as RequestStarted is taken to mean that the handler answered synchronously and
  // occupied that thread, so the excess is traced at level 4 instead of 3.
  if (response_initialization_thread_ == request_start_thread_)
    CheckLimit(record_.request_started, record_.response_initialized, kResponseInitializationLimit, 4,
               "Response initialization completed synchronously and exceeded limit, took %llu millisecs.");
  else
    CheckLimit(record_.request_started, record_.response_initialized, kResponseInitializationLimit, 3,
               "Response initialization exceeded limit, took %llu millisecs.");
}

void RequestContext::ResponseJobCreated() {
  Common::Mutex::Guard hold(lock_);
  record_.response_job_created = Milliseconds();
  StageDebugLine("%s", "Response job created.");
  CheckLimit(record_.response_started, record_.response_job_created, kResponseJobCreationLimit, 3,
             "Response job creation exceeded limit, took %llu millisecs.");
}

void RequestContext::ResponseCompleted(const Common::Error& error) {
  Common::Mutex::Guard hold(lock_);
  record_.response_completed = Milliseconds();
  record_.response_completed_error = error;
  StageDebugLine("Response completed %s.", Outcome(error));
  CheckLimit(record_.response_started, record_.response_completed, kResponseCompletionLimit, 3,
             "Response completion exceeded limit, took %llu millisecs.");
}

// The counted bytes replace the Content-Length claim: 100 announced but 80 received leaves 80 in
// both fields. SetRequest must come earlier, as it writes the claimed size again.
void RequestContext::SetRequestBytesReceived(std::uint64_t count) {
  Common::Mutex::Guard hold(lock_);
  record_.request_not_preloaded = record_.request_claimed = count;
}

// Belongs after ResponseInitialized, which would otherwise overwrite the claimed size with the
// header's value.
void RequestContext::SetResponseBytesSent(std::uint64_t count) {
  Common::Mutex::Guard hold(lock_);
  record_.response_not_preloaded = record_.response_claimed = count;
}

// Returns a copy made under the lock, so the caller's fields stay consistent while later stages go
// on writing.
ServerRequestRecord RequestContext::Record() const {
  Common::Mutex::Guard hold(lock_);
  return record_;
}

// Reads the connection and the request directly, so it must run before the engine frees either of
// them.
void RequestContext::TakeSnapshot() {
  Common::Mutex::Guard hold(lock_);
  destroyed_ = true;
  ConnectionFlags& flags = record_.flags;
  flags.dns = false;
  const bool connection_error = (connection_->flags & EVHTP_CONN_FLAG_ERROR) != 0;
  // Set only for an error on a TLS connection; on a plain one the same error sets the connection
  // flag alone.
  flags.ssl = connection_->ssl != nullptr && connection_error;
  flags.connection = connection_error;
  flags.timeout = false;  // libevhtp keeps no time-out mark of its own
  flags.request = (request_->flags & EVHTP_REQ_FLAG_ERROR) != 0;
  flags.parser =
      connection_->parser != nullptr ? static_cast<std::int32_t>(htparser_get_error(connection_->parser)) : 0;
  // Separates a request that ran to its end from one that was cut off, which is what
  // RequestDestroyed decides on.
  finished_ = (request_->flags & EVHTP_REQ_FLAG_FINISHED) != 0;
}

void RequestContext::RequestDestroyed() {
  TakeSnapshot();
  // A finished request went away normally, so there is no error to trace or report.
  if (finished_) return;
  const Common::Error error = MakeInternalError(COMMON_ERROR_SITE, record_.flags);
  try {
    TraceErrorLine(4, tag_, id_, nullptr, error, nullptr);
  } catch (...) {
    // The job still learns that its request is gone.
  }
  // TakeSnapshot has released lock_ by now, so the callback may call stage methods that take it.
  if (error_callback_ != nullptr) error_callback_->OnError(error);
}

void RequestContext::CloseConnection() {
  // Repeated calls do nothing after the first successful close.
  if (connection_closed_) return;
  // The engine has already let go of the request, and the connection may be gone with it, so the
  // call is traced instead of using the pointer.
  if (destroyed_) {
    const Common::Error error = MakeHttpError(COMMON_ERROR_SITE, kConnectionCloseOnDestroyedRequest);
    TraceErrorLine(4, tag_, id_, nullptr, error, nullptr);
    return;
  }
  TakeSnapshot();
  // Freeing the connection also frees its request and would run the hook, reporting a deliberate
  // close to the job as an error. The snapshot comes first because it reads both objects, and the
  // destroyed_ mark it sets keeps the destructor from unhooking a freed request.
  UnhookRequest();
  evhtp_connection_free(connection_);
  connection_closed_ = true;
}

}  // namespace Http
