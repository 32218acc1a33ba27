// The routing proxy's transports: the shared outgoing one over the connection manager, renewed after a
// certificate from an unknown authority; below the reverse proxies, the ones towards local units (a local
// token for the caller in place of its credentials, or the caller's own) and towards the management server
// (the upstream token, the offline state with its probe loop). These two answer with "Via" added and hand
// the exchange to the shared one.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "ovmera/internal/comm/proxy.h"
#include "ovmera/internal/comm/rate_limiter.h"
#include "ovmera/internal/idp/idp.h"
#include "ovmera/internal/log/log.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/client.h"

namespace ovmera::comm {

// An HTTP client transport over the given dials (no TLS dial: every connection by dial), with the
// proxy settings' idle and response-header limits and no HTTP-level proxy.
platform::Result<std::shared_ptr<platform::http::HTTPTransport>> createTransport(
    platform::http::DialFunc dial, platform::http::DialFunc dialTLS, const ProxyConfig& cfg);

// The shared outgoing transport (createTransport over a plain and a TLS dial). When a request fails with a
// certificate from an unknown authority, the root certificates are read again, a fresh transport replaces
// this one's, and the request is sent once more over it (when its body can be sent again; else, or when
// the fresh transport cannot be made, the first failure is the answer).
class renewingTransport final : public platform::http::Transport,
                                public std::enable_shared_from_this<renewingTransport> {
 public:
  static platform::Result<std::shared_ptr<renewingTransport>> make(platform::http::DialFunc dial,
                                                                   platform::http::DialFunc dialTLS,
                                                                   ProxyConfig cfg);
  platform::Result<platform::http::Response> RoundTrip(platform::http::Request& req) override;
  void RoundTripAsync(platform::http::Request& req, platform::http::RoundTripDone done) override;

 private:
  renewingTransport(platform::http::DialFunc dial, platform::http::DialFunc dialTLS, ProxyConfig cfg)
      : dial_(std::move(dial)), dialTLS_(std::move(dialTLS)), cfg_(std::move(cfg)) {}

  std::shared_ptr<platform::http::Transport> current();
  // A fresh transport over freshly read roots, with req made ready to be sent again; none when either
  // cannot be.
  std::shared_ptr<platform::http::Transport> renewed(platform::http::Request& req);

  const platform::http::DialFunc dial_;
  const platform::http::DialFunc dialTLS_;
  const ProxyConfig cfg_;
  std::mutex mx_;
  std::shared_ptr<platform::http::Transport> current_;  // under mx_
};

// "1.1 " and the program's name, added to the "Via" of every answer.
void addVia(platform::http::Response& resp);

class internalTransport final : public platform::http::Transport {
 public:
  explicit internalTransport(bool replaceAuthz) : replaceAuthz(replaceAuthz) {}
  platform::Result<platform::http::Response> RoundTrip(platform::http::Request& req) override;
  void RoundTripAsync(platform::http::Request& req, platform::http::RoundTripDone done) override;

  platform::http::Transport* transport = nullptr;  // the inner transport; outlives this one
  std::shared_ptr<idp::ClientIdpAPI> idp;
  const bool replaceAuthz;

 private:
  // The caller's credentials replaced by a local token for it, when this transport does that.
  platform::Result<void> replaceAuthorization(platform::http::Request& req) const;
};

// False for time-outs and cancellations (anywhere in the chain); true for any other failure.
bool isNetworkUnavailable(const platform::Error& err);
// A certificate error as it is, anything else 503 NETWORK_UNAVAILABLE with "Retry-After"; either wrapped
// with "external network is unavailable".
platform::Error handleNetworkUnavailableError(platform::Error err, platform::Duration retryAfter);

struct externalTransportConfig {
  std::string fwdAddr;
  std::shared_ptr<idp::ClientIdpAPI> idp;
  std::function<void()> deleteRegistration;
  platform::http::Transport* transport = nullptr;
  std::shared_ptr<log::Logger> logger;
  std::shared_ptr<rateLimiter> limiter;
  platform::Duration pingTimeout{0};
  platform::Duration pingInterval{0};
  platform::Duration offlineDelay{0};
  platform::Duration networkAvailableNotificationTimeout{0};
  std::function<void(const platform::Context&)> onNetworkAvailable;
};

class externalTransport final : public platform::http::Transport,
                                public std::enable_shared_from_this<externalTransport> {
 public:
  explicit externalTransport(externalTransportConfig cfg);
  ~externalTransport() override;
  platform::Result<platform::http::Response> RoundTrip(platform::http::Request& req) override;
  // HEAD fwdAddr + "/.ping" without credentials; any answer is success.
  platform::Result<void> ping(const platform::Context& ctx);
  // Ends the probe loop (and waits for it) and fails later requests.
  void cancel();
  const platform::Context& context() const { return ctx_; }
  bool isOffline();

 private:
  void pingLoop(platform::Context ctx, platform::CancelFunc online);

  const externalTransportConfig cfg_;
  platform::Context ctx_;
  platform::CancelFunc cnc_;
  std::mutex mx_;
  bool offline_ = false;
  std::optional<platform::Error> err_;
  platform::Context online_ = platform::Context::Background();  // ends when the network is back
  std::thread loop_;
};

}  // namespace ovmera::comm
