// The routing proxy as the local server sees it: it serves every request that no route of the router takes,
// and HTTP CONNECT. Until the routing proxy proper is built, newProxy gives unmatchedProxy, which keeps the
// requests it was handed and answers them 404.
//
//   auto proxy = PLATFORM_TRY(comm::newProxy(limiter, connMgr, settings));
//   PLATFORM_TRY(proxy->reload());
//   router.NotFound([proxy](auto& w, auto& r) { proxy->ServeHTTP(w, r); });
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ovmera/internal/comm/connmgr.h"
#include "ovmera/internal/comm/rate_limiter.h"
#include "platform/error.h"
#include "platform/http/server.h"

namespace ovmera::comm {

// The routing proxy's settings, passed through by the server.
struct ProxyConfig {};

class Proxy {
 public:
  virtual ~Proxy() = default;
  // Re-reads the forward-proxy settings.
  virtual platform::Result<void> reload() = 0;
  // Serves a request that no route took; writes the whole response.
  virtual void ServeHTTP(platform::http::ResponseWriter& w, platform::http::Request& r) = 0;
  // Serves an HTTP CONNECT request as forward proxy.
  virtual platform::Result<void> serveConnect(platform::http::ResponseWriter& w,
                                              platform::http::Request& r) = 0;
};

// Keeps method and target of every request it is handed and answers it 404 without a body (CONNECT too).
class unmatchedProxy final : public Proxy {
 public:
  platform::Result<void> reload() override { return {}; }
  void ServeHTTP(platform::http::ResponseWriter& w, platform::http::Request& r) override;
  platform::Result<void> serveConnect(platform::http::ResponseWriter& w, platform::http::Request& r) override;

  // "GET /a?b" of every request handed over, in order.
  std::vector<std::string> requests() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
};

platform::Result<std::shared_ptr<Proxy>> newProxy(std::shared_ptr<rateLimiter> limiter,
                                                  std::shared_ptr<ConnectionManager> connMgr,
                                                  const ProxyConfig& config);

}  // namespace ovmera::comm
