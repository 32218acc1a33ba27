/*
 * Registers a service with an API gateway over HTTP and returns the client ID and secret from the
 * reply. NewDiscoveryClient checks the configuration and builds the client; RegisterService then
 * serializes the message once and sends the same body until an attempt succeeds or the attempts
 * run out, blocking the calling thread for the pauses. Each attempt creates its own HTTP client
 * and a trace span whose context travels in the request headers. The client's settings are fixed
 * at construction, so attempts share only the body and the result.
 */
#include "keshlin/internal/discovery/discovery.h"

#include <thread>

#include <nlohmann/json.hpp>

#include "platform/duration.h"
#include "platform/format.h"
#include "platform/http/url.h"
#include "platform/record.h"
#include "platform/telemetry/global.h"
#include "platform/telemetry/propagation.h"
#include "platform/telemetry/trace.h"
#include "sevrane/idp_token/dialer/dialer.h"
#include "tolvik/tolvik.h"

namespace keshlin::discovery {

namespace dialer = sevrane::idp_token::dialer;
namespace telemetry = platform::telemetry;
using platform::Failf;
using platform::Result;

namespace {

// An empty list is sent as null, not as [].
nlohmann::json ListOrNull(const std::vector<std::string>& list) {
  return list.empty() ? nlohmann::json(nullptr) : nlohmann::json(list);
}

// Lists a and b as "[a b]", and an empty list as "[]".
std::string ListText(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? " " : "") + list[i];
  return out + "]";
}

// The trace context of a span, written into the request's header list.
class ListCarrier final : public telemetry::TextMapCarrier {
 public:
  explicit ListCarrier(std::vector<std::pair<std::string, std::string>>& header) : header_(header) {}
  // The first entry with exactly this key wins, upper and lower case being distinct; a missing key
  // gives an empty text.
  std::string Get(std::string_view key) const override {
    for (const auto& [k, v] : header_) {
      if (k == key) return v;
    }
    return {};
  }
  void Set(std::string_view key, std::string_view value) override {
    // Appends without looking for an earlier entry, so setting a key twice sends it twice while
    // Get still returns the first value.
    header_.emplace_back(std::string(key), std::string(value));
  }
  std::vector<std::string> Keys() const override {
    std::vector<std::string> keys;
    for (const auto& [k, v] : header_) keys.push_back(k);
    return keys;
  }

 private:
  // A reference to the request's own list, so the carrier must not outlive the request.
  std::vector<std::pair<std::string, std::string>>& header_;
};

void Failed(telemetry::Span& span, const platform::Error& err) {
  span.RecordError(err);
  span.SetStatus(telemetry::StatusCode::kError, err.Message());
}

class ApigwClient final : public Client {
 public:
  ApigwClient(std::string gateway, platform::Duration timeout, int repeat,
              std::shared_ptr<skelmar::Skelmar> logger)
      : gateway_(std::move(gateway)), timeout_(timeout), repeat_(repeat), logger_(std::move(logger)) {}

  Result<ClientInfo> RegisterService(const platform::Context& ctx,
                                     const RegistrationMessage& message) override {
    // Checked before anything is sent, as repeating the request could not repair a missing name or
    // backend.
    if (message.Service.empty() || message.Backend.empty()) {
      return Failf("Invalid service registration args: service: %s, backend: %s", message.Service,
                   message.Backend);
    }
    auto info = DoRegister(ctx, message);
    if (!info) return Failf("Failed to register service: %v", info.error());
    return info;
  }

 private:
  Result<ClientInfo> DoRegister(const platform::Context& ctx, const RegistrationMessage& message) {
    if (logger_) logger_->Debug(platform::Sprintf("Register request: '%s', %s", gateway_, message.String()));
    std::string body;
    // Writing JSON throws on text that is not valid UTF-8. That would fail the same way on each
    // attempt, so it returns at once instead of retrying.
    try {
      body = message.JSON();
    } catch (const nlohmann::json::exception& e) {
      return Failf("discovery message serialization failed: %v", e.what());
    }
    ClientInfo info;
    std::optional<platform::Error> last;
    for (int attempt = 1; attempt <= repeat_; ++attempt) {
      auto done = DoRequest(ctx, body, info);
      if (done) {
        if (logger_) logger_->Debug(platform::Sprintf("Register succeeded: %v", info.ClientID));
        return info;
      }
      // Only the latest error is kept for the caller; earlier ones are found in the log alone.
      last = done.error();
      if (logger_) {
        logger_->Error(platform::Sprintf("Register request failed: %v", done.error()));
        // With three attempts the first failure reports 2 left. The cast drops fractions, so a
        // pause of 1500 ms is shown as 1 sec and one below a second as 0.
        logger_->Warn(platform::Sprintf("Retrying in %d sec (%d attempts left)",
                                        std::chrono::duration_cast<std::chrono::seconds>(timeout_).count(),
                                        repeat_ - attempt));
      }
      // timeout_ is the pause after a failed attempt; the request is not given it as a limit.
      std::this_thread::sleep_for(timeout_);
    }
    if (last) return platform::Fail(*last);
    return info;
  }

