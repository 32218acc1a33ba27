// How a program's request handlers reach the server: the program's HandlerSet registers each handler for a
// route (exact path, glob or regular expression, a method, streaming or not) through the HandlerVisitor the
// server gives it. One RequestHandlerStub per distinct path text sits on one libevhtp callback and picks the
// handler of an incoming request by method and by the moment the handler wants it (at the headers, or once
// the whole request is read); a method no entry serves is answered 405.
//
//   class Routes final : public Http::HandlerSet {
//     void Accept(Http::HandlerVisitor& visitor) override {
//       visitor.VisitPath({"/items", Http::kGet}, false, items_);   // items_ outlives the server's run
//     }
//   };
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/noncopyable.h"
#include "http/include/http/message.h"
#include "http/include/http/request_job.h"

struct evhtp;
struct evhtp_callback;
struct evhtp_request;

namespace Http {

class RequestContext;
class RequestStatisticsMonitor;
class ThreadingModel;

// Serves every method.
inline constexpr std::uint8_t kAnyMethod = 17;

struct Route {
  std::string Path;
  std::uint8_t Method = kGet;
};

class RequestHandler : public Common::NonCopyable {
 public:
  virtual ~RequestHandler() = default;
  // Owns the request from now on, fills the slot, and calls the completion exactly once, from any thread.
  // The job it leaves in result, if any, is cancelled when the server stops or the client goes.
  virtual void Handle(Async::JobPtr& result, std::unique_ptr<Request> request,
                      std::unique_ptr<Response>& response, Async::ActionHandler& completion) = 0;
};

// A handler that answers at once; a Common::Error it raises completes the request with that error.
class SyncRequestHandler : public RequestHandler {
 public:
  void Handle(Async::JobPtr& result, std::unique_ptr<Request> request, std::unique_ptr<Response>& response,
              Async::ActionHandler& completion) override;
  virtual std::unique_ptr<Response> HandleSync(std::unique_ptr<Request> request) = 0;
};

class HandlerVisitor : public Common::NonCopyable {
 public:
  virtual ~HandlerVisitor() = default;
  // Streaming: the handler starts at the headers and reads the body as it arrives. The handler is not owned.
  virtual void VisitRegex(const Route& route, bool streaming, RequestHandler& handler) = 0;
  virtual void VisitGlob(const Route& route, bool streaming, RequestHandler& handler) = 0;
  virtual void VisitPath(const Route& route, bool streaming, RequestHandler& handler) = 0;
};

class HandlerSet : public Common::NonCopyable {
 public:
  virtual ~HandlerSet() = default;
  // Registers every handler before it returns; the visitor is valid only during the call.
  virtual void Accept(HandlerVisitor& visitor) = 0;
};

enum class RouteKind { kPath, kGlob, kRegex };

// Request bodies above this size are refused on routes that do not stream.
inline constexpr std::uint64_t kMaxLoadedBodySize = 64ull << 20;

struct HandlerEntry {
  std::uint8_t method;
  std::uint8_t phase;  // 0: at the headers, 1: once the request is read
  bool copy = false;
  ThreadingModel* model;
  RequestStatisticsMonitor* statistics;
  RequestHandler* handler;
  std::string path;
};

// The handlers of one path text, the argument of its libevhtp callback.
class RequestHandlerStub final : public Common::NonCopyable {
 public:
  explicit RequestHandlerStub(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }
  // A stub whose callback could not get its headers hook: libevhtp cannot take the callback back, so the
  // stub stays for the callback's life, takes no handler and answers what reaches it 404.
  bool Routed() const { return routed_; }
  void Unroute() { routed_ = false; }
  std::vector<HandlerEntry>& Handlers() { return handlers_; }

  // Whether the request was taken.
  bool Handle(evhtp_request* request, std::uint8_t phase);

  // The engine's two entries.
  static std::uint16_t OnHeaders(evhtp_request* request, void* headers, void* argument);
  static void OnRequest(evhtp_request* request, void* argument);

 private:
  std::string path_;
  std::vector<HandlerEntry> handlers_;
  bool routed_ = true;
};
using RequestHandlerStubs = std::vector<std::unique_ptr<RequestHandlerStub>>;

// The server's HandlerVisitor while Run registers routes; failures are traced and the route skipped.
class HandlersRegistrar final : public HandlerVisitor {
 public:
  HandlersRegistrar(evhtp* engine, ThreadingModel& model, RequestStatisticsMonitor& statistics,
                    RequestHandlerStubs& stubs)
      : engine_(engine), model_(model), statistics_(statistics), stubs_(stubs) {}

  void VisitRegex(const Route& route, bool streaming, RequestHandler& handler) override;
  void VisitGlob(const Route& route, bool streaming, RequestHandler& handler) override;
  void VisitPath(const Route& route, bool streaming, RequestHandler& handler) override;

  // The stub of the text: the first registered one of any kind, or a new one on a new callback. Throws
  // "Invalid engine error" when libevhtp refuses the callback or its hook.
  RequestHandlerStub& EnsureRequestHandlerStub(const std::string& path, RouteKind kind);

 private:
  void Visit(const Route& route, RouteKind kind, bool streaming, RequestHandler& handler);

  evhtp* engine_;
  ThreadingModel& model_;
  RequestStatisticsMonitor& statistics_;
  RequestHandlerStubs& stubs_;
};

namespace detail {
// Sets the callback's headers hook to the stub's headers entry (the argument is the stub); non-zero on
// failure. libevhtp's evhtp_callback_set_hook unless a test puts a failing one in its place.
using SetHeadersHook = int (*)(evhtp_callback* callback, RequestHandlerStub* stub);
struct HeaderHookCalls {
  SetHeadersHook set_headers_hook;
};
extern HeaderHookCalls g_header_hook_calls;
}  // namespace detail

// The next request id of the process, from 1.
std::uint64_t NextRequestId();

// Makes the request job of a started request.
class RequestJobFactoryImpl final : public RequestJobFactory {
 public:
  RequestJobFactoryImpl(std::unique_ptr<Request> request, RequestHandler& handler)
      : request_(std::move(request)), handler_(handler) {}
  RequestJobPtr Create(EvTaskQueue& queue, const std::shared_ptr<RequestContext>& context,
                       RequestJobCompletion& completion) override;

 private:
  std::unique_ptr<Request> request_;
  RequestHandler& handler_;
};

}  // namespace Http
