#include "http/include/http/handlers.h"

#include <evhtp/evhtp.h>

#include "common/assert.h"
#include "common/sync.h"
#include "common/utilities.h"
#include "http/include/http/errors.h"
#include "http/include/http/evhtp_data.h"
#include "http/include/http/request_context.h"
#include "http/include/http/request_job_impl.h"
#include "http/include/http/response_sender.h"
#include "http/include/http/threading_model.h"
#include "http/include/http/trace_line.h"

namespace Http {

namespace {

template <class Hook>
evhtp_hook AsHook(Hook hook) {
  return reinterpret_cast<evhtp_hook>(reinterpret_cast<void (*)()>(hook));
}

// A server request over libevhtp's request, read in place.
class EvhtpRequest final : public Request {
 public:
  EvhtpRequest(std::uint8_t phase, EvTaskQueue& queue, std::shared_ptr<RequestContext> context,
               std::string remote_address)
      : context_(std::move(context)),
        protocol_(RequestProtocol(context_->GetRawRequest())),
        method_(RequestMethod(context_->GetRawRequest())),
        uri_(*context_),
        headers_(*context_, std::move(remote_address)),
        body_(phase == 1, queue, context_) {}

  std::uint64_t Id() const override { return context_->GetId(); }
  void SetId(std::uint64_t) override {}
  std::string Endpoint() const override { return context_->GetEndpoint(); }
  void SetEndpoint(const std::string&) override {}
  std::uint8_t Protocol() const override { return protocol_; }
  void SetProtocol(std::uint8_t) override {}
  std::uint8_t Method() const override { return method_; }
  void SetMethod(std::uint8_t) override {}
  Http::Uri& Uri() override { return uri_; }
  const Http::Uri& Uri() const override { return uri_; }
  Http::Headers& Headers() override { return headers_; }
  const Http::Headers& Headers() const override { return headers_; }
  Http::Body& Body() override { return body_; }
  void SetBody(std::unique_ptr<Http::Body>) override {}

