#include "keshlin/internal/http/transport/transport.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/format.h"
#include "platform/io.h"
#include "platform/record.h"
#include "sevrane/idp_token/dialer/dialer.h"

namespace keshlin::transport {

namespace http = platform::http;
namespace dialer = sevrane::idp_token::dialer;
using platform::Fail;
using platform::Result;

namespace {

std::shared_ptr<http::Transport> DefaultTransport() {
  static const auto transport = http::NewTransport({.proxy = http::ProxyFromEnvironment,
                                                    .max_idle_conns = 32,
                                                    .idle_conn_timeout = std::chrono::seconds(90)});
  return transport;
}

class RoundTripper final : public http::Transport {
 public:
  RoundTripper(ApplyFunc apply, std::shared_ptr<http::Transport> base)
      : apply_(std::move(apply)), base_(base ? std::move(base) : DefaultTransport()) {}
  Result<http::Response> RoundTrip(http::Request& req) override {
    if (apply_) PLATFORM_TRY(apply_(req));
    return base_->RoundTrip(req);
  }

 private:
  ApplyFunc apply_;
  std::shared_ptr<http::Transport> base_;
};

// Points req at the host (and port) of address.
Result<void> Redirect(http::Request& req, const std::string& address) {
  auto url = PLATFORM_TRY(http::ParseURL(address));
  req.url.host = url.host;
  req.url.port = url.port;
  req.host = url.Host();
  return {};
}

class AddressHolder final : public AddressResolver {
 public:
  AddressHolder(std::string service, std::string discovery_address)
      : service_(std::move(service)), discovery_address_(std::move(discovery_address)) {}

  Result<std::string> GetAddress() const {
    std::lock_guard lock(mx_);
    if (address_.empty()) return Fail(platform::Error::New("API Gateway service address is empty"));
    return address_;
  }

  Result<void> RefreshAddress() {
    auto url = PLATFORM_TRY(dialer::GetUrl(discovery_address_, "/gateway/discovery"));
    nlohmann::json reply;
    PLATFORM_TRY(dialer::Do(platform::Context::Background(), discovery_address_, false,
                            sevrane::idp_token::HttpRequest{.Method = "GET", .URL = url}, reply));
    auto address = PLATFORM_TRY(ServiceAddress(reply.dump(), service_));
    std::lock_guard lock(mx_);
    address_ = std::move(address);
    return {};
  }

  Result<std::string> Resolve(std::string_view address) override {
    if (discovery_address_.empty()) return std::string(address);
    auto url = PLATFORM_TRY(http::ParseURL(address));
    if (url.Host().find(service_) == std::string::npos) return std::string(address);
    PLATFORM_TRY(RefreshAddress());
    return GetAddress();
  }

 private:
  mutable std::mutex mx_;
  const std::string service_;
  std::string address_;  // guarded by mx_
  const std::string discovery_address_;
};

class ApiGatewayRoundTripper final : public http::Transport {
 public:
  ApiGatewayRoundTripper(std::shared_ptr<http::Transport> transport, std::shared_ptr<AddressHolder> services)
      : transport_(std::move(transport)), services_(std::move(services)) {}

  Result<http::Response> RoundTrip(http::Request& req) override {
    if (req.url.Host().find("gateway") != std::string::npos) {
      auto address = PLATFORM_TRY(services_->GetAddress());
      PLATFORM_TRY(Redirect(req, address));
    }
    const bool had_body = req.body != nullptr;
    auto resp = PLATFORM_TRY(transport_->RoundTrip(req));
    if (resp.status_code != 502) return resp;
    // The first send consumed the body: only a body that can be made again is sent once more.
    if (had_body && !req.get_body) return resp;
    auto drained = platform::io::ReadAll(*resp.body);
    (void)resp.body->Close();
    if (!drained) return Fail(drained.error());
    PLATFORM_TRY(services_->RefreshAddress());
    if (had_body) req.body = PLATFORM_TRY(req.get_body());
    return transport_->RoundTrip(req);
  }

 private:
  std::shared_ptr<http::Transport> transport_;
  std::shared_ptr<AddressHolder> services_;
};

class OvmeraRoundTrip final : public http::Transport {
 public:
  OvmeraRoundTrip(std::shared_ptr<AgentCoreLocator> ovmera, std::shared_ptr<http::Transport> transport)
      : ovmera_(std::move(ovmera)), transport_(std::move(transport)) {}

