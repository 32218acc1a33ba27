// The library's HTTP client: one instance with the client settings and the default proxy, and sessions that
// send one request at a time through libcurl's easy interface, synchronously.
//
//   Http::Client::CurlInstanceImpl client(settings, monitor);
//   auto session = client.CreateSession(session_settings);
//   std::unique_ptr<Http::Response> response;
//   session->Send(std::move(request), response, handler);  // throws Common::Error on a libcurl failure
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/noncopyable.h"
#include "common/sync.h"
#include "http/include/http/message.h"
#include "http/include/http/statistics.h"

namespace Http::Client {

struct ProxySettings {
  std::string Host;  // empty: no proxy
  std::uint32_t Port = 0;
  std::string UserName;
  std::string Password;
};

struct ClientSslSettings {
  std::uint8_t Enabled = 0;
  std::string CAFile;
  std::string CAPath;  // the CA bundle file handed to libcurl
  std::int32_t VerifyHost = 2;
  std::int32_t VerifyPeer = 1;
};

struct ClientSettings {
  std::uint16_t Reserved = 0;
  ClientSslSettings Ssl;
  std::int32_t Reserved2 = 0;
  ProxySettings Proxy;
};

inline constexpr std::uint32_t kNoPeerVerification = 4;

struct SessionSettings {
  std::string Name;
  std::string Description;
  std::int32_t Reserved = 0;
  std::int32_t TimeLimit = 0;  // seconds; 0: none
  std::uint32_t Flags = 0;
  ProxySettings Proxy;  // used instead of the default when its host is set
};

class RequestSession : public Common::NonCopyable {
 public:
  virtual ~RequestSession() = default;
  virtual Async::JobPtr Send(std::unique_ptr<Request> request, std::unique_ptr<Response>& response,
                             Async::ActionHandler& handler) = 0;
};

class Instance : public Common::NonCopyable {
 public:
  virtual ~Instance() = default;
  virtual Common::Error Run() = 0;
  virtual Common::Error Stop() = 0;
  virtual void SetProxy(const ProxySettings& proxy) = 0;
  virtual std::unique_ptr<RequestSession> CreateSession(const SessionSettings& settings) = 0;
};

class CurlInstanceImpl final : public Instance {
 public:
  CurlInstanceImpl(const ClientSettings& settings, RequestStatisticsMonitor& statistics);

  Common::Error Run() override { return {}; }
  Common::Error Stop() override { return {}; }
  void SetProxy(const ProxySettings& proxy) override;
  std::unique_ptr<RequestSession> CreateSession(const SessionSettings& settings) override;

  RequestStatisticsMonitor& Statistics() { return statistics_; }

 private:
  RequestStatisticsMonitor& statistics_;
  ClientSettings settings_;
  Common::Mutex lock_;
};

class CurlRequestSessionImpl final : public RequestSession {
 public:
  CurlRequestSessionImpl(const SessionSettings& settings, const ClientSettings& client,
                         CurlInstanceImpl& instance)
      : settings_(settings), client_(client), instance_(instance) {}

  Async::JobPtr Send(std::unique_ptr<Request> request, std::unique_ptr<Response>& response,
                     Async::ActionHandler& handler) override;

 private:
  SessionSettings settings_;
  ClientSettings client_;
  CurlInstanceImpl& instance_;
};

// The URL of the request's URI (never its user name or password) and its label: the URL up to its first "?".
struct RequestUrl {
  std::string url;
  std::string endpoint;
};
RequestUrl BuildRequestUrl(const Uri& uri);

// "localhost" in any letter case, 127.0.0.0/8, "::1" and "[::1]": targets that never go through a proxy.
bool IsLoopbackHost(const std::string& host);

}  // namespace Http::Client