 private:
  std::shared_ptr<RequestContext> context_;
  std::uint8_t protocol_;
  std::uint8_t method_;
  EvhtpUri uri_;
  EvhtpHeaders headers_;
  EvhtpBody body_;
};

// Every request job's outcome is already traced by the job.
class NullActionHandler final : public Async::ActionHandler {
 public:
  void OnComplete(const Common::Error&) override {}
};

const std::shared_ptr<Async::ActionHandler>& NullHandler() {
  static const std::shared_ptr<Async::ActionHandler> handler = std::make_shared<NullActionHandler>();
  return handler;
}

// Answers at once; the engine adds "Connection: close" and closes the connection after the answer.
void Refuse(evhtp_request* request, std::uint16_t status) {
  request->flags &= ~EVHTP_REQ_FLAG_KEEPALIVE;
  SendWholeResponse(request, status, nullptr, 0);
}

// Inside a catch block of an engine entry: the error traced, and a trace that fails in turn stays here.
void TraceRaised() noexcept {
  try {
    TraceErrorLine(4, 0, 0, nullptr, CurrentExceptionError(COMMON_ERROR_SITE), nullptr);
  } catch (...) {
  }
}

void StartRequest(const HandlerEntry& entry, evhtp_request* request, std::uint8_t phase) {
  // Without worker loops every connection is served on the main loop.
  ThreadContext* loop = request->conn->thread != nullptr ? ThreadContextOf(request->conn->thread) : nullptr;
  if (loop == nullptr) loop = &entry.model->MainContext();
  const std::uint64_t id = NextRequestId();
  auto context = std::make_shared<RequestContext>('S', id, entry.path, request->conn, request, loop->context_lock,
                                                  *entry.statistics);
  auto wrapped = std::make_unique<EvhtpRequest>(phase, *loop->queue, context, RemoteAddress(request));
  context->SetRequest(*wrapped);
  RequestJobFactoryImpl factory(std::move(wrapped), *entry.handler);
  RequestJobPtr job = loop->registry->CreateJob(*loop->queue, context, factory, NullHandler());
  if (job == nullptr) {
    // The server is stopping: the request still gets an answer.
    Refuse(request, 503);
    return;
  }
  try {
    job->Start();
  } catch (...) {
    // A set-up that throws before the job's stages run (no memory, a trace sink) ends the job here: left
    // registered it would hold the server's stop for ever. The caller answers the request.
    loop->registry->OnJobCompleted(job);
    throw;
  }
}

}  // namespace

std::uint64_t NextRequestId() {
  static Common::Mutex lock;
  static std::uint64_t counter = 0;
  Common::Mutex::Guard hold(lock);
  return ++counter;
}

void SyncRequestHandler::Handle(Async::JobPtr& result, std::unique_ptr<Request> request,
                                std::unique_ptr<Response>& response, Async::ActionHandler& completion) {
  result.reset();
  std::unique_ptr<Response> answer;
  try {
    answer = HandleSync(std::move(request));
  } catch (const Common::Error& error) {
    completion.OnComplete(error);
    return;
  }
  response = std::move(answer);
  completion.OnComplete({});
}

// ---- Stubs

bool RequestHandlerStub::Handle(evhtp_request* request, std::uint8_t phase) {
  if (!routed_) {
    // As the engine answers a path that no route serves.
    if (phase == 1) SendWholeResponse(request, 404, nullptr, 0);
    return phase == 1;
  }
  if (handlers_.empty()) {
    Common::AssertionFailed("!Handlers.empty()", __FILE__, __LINE__);
    return false;
  }
  const std::uint8_t method = RequestMethod(request);
  for (const HandlerEntry& entry : handlers_) {
    if (entry.phase != phase || (entry.method != method && entry.method != kAnyMethod)) continue;
    if (phase == 0) {
      request->cb = nullptr;
      request->cbarg = nullptr;
      evhtp_connection_set_max_body_size(request->conn, ~std::uint64_t{0} >> 1);
    }
    try {
      StartRequest(entry, request, phase);
    } catch (...) {
      const Common::Error error = CurrentExceptionError(COMMON_ERROR_SITE);
      TraceErrorLine(4, 0, 0, nullptr, error, nullptr);
      SendErrorResponse(request, error);
    }
    return true;
  }
  if (phase == 0) {
    std::string length;
    std::uint64_t size = 0;
    if (FindInputHeader(request, "Content-Length", length) && ::ParseUnsignedNumber(size, length.c_str(), 10) &&
        size > kMaxLoadedBodySize) {
      request->cb = nullptr;
      Refuse(request, 413);
      return true;
    }
    evhtp_connection_set_max_body_size(request->conn, 0);  // back to the engine's bound
    return false;
  }
  TraceErrorLine(4, 0, 0, nullptr, MakeHttpError(COMMON_ERROR_SITE, kRequestHandlerNotFoundError), nullptr);
  SendWholeResponse(request, 405, nullptr, 0);
  return true;
}

std::uint16_t RequestHandlerStub::OnHeaders(evhtp_request* request, void*, void* argument) {
  try {
    // The parser goes on either way: a taken request's body is held back by its body object.
    static_cast<RequestHandlerStub*>(argument)->Handle(request, 0);
  } catch (...) {
    // Nothing crosses into the engine's C code.
    TraceRaised();
  }
  return EVHTP_RES_OK;
}

void RequestHandlerStub::OnRequest(evhtp_request* request, void* argument) {
  try {
    static_cast<RequestHandlerStub*>(argument)->Handle(request, 1);
  } catch (...) {
    TraceRaised();
  }
}

// ---- Registrar

namespace detail {
HeaderHookCalls g_header_hook_calls = {[](evhtp_callback* callback, RequestHandlerStub* stub) {
  return evhtp_callback_set_hook(callback, evhtp_hook_on_headers, AsHook(&RequestHandlerStub::OnHeaders), stub);
}};
}  // namespace detail

RequestHandlerStub& HandlersRegistrar::EnsureRequestHandlerStub(const std::string& path, RouteKind kind) {
  for (const auto& stub : stubs_) {
    if (stub->Path() != path) continue;
    // The text's callback comes first on the engine: a route of that text can never be served.
    if (!stub->Routed()) throw MakeHttpError(COMMON_ERROR_SITE, kInvalidEngineError);
    return *stub;
  }
  auto stub = std::make_unique<RequestHandlerStub>(path);
  evhtp_callback_t* callback = nullptr;
  switch (kind) {
    case RouteKind::kPath:
      callback = evhtp_set_cb(engine_, path.c_str(), &RequestHandlerStub::OnRequest, stub.get());
      break;
    case RouteKind::kGlob:
      callback = evhtp_set_glob_cb(engine_, path.c_str(), &RequestHandlerStub::OnRequest, stub.get());
      break;
    case RouteKind::kRegex:
      callback = evhtp_set_regex_cb(engine_, path.c_str(), &RequestHandlerStub::OnRequest, stub.get());
      break;
  }
  if (callback == nullptr) throw MakeHttpError(COMMON_ERROR_SITE, kInvalidEngineError);
  if (detail::g_header_hook_calls.set_headers_hook(callback, stub.get()) != 0) {
    // The callback stays on the engine with the stub as its argument: the stub stays too, unrouted.
    stub->Unroute();
    stubs_.push_back(std::move(stub));
    throw MakeHttpError(COMMON_ERROR_SITE, kInvalidEngineError);
  }
  stubs_.push_back(std::move(stub));
  return *stubs_.back();
}

void HandlersRegistrar::Visit(const Route& route, RouteKind kind, bool streaming, RequestHandler& handler) {
  try {
    RequestHandlerStub& stub = EnsureRequestHandlerStub(route.Path, kind);
    stub.Handlers().push_back(HandlerEntry{route.Method, static_cast<std::uint8_t>(streaming ? 0 : 1), false, &model_,
                                           &statistics_, &handler, route.Path});
  } catch (const Common::Error& error) {
    TraceErrorLine(4, 0, 0, nullptr, error, nullptr);
  }
}

void HandlersRegistrar::VisitRegex(const Route& route, bool streaming, RequestHandler& handler) {
  Visit(route, RouteKind::kRegex, streaming, handler);
}

void HandlersRegistrar::VisitGlob(const Route& route, bool streaming, RequestHandler& handler) {
  Visit(route, RouteKind::kGlob, streaming, handler);
}

void HandlersRegistrar::VisitPath(const Route& route, bool streaming, RequestHandler& handler) {
  Visit(route, RouteKind::kPath, streaming, handler);
}

RequestJobPtr RequestJobFactoryImpl::Create(EvTaskQueue& queue, const std::shared_ptr<RequestContext>& context,
                                            RequestJobCompletion& completion) {
  return std::make_shared<RequestJobImpl>(std::move(request_), handler_, queue, context, completion);
}

}  // namespace Http
