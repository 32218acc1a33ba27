#include "ovmera/internal/comm/transports.h"

#include <string>
#include <vector>

#include "ovmera/internal/cmd/version.h"
#include "ovmera/internal/comm/context.h"
#include "ovmera/internal/errors/errors.h"
#include "platform/format.h"
#include "platform/http/errors.h"
#include "sevrane/netx/httpx/client.h"
#include "sevrane/netx/httpx/root_pool.h"

namespace ovmera::comm {

namespace http = platform::http;
using platform::Context;
using platform::Error;
using platform::Result;

namespace {

const Error ErrExternalCanceled = Error::New("external transport canceled");

// Every "Authorization" value becomes the bearer token; an empty token removes the field.
void setBearer(http::Request& req, const std::string& token) {
  if (token.empty()) {
    req.header.Del("Authorization");
  } else {
    req.header.Set("Authorization", "Bearer " + token);
  }
}

}  // namespace

Result<std::shared_ptr<http::HTTPTransport>> createTransport(http::DialFunc dial, http::DialFunc dialTLS,
                                                             const ProxyConfig& cfg) {
  return sevrane::httpx::NewTransportEx({
      .Proxy = [](const http::Request&) -> Result<std::optional<http::URL>> { return std::nullopt; },
      .DialContext = std::move(dial),
      .DialTLSContext = std::move(dialTLS),
      .MaxIdleConns = 32,
      .MaxIdleConnsPerHost = cfg.MaxIdleConnPerHost,
      .IdleConnTimeout = cfg.IdleConnTimeout,
      .ResponseHeaderTimeout = cfg.Timeout,
  });
}

Result<std::shared_ptr<renewingTransport>> renewingTransport::make(http::DialFunc dial,
                                                                   http::DialFunc dialTLS, ProxyConfig cfg) {
  std::shared_ptr<renewingTransport> t(
      new renewingTransport(std::move(dial), std::move(dialTLS), std::move(cfg)));
  t->current_ = PLATFORM_TRY(createTransport(t->dial_, t->dialTLS_, t->cfg_));
  return t;
}

std::shared_ptr<http::Transport> renewingTransport::current() {
  std::lock_guard lock(mx_);
  return current_;
}

std::shared_ptr<http::Transport> renewingTransport::renewed(http::Request& req) {
  sevrane::httpx::ResetRootCAPool();
  auto fresh = createTransport(dial_, dialTLS_, cfg_);
  if (!fresh) return nullptr;
  {
    std::lock_guard lock(mx_);
    current_ = *fresh;
  }
  // Sent again only when the body can be: none, or a fresh copy.
  if (req.body && req.content_length != 0) {
    if (!req.get_body) return nullptr;
    auto body = req.get_body();
    if (!body) return nullptr;
    req.body = std::move(*body);
  }
  return *fresh;
}

Result<http::Response> renewingTransport::RoundTrip(http::Request& req) {
  auto resp = current()->RoundTrip(req);
  if (resp || !errors::IsUnknownCA(resp.error())) return resp;
  auto fresh = renewed(req);
  if (!fresh) return resp;
  return fresh->RoundTrip(req);
}

void renewingTransport::RoundTripAsync(http::Request& req, http::RoundTripDone done) {
  // Only a TLS exchange meets an unknown authority: a plain one needs no look at its end.
  if (req.url.scheme != "https") return current()->RoundTripAsync(req, std::move(done));
  current()->RoundTripAsync(req, [self = shared_from_this(), &req, done = std::move(done)](
                                     Result<http::Response> resp) mutable {
    if (resp || !errors::IsUnknownCA(resp.error())) return done(std::move(resp));
    auto fresh = self->renewed(req);
    if (!fresh) return done(std::move(resp));
    fresh->RoundTripAsync(req, std::move(done));
  });
}

void addVia(http::Response& resp) {
  static const std::string via = "1.1 " + cmd::ProgramName();
  resp.header.Add("Via", via);
}

// ---- local units

Result<void> internalTransport::replaceAuthorization(http::Request& req) const {
  if (!replaceAuthz) return {};
  if (!idp) return platform::Failf("no identity provider");
  auto token = idp->GetLocalAccessToken(req.ctx, claimsFromRequest(req));
  if (!token) return platform::Fail(token.error());
  setBearer(req, token->Token);
  return {};
}

Result<http::Response> internalTransport::RoundTrip(http::Request& req) {
  PLATFORM_TRY(replaceAuthorization(req));
  auto resp = transport->RoundTrip(req);
  if (resp) addVia(*resp);
  return resp;
}

void internalTransport::RoundTripAsync(http::Request& req, http::RoundTripDone done) {
  if (auto ok = replaceAuthorization(req); !ok) return done(platform::Fail(ok.error()));
  transport->RoundTripAsync(req, [done = std::move(done)](Result<http::Response> resp) mutable {
    if (resp) addVia(*resp);
    done(std::move(resp));
  });
}

// ---- the management server

bool isNetworkUnavailable(const Error& err) {
  return !errors::anyOf(
      err, [](const Error& e) { return http::IsTimeoutError(e) || e.SameAs(platform::ErrCanceled); });
}

Error handleNetworkUnavailableError(Error err, platform::Duration retryAfter) {
  if (!errors::IsCertificateError(err)) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(retryAfter).count();
    err = errors::WithHTTPHeader(errors::NetworkUnavailableError(std::move(err)), "Retry-After",
                                 std::to_string(seconds));
  }
  return errors::Wrap(std::move(err), "external network is unavailable");
}