  Result<http::Response> RoundTrip(http::Request& req) override {
    if (req.url.Host().find("ovmera") != std::string::npos) {
      auto address = PLATFORM_TRY(ovmera_->GetAddress(req.ctx));
      PLATFORM_TRY(Redirect(req, address));
    }
    return transport_->RoundTrip(req);
  }

 private:
  std::shared_ptr<AgentCoreLocator> ovmera_;
  std::shared_ptr<http::Transport> transport_;
};

}  // namespace

Result<std::string> ServiceAddress(std::string_view text, std::string_view service) {
  auto reply = platform::ParseJsonOrDiscarded(text);
  auto bad = [&] { return platform::Failf("cannot decode the discovery reply: %s", text); };
  if (!reply.is_object()) return bad();
  auto services = reply.find("services");
  if (services == reply.end() || services->is_null())
    return Fail(platform::Error::New("discovery address not found"));
  if (!services->is_object()) return bad();
  auto record = services->find(std::string(service));
  if (record == services->end()) return Fail(platform::Error::New("discovery address not found"));
  if (record->is_null()) return std::string();
  if (!record->is_object()) return bad();
  auto url = record->find("url");
  if (url == record->end() || url->is_null()) return std::string();
  if (!url->is_string()) return bad();
  return url->get<std::string>();
}

Factory PlainFactory() {
  return [](ApplyFunc apply, std::shared_ptr<http::Transport> base) -> std::shared_ptr<http::Transport> {
    return std::make_shared<RoundTripper>(std::move(apply), std::move(base));
  };
}

std::shared_ptr<http::Transport> NewTransport(const Factory& factory, std::shared_ptr<http::Transport> base) {
  return factory([](http::Request&) -> Result<void> { return {}; }, std::move(base));
}

Result<std::shared_ptr<http::Transport>> NewTransportWithTokenProvider(
    const Factory& factory, std::shared_ptr<http::Transport> base,
    std::shared_ptr<sevrane::idp_token::Provider> provider, std::shared_ptr<skelmar::Skelmar> logger) {
  if (!provider) return Fail(platform::Error::New("empty token discoverProvider"));
  // A call without the token would reach the service unauthenticated: it is not made.
  auto apply = [provider, logger](http::Request& req) -> Result<void> {
    auto token = provider->GetToken(req.ctx, {});
    if (token && !token->Data.empty()) {
      req.header.Set("Authorization", "Bearer " + token->Data);
      return {};
    }
    const platform::Error cause = token ? platform::Error::New("empty token") : token.error();
    if (logger) {
      logger->Warn(platform::Sprintf("Token provider failed to get token: %v, '%s' is not called", cause,
                                     req.url.String()));
    }
    return platform::Failf("Token provider failed to get token: %w", cause);
  };
  return factory(std::move(apply), std::move(base));
}

std::shared_ptr<AddressResolver> NewAddressResolver(std::string service, std::string discovery_address) {
  return std::make_shared<AddressHolder>(std::move(service), std::move(discovery_address));
}

Result<Factory> NewApigwRoundTripper(std::string discovery_address) {
  if (discovery_address.empty()) return PlainFactory();
  auto holder = std::make_shared<AddressHolder>("gateway", std::move(discovery_address));
  PLATFORM_TRY(holder->RefreshAddress());
  return Factory(
      [holder](ApplyFunc apply, std::shared_ptr<http::Transport> base) -> std::shared_ptr<http::Transport> {
        return std::make_shared<ApiGatewayRoundTripper>(
            std::make_shared<RoundTripper>(std::move(apply), std::move(base)), holder);
      });
}

Result<Factory> NewOvmeraRoundTripper(std::shared_ptr<AgentCoreLocator> ovmera) {
  if (!ovmera) return Fail(platform::Error::New("Unapplicable ovmera client was provided"));
  return Factory(
      [ovmera](ApplyFunc apply, std::shared_ptr<http::Transport> base) -> std::shared_ptr<http::Transport> {
        return std::make_shared<OvmeraRoundTrip>(
            ovmera, std::make_shared<RoundTripper>(std::move(apply), std::move(base)));
      });
}

}  // namespace keshlin::transport
