// The library's HTTP server: Run builds the event base, the libevhtp engine (optionally TLS), the event loops,
// the caller's routes and the built-in "/statistic", then binds; Stop cancels and awaits every running
// request job and takes it all down again, after which Run may be called anew.
//
//   Http::InstanceImpl server("ipv4:127.0.0.1", 0, settings, monitor);
//   Common::Error error = server.Run(routes);   // routes outlive the run
//   Http::RuntimeInfo info = server.GetRuntimeInfo();  // the port actually bound
//   server.Stop();
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/noncopyable.h"
#include "common/sync.h"
#include "common/text.h"
#include "http/include/http/handlers.h"
#include "http/include/http/statistics.h"

struct event_base;
struct evhtp;
struct evhtp_ssl_cfg;

namespace Http {

class ThreadingModel;

struct SslSettings {
  std::uint8_t Enabled = 0;
  std::string PemFile;
  std::string PrivFile;
};

struct ServerSettings {
  std::uint64_t MaxKeepAliveRequests = 0;  // 0: no limit
  std::int32_t Backlog = 128;
  std::uint16_t Threads = 0;
  SslSettings Ssl;
  std::string ServerId;
};

struct RuntimeInfo {
  std::uint8_t Running = 0;
  Common::WideString Address;
  std::int32_t Port = 0;
};

// A connection with nothing read or written for this long is closed.
inline constexpr int kIdleConnectionSeconds = 120;

namespace Server {

class Instance : public Common::NonCopyable {
 public:
  virtual ~Instance() = default;
  virtual Common::Error Run(HandlerSet& handlers) = 0;
  virtual Common::Error Stop() = 0;
  virtual RuntimeInfo GetRuntimeInfo() = 0;
};

}  // namespace Server

// GET "/statistic": the statistics text as "text/plain".
class StatisticsRequestHandler final : public SyncRequestHandler {
 public:
  explicit StatisticsRequestHandler(RequestStatisticsMonitor& monitor) : monitor_(monitor) {}
  std::unique_ptr<Response> HandleSync(std::unique_ptr<Request> request) override;

 private:
  RequestStatisticsMonitor& monitor_;
};

class InstanceImpl final : public Server::Instance {
 public:
  InstanceImpl(std::string address, std::int32_t port, const ServerSettings& settings,
               RequestStatisticsMonitor& statistics);
  ~InstanceImpl() override;

  // Success when already running (the handlers are not visited again).
  Common::Error Run(HandlerSet& handlers) override;
  Common::Error Stop() override;
  RuntimeInfo GetRuntimeInfo() override;

 private:
  std::string address_;
  std::int32_t port_;
  ServerSettings settings_;
  Common::Mutex lock_;
  bool running_ = false;
  std::shared_ptr<event_base> base_;
  std::shared_ptr<evhtp> engine_;
  RequestStatisticsMonitor& statistics_;
  std::unique_ptr<StatisticsRequestHandler> statistics_handler_;
  std::unique_ptr<ThreadingModel> model_;
  RequestHandlerStubs stubs_;
  std::unique_ptr<evhtp_ssl_cfg> ssl_config_;  // libevhtp keeps a pointer to it
};

}  // namespace Http
