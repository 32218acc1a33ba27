/*
 * Runs the HTTP server around a router: New binds the address and publishes a connection counter,
 * and ListenAndServe then serves on the listener that was opened. Binding comes first, so a bad or
 * occupied address is reported by New and the final address is known before serving starts. Each
 * request reaches the router through a wrapper that turns an escaping exception into a logged 500
 * answer. A server can be served only once, because serving gives the listener away.
 */
#include "keshlin/internal/http/server/server.h"

#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "keshlin/internal/http/rest/errors.h"
#include "platform/format.h"
#include "platform/http/conn.h"
#include "platform/http/server.h"
#include "platform/vars.h"
#include "tolvik/middleware/middleware.h"

namespace keshlin::http::server {

namespace phttp = platform::http;
using platform::Failf;
using platform::Result;

namespace {

// What the HTTP server takes for "no limit" where it has a default bound of its own.
constexpr platform::Duration kNoLimit = std::chrono::hours(24 * 365 * 50);
constexpr std::size_t kMaxStackTrace = 8192;

using LogFunc = std::function<void(const std::string&)>;

// The calling thread's stack, one frame a line, cut at kMaxStackTrace bytes.
std::string stackTrace() {
  // Holds at most 64 frames; a deeper stack is cut there, whatever its length in bytes.
  void* frames[64];
  const int n = backtrace(frames, 64);
  char** names = backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n && out.size() < kMaxStackTrace; ++i) {
    // backtrace_symbols returns null when it cannot allocate; each frame then becomes "?" so that
    // the depth still shows.
    out += names != nullptr ? names[i] : "?";
    out += '\n';
  }
  std::free(names);  // NOLINT: backtrace_symbols allocates with malloc
  // The loop checks the size before it adds a frame, so the last line can run past the limit and
  // is cut here.
  if (out.size() > kMaxStackTrace) out.resize(kMaxStackTrace);
  return out;
}

// The text of the failure in flight.
std::string failureText(const std::exception_ptr& failure) {
  // An exception_ptr gives no access to its object, so the failure is thrown again and sorted by
  // type. The last branch takes whatever is left, so nothing escapes from here.
  try {
    std::rethrow_exception(failure);
  } catch (const platform::Error& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s;
  } catch (...) {
    return "unknown failure";
  }
}

// Serves through next; a failure escaping it is logged with the stack and answered 500 with the REST error
// "General"/"InternalServerError" (debug "msg" the failure's text, no content type). The connection stays.
phttp::Handler nonPanicHandler(phttp::Handler next, LogFunc logErrorf) {
  return [next = std::move(next), logErrorf = std::move(logErrorf)](phttp::ResponseWriter& w,
                                                                    phttp::Request& r) {
    std::exception_ptr failure;
    try {
      next(w, r);
      return;
    } catch (...) {
      failure = std::current_exception();
    }
    // The same text goes to the log and to the client: a std::runtime_error("boom") is logged as
    // "Panic: boom, trace: ..." and answered with "boom" as the debug message.
    const std::string message = failureText(failure);
    if (logErrorf) logErrorf(platform::Sprintf("Panic: %v, trace: %s", message, stackTrace()));
    const rest::Error err = rest::NewError(rest::ReasonInternalServerError, message);
    w.WriteHeader(err.HTTPStatusCode);
    if (auto written = w.Write(err.MarshalJSON()); !written && logErrorf) {
      logErrorf(platform::Sprintf("Failed to recover panic in handler: %v", written.error().Message()));
    }
  };
}

class ServerImpl final : public Server {
 public:
  ServerImpl(const Settings& settings, std::shared_ptr<phttp::Router> router,
             std::shared_ptr<skelmar::Skelmar> logger, std::unique_ptr<phttp::Listener> listener,
             std::shared_ptr<std::atomic<std::int64_t>> connections)
      : logger_(std::move(logger)),
        address_(listener->Addr()),
        listener_(std::move(listener)),
        connections_(connections) {
    phttp::ServerConfig config;
    LogFunc logError;
    // The lambda holds its own reference to the logger. Without a logger the function stays empty,
    // which nonPanicHandler tests before each call.
    if (logger_) logError = [l = logger_](const std::string& text) { l->Error(text); };
    config.handler =
        nonPanicHandler([router](phttp::ResponseWriter& w, phttp::Request& r) { router->ServeHTTP(w, r); },
                        std::move(logError));
    // No route takes a longer body than ReadBody's bound: a longer declared one is refused before any handler
    // runs, and a shorter one is read on the network side first.
    config.body_limit = [](const phttp::Request&) { return phttp::kDefaultMaxBodyBytes; };
    config.handler_first = settings.HandlerFirst;
    config.read_timeout = settings.ReadTimeout;
    config.write_timeout = settings.WriteTimeout;
    // Zero or a negative value means no idle limit and is replaced by kNoLimit; the read and write
    // timeouts above are passed on unchanged.
    config.idle_timeout = settings.IdleTimeout > platform::Duration::zero() ? settings.IdleTimeout : kNoLimit;
    // Adds one for a new connection and takes one off when it closes; the states in between leave
    // the count alone. The callback shares ownership of the counter and does not need this object.
    config.conn_state = [connections](const phttp::ConnInfo&, phttp::ConnState state) {
      if (state == phttp::ConnState::kNew) connections->fetch_add(1);
      if (state == phttp::ConnState::kClosed) connections->fetch_sub(1);
    };
    http_ = std::make_unique<phttp::Server>(std::move(config));
  }