externalTransport::externalTransport(externalTransportConfig cfg) : cfg_(std::move(cfg)) {
  std::tie(ctx_, cnc_) = platform::WithCancel(Context::Background());
}

externalTransport::~externalTransport() {
  cnc_();
  if (loop_.joinable()) loop_.detach();  // the loop holds this transport; it never ends up here itself
}

void externalTransport::cancel() {
  cnc_();
  std::thread loop;
  {
    std::lock_guard lock(mx_);
    loop = std::move(loop_);
  }
  if (loop.joinable()) {
    if (loop.get_id() == std::this_thread::get_id()) {
      loop.detach();
    } else {
      loop.join();
    }
  }
}

bool externalTransport::isOffline() {
  std::lock_guard lock(mx_);
  return offline_;
}

Result<http::Response> externalTransport::RoundTrip(http::Request& req) {
  if (ctx_.Done()) return platform::Fail(ErrExternalCanceled);
  bool offline = false;
  std::optional<Error> stored;
  Context online = Context::Background();
  {
    std::lock_guard lock(mx_);
    offline = offline_;
    stored = err_;
    online = online_;
  }
  if (offline) {
    auto [deadline, release] = platform::WithTimeout(req.ctx, cfg_.offlineDelay);
    const int fired =
        cfg_.limiter ? cfg_.limiter->WaitOverChannels(sourceFromRequest(req), kNoNetwork, {deadline, online})
                     : 0;
    release();
    if (fired != 2) return platform::Fail(stored ? *stored : ErrExternalCanceled);
  }

  auto token = cfg_.idp ? cfg_.idp->GetUpstreamAccessToken(req.ctx, nullptr)
                        : Result<idp::AccessToken>(platform::Fail(Error::New("no identity provider")));
  if (!token) {
    if (errors::IsInvalidClient(token.error())) {
      if (cfg_.deleteRegistration && !ctx_.Done()) cfg_.deleteRegistration();
      return platform::Fail(errors::BadRegistration(token.error()));
    }
    return platform::Fail(token.error());
  }
  setBearer(req, token->Token);
  req.host.clear();

  auto resp = cfg_.transport->RoundTrip(req);
  if (!resp) {
    if (!isNetworkUnavailable(resp.error())) return resp;
    Error converted = handleNetworkUnavailableError(resp.error(), cfg_.networkAvailableNotificationTimeout);
    std::thread previous;
    {
      std::lock_guard lock(mx_);
      if (!offline_ && !ctx_.Done()) {
        if (cfg_.logger) cfg_.logger->Warnf("%v", converted);
        offline_ = true;
        err_ = converted;
        auto [signal, fire] = platform::WithCancel(Context::Background());
        online_ = signal;
        previous = std::move(loop_);
        loop_ = std::thread([self = shared_from_this(), fire = fire] { self->pingLoop(self->ctx_, fire); });
      }
    }
    if (previous.joinable()) previous.detach();  // the last offline period's loop, already ending
    return platform::Fail(converted);
  }
  addVia(*resp);
  if (!token->Token.empty() && resp->status_code == 401) {
    if (cfg_.logger) cfg_.logger->Errorf("status 401 detected, invalidate upstream token cache");
    cfg_.idp->InvalidateUpstreamTokenProviderCache(req.ctx);
  }
  return resp;
}

Result<void> externalTransport::ping(const Context& ctx) {
  auto [bounded, release] = platform::WithTimeout(ctx, cfg_.pingTimeout);
  auto req = http::NewRequest(bounded, "HEAD", cfg_.fwdAddr + "/.ping");
  if (!req) {
    release();
    return platform::Fail(errors::Wrap(errors::BugError(req.error()), "creating http request"));
  }
  auto resp = cfg_.transport->RoundTrip(*req);
  if (resp) (void)resp->body->Close();
  release();
  if (!resp) return platform::Fail(resp.error());
  return {};
}

void externalTransport::pingLoop(Context ctx, platform::CancelFunc online) {
  for (;;) {
    // The text of the failure logged last: a failure is logged again only when its line would differ.
    std::optional<std::string> previous;
    {
      std::lock_guard lock(mx_);
      if (err_) previous = err_->Message();
    }
    auto pinged = ping(ctx);
    if (pinged) {
      if (cfg_.logger) cfg_.logger->Infof("external network is available");
      {
        std::lock_guard lock(mx_);
        offline_ = false;
        err_.reset();
      }
      online();
      if (cfg_.onNetworkAvailable) {
        auto [bounded, release] = platform::WithTimeout(ctx, cfg_.networkAvailableNotificationTimeout);
        cfg_.onNetworkAvailable(bounded);
        release();
      }
      return;
    }
    if (isNetworkUnavailable(pinged.error())) {
      Error converted =
          handleNetworkUnavailableError(pinged.error(), cfg_.networkAvailableNotificationTimeout);
      const std::string line = converted.Message();
      if (previous != line) {
        if (cfg_.logger) cfg_.logger->Errorf("ping external network: %v", converted);
        std::lock_guard lock(mx_);
        err_ = converted;
      }
    }
    if (ctx.WaitFor(cfg_.pingInterval)) return;
  }
}

}  // namespace ovmera::comm