  // Writes info only after the reply has been decoded, so a failed attempt leaves it unchanged.
  Result<void> DoRequest(const platform::Context& ctx, const std::string& body, ClientInfo& info) {
    auto url = dialer::GetUrl(gateway_, "/gateway/discovery");
    if (!url) return Failf("url parsing failed: %v", url.error());
    auto client = dialer::NewClient(gateway_, false);
    if (!client) return Failf("failed to create http client: %v", client.error());
    auto parsed = platform::http::ParseURL(*url);
    if (!parsed) return Failf("failed to parse url: %v", parsed.error());

    // Started only now because the span's name needs the parsed path.
    auto [sctx, span] =
        tolvik::Tracer()->Start(ctx, "POST " + parsed->path, {.kind = telemetry::SpanKind::kClient});
    // Ends the span on each of the returns below.
    telemetry::ScopedSpan end(span);
    sevrane::idp_token::HttpRequest req{.Method = "POST", .URL = *url, .Body = body};
    ListCarrier carrier(req.Header);
    // Uses sctx rather than ctx so that the headers name this request's span as the parent for the
    // gateway's trace.
    telemetry::GetTextMapPropagator()->Inject(sctx, carrier);
    req.Header.emplace_back("Content-Type", "application/json");
    // Asks for the connection to be closed after the reply, as the client is not used again.
    req.Header.emplace_back("Connection", "close");

    auto resp = (*client)->Do(sctx, req);
    if (!resp) {
      auto err = Failf("roundtrip failed: %v", resp.error());
      Failed(*span, err.error());
      return err;
    }
    // Tested before the status, so a body that broke off is not decoded even when the status is
    // 200.
    if (resp->ReadError) return Failf("body readall failed: %v", *resp->ReadError);
    // An HTTP success, but one without a body, and the ID and secret can only come from there.
    // Other success codes, such as 201, are refused below.
    if (resp->StatusCode == 204) {
      auto err = Failf("invalid status code, response body required: %v", resp->StatusCode);
      Failed(*span, err.error());
      return err;
    }
    if (resp->StatusCode != 200) return Failf("failed status code: %v", resp->StatusCode);
    auto reply = ParseClientInfo(resp->Body);
    if (!reply) {
      auto err = Failf("failed to decode response: %v", reply.error());
      Failed(*span, err.error());
      return err;
    }
    info = std::move(*reply);
    return {};
  }

  const std::string gateway_;
  const platform::Duration timeout_;
  const int repeat_;
  std::shared_ptr<skelmar::Skelmar> logger_;
};

}  // namespace

Result<ClientInfo> ParseClientInfo(std::string_view body) {
  auto doc = platform::ParseJsonOrDiscarded(body);
  if (doc.is_discarded()) return Failf("invalid JSON");
  if (!doc.is_object()) return Failf("not a JSON object");
  ClientInfo info;
  // Pairs each key with the member it fills, so both follow the same rules.
  for (auto [key, field] :
       {std::pair{"client_id", &info.ClientID}, std::pair{"client_secret", &info.ClientSecret}}) {
    auto it = doc.find(key);
    // A missing or null key leaves its member empty and is no error: {"client_id":"x"} gives the
    // ID x and an empty secret.
    if (it == doc.end() || it->is_null()) continue;
    if (!it->is_string()) return Failf("%s is not a text", key);
    *field = it->get<std::string>();
  }
  return info;
}

std::string RegistrationMessage::JSON() const {
  // Keeps the members in the order they are added; the plain json type would sort them by name.
  nlohmann::ordered_json j;
  j["service"] = Service;
  j["frontend"] = ListOrNull(Frontend);
  j["backend"] = Backend;
  j["pass_through"] = ListOrNull(PassThrough);
  j["disable_cache_control"] = ListOrNull(DisableCacheControl);
  j["trim_prefix"] = TrimPrefix;
  j["hmac_supported"] = HmacSupported;
  j["register_oauth2_client"] = RegisterOAuth2Client;
  return j.dump();
}

std::string RegistrationMessage::String() const {
  return platform::Sprintf(
      "{Service:%s Frontend:%s Backend:%s PassThrough:%s DisableCacheControl:%s TrimPrefix:%s "
      "HmacSupported:%t "
      "RegisterOAuth2Client:%t}",
      Service, ListText(Frontend), Backend, ListText(PassThrough), ListText(DisableCacheControl), TrimPrefix,
      HmacSupported, RegisterOAuth2Client);
}

Result<std::shared_ptr<Client>> NewDiscoveryClient(const env::DiscoveryConfig& config,
                                                   std::shared_ptr<skelmar::Skelmar> logger) {
  // Stays zero when no timeout is configured and is then raised to the minimum below.
  platform::Duration timeout{};
  if (!config.Timeout.empty()) {
    auto parsed = platform::ParseDuration(config.Timeout);
    if (!parsed) {
      return Failf("invalid discovery timeout %q: %v (expected a duration such as 1h30m30s)", config.Timeout,
                   parsed.error());
    }
    timeout = *parsed;
  }
  if (config.Provider != "apigw") return Failf("invalid discovery provider %s", config.Provider);
  // Zero and negative values become 1 ms, so the pause between attempts is always positive.
  if (timeout <= platform::Duration::zero()) timeout = std::chrono::milliseconds(1);
  // Retries counts the repeats after the first attempt, so a setting of 2 allows three requests.
  return std::make_shared<ApigwClient>(config.Address, timeout, config.Retries + 1, std::move(logger));
}

}  // namespace keshlin::discovery