  std::string Address() const override { return address_; }

  Result<void> ListenAndServe() override {
    // Taking the listener out of the member makes a second call find null and fail with "already
    // served".
    std::unique_ptr<phttp::Listener> listener = std::move(listener_);
    if (!listener) return Failf("HTTP server terminated: %v", "already served");
    std::printf("HTTP server listening on %s\n", address_.c_str());
    // Output to a pipe or file is buffered, so without the flush the line could stay unseen while
    // the server runs.
    std::fflush(stdout);
    if (logger_) logger_->Info(platform::Sprintf("HTTP server listening on %s", address_));
    auto served = http_->Serve(std::move(listener));
    if (!served) return Failf("HTTP server terminated: %v", served.error().Message());
    return {};
  }

  void Close() override { http_->Close(); }

 private:
  std::shared_ptr<skelmar::Skelmar> logger_;
  // Has to stay declared before listener_: members are initialised in this order, and the address
  // is read from the listener before it is moved away.
  std::string address_;
  std::unique_ptr<phttp::Listener> listener_;
  std::shared_ptr<std::atomic<std::int64_t>> connections_;
  std::unique_ptr<phttp::Server> http_;
};

}  // namespace

Result<std::unique_ptr<Server>> New(const Settings& settings, std::shared_ptr<phttp::Router> router,
                                    std::shared_ptr<skelmar::Skelmar> logger) {
  std::string address = settings.Address;
  if (address.find(':') == std::string::npos) address += ":0";
  auto listener = phttp::ListenTCP(address, settings.KeepAlivePeriod);
  if (!listener) return Failf("Failed to listen on %s: %v", address, listener.error().Message());
  // Published only once listening has succeeded. Service "a" with instance "b" gives the name
  // "a_b_Connections".
  auto connections =
      platform::vars::PublishInt(settings.ServiceName + "_" + settings.InstanceName + "_Connections");
  return std::unique_ptr<Server>(std::make_unique<ServerImpl>(settings, std::move(router), std::move(logger),
                                                              std::move(*listener), std::move(connections)));
}

// Gives the matched pattern, such as "/c/{id}", and not the requested path. NewRouterObservability
// passes it on as the function that names a request's route.
std::string RouteTemplate(const phttp::Request& r) {
  return phttp::RoutePattern(r.ctx);
}

Result<phttp::Middleware> NewRouterObservability(const tolvik::TOLVIK& root,
                                                 const tolvik::config::Config& section) {
  return tolvik::middleware::NewRouterObservability(root, section, RouteTemplate);
}

}  // namespace keshlin::http::server
