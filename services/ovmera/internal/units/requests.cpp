#include "ovmera/internal/units/requests.h"

#include <memory>
#include <utility>

#include "ovmera/internal/errors/errors.h"
#include "platform/io.h"
#include "platform/record.h"
#include "platform/telemetry/trace.h"
#include "tolvik/tolvik.h"

namespace ovmera::units {
namespace {

using platform::Error;
using platform::Fail;
using platform::Result;
namespace http = platform::http;
namespace telemetry = platform::telemetry;

// A client span named "<method> <path>" that records a failure before it ends.
class requestSpan {
 public:
  requestSpan(const platform::Context& ctx, std::string_view method, const http::URL& url) {
    telemetry::SpanStartOptions options;
    options.kind = telemetry::SpanKind::kClient;
    auto [sctx, span] = tolvik::Tracer()->Start(ctx, std::string(method) + " " + url.path, options);
    ctx_ = std::move(sctx);
    span_ = std::move(span);
  }
  requestSpan(const requestSpan&) = delete;
  requestSpan& operator=(const requestSpan&) = delete;
  ~requestSpan() { span_->End(); }
  const platform::Context& ctx() const { return ctx_; }
  Result<void> end(Result<void> result) {
    if (!result) {
      span_->RecordError(result.error());
      span_->SetStatus(telemetry::StatusCode::kError, result.error().Message());
    }
    return result;
  }

 private:
  platform::Context ctx_;
  std::shared_ptr<telemetry::Span> span_;
};

Result<http::URL> parseURL(std::string_view url) {
  auto parsed = http::ParseURL(url);
  if (!parsed) return Fail(errors::BugError(parsed.error()));
  return parsed;
}

Result<http::Request> newRequest(const platform::Context& ctx, std::string_view method, std::string_view url,
                                 std::string body = {}) {
  auto req = http::NewRequest(ctx, method, url, std::move(body));
  if (!req) return Fail(errors::Wrap(errors::BugError(req.error()), "creating http request"));
  return req;
}

// Closes a reply body however the reading ends.
class bodyCloser {
 public:
  explicit bodyCloser(http::Response& resp) : resp_(resp) {}
  bodyCloser(const bodyCloser&) = delete;
  bodyCloser& operator=(const bodyCloser&) = delete;
  ~bodyCloser() { (void)resp_.body->Close(); }

 private:
  http::Response& resp_;
};

bool okOrNoContent(int status) {
  return status == 200 || status == 204;
}
bool onlyOK(int status) {
  return status == 200;
}

class refusingForwarder final : public Forwarder {
 public:
  Result<http::Response> Forward(http::Request&) override {
    return Fail(errors::BugErrorf("forwarder is nil"));
  }
};

}  // namespace

std::shared_ptr<Forwarder> forwarderOrRefusal(std::shared_ptr<Forwarder> fwd) {
  if (fwd) return fwd;
  return std::make_shared<refusingForwarder>();
}

Result<void> performRequestEx(Forwarder& fwd, http::Request& req, const std::function<bool(int)>& accept,
                              const std::function<Result<void>(std::string_view)>& reply) {
  auto resp = fwd.Forward(req);
  if (!resp) return Fail(resp.error());
  bodyCloser closer(*resp);
  if (!accept(resp->status_code)) {
    return Fail(errors::Wrap(errors::DependencyError(*resp), errors::RequestMessage(req)));
  }
  auto body = platform::io::ReadAll(*resp->body);
  if (!body) {
    return Fail(errors::Wrap(errors::IO(body.error()), "reading response body", errors::RequestMessage(req)));
  }
  if (reply) {
    if (auto decoded = reply(*body); !decoded) {
      return Fail(errors::Wrap(errors::Unmarshal(decoded.error()), "parsing response body",
                               errors::RequestMessage(req)));
    }
  }
  return {};
}

Result<void> performRequest(Forwarder& fwd, http::Request& req) {
  return performRequestEx(fwd, req, okOrNoContent, nullptr);
}

Result<void> sendConfigurationNotification(const platform::Context& ctx, Forwarder& fwd, std::string_view url,
                                           const std::optional<std::vector<UnitConfiguration>>& configs) {
  auto parsed = http::ParseURL(url);
  if (!parsed) return Fail(errors::Wrap(parsed.error(), "unable to parse url"));
  requestSpan span(ctx, "PUT", *parsed);
  auto result = [&]() -> Result<void> {
    std::string body = configs ? platform::ToJsonText(*configs) : "null";
    auto req = newRequest(span.ctx(), "PUT", url, std::move(body));
    if (!req) return Fail(req.error());
    return performRequest(fwd, *req);
  }();
  if (!result) result = Fail(errors::Wrap(result.error(), "sending configuration notification"));
  return span.end(std::move(result));
}

Result<void> notifyNetworkAvailable(const platform::Context& ctx, Forwarder& fwd, std::string_view url) {
  auto parsed = PLATFORM_TRY(parseURL(url));
  requestSpan span(ctx, "PUT", parsed);
  return span.end([&]() -> Result<void> {
    auto req = PLATFORM_TRY(newRequest(span.ctx(), "PUT", url));
    return performRequest(fwd, req);
  }());
}

Result<void> sendUnitStandbyRequest(const platform::Context& ctx, Forwarder& fwd, std::string_view url,
                                    bool standby) {
  auto parsed = PLATFORM_TRY(parseURL(url));
  requestSpan span(ctx, "PUT", parsed);
  return span.end([&]() -> Result<void> {
    auto req =
        PLATFORM_TRY(newRequest(span.ctx(), "PUT", url, platform::ToJsonText(StandbyRequest{standby})));
    StandbyRequest actual;
    PLATFORM_TRY(performRequestEx(fwd, req, onlyOK, [&](std::string_view body) -> Result<void> {
      actual = PLATFORM_TRY(platform::ParseJson<StandbyRequest>(body));
      return {};
    }));
    if (actual.standby != standby) return Fail(Error::New("failed to switch mode"));
    return {};
  }());
}

Result<void> sendEventRequest(const platform::Context& ctx, Forwarder& fwd, std::string_view url,
                              std::string_view event) {
  auto parsed = PLATFORM_TRY(parseURL(url));
  requestSpan span(ctx, "PUT", parsed);
  return span.end([&]() -> Result<void> {
    auto req = http::NewRequest(span.ctx(), "PUT", url, std::string(event));
    if (!req) return Fail(errors::BugError(req.error()));
    return performRequestEx(
        fwd, *req, [](int status) { return status == 204; }, nullptr);
  }());
}

Result<nlohmann::json> getUnitMetadata(const platform::Context& ctx, Forwarder& fwd, std::string_view url) {
  auto req = PLATFORM_TRY(newRequest(ctx, "GET", url));
  nlohmann::json metadata = nlohmann::json::object();
  PLATFORM_TRY(performRequestEx(fwd, req, onlyOK, [&](std::string_view body) -> Result<void> {
    auto parsed = PLATFORM_TRY(platform::ParseJsonText(body));
    if (!parsed.is_object()) return Fail(Error::New("metadata is not a JSON object"));
    metadata = std::move(parsed);
    return {};
  }));
  return metadata;
}

Result<void> sendUnitMetadata(const platform::Context& ctx, Forwarder& fwd, std::string_view url,
                              const std::optional<nlohmann::json>& metadata) {
  std::string body = platform::DumpJson(metadata ? *metadata : nlohmann::json::object());
  auto req = PLATFORM_TRY(newRequest(ctx, "POST", url, std::move(body)));
  return performRequestEx(fwd, req, onlyOK, nullptr);
}

Result<ovmera::Unit> attachUnit(const platform::Context& ctx, Forwarder& fwd, const http::URL& url,
                                const std::string& agentLocation) {
  requestSpan span(ctx, "GET", url);
  ovmera::Unit description;
  auto result = [&]() -> Result<void> {
    auto get = PLATFORM_TRY(newRequest(span.ctx(), "GET", url.String()));
    PLATFORM_TRY(performRequestEx(fwd, get, onlyOK, [&](std::string_view body) -> Result<void> {
      description = PLATFORM_TRY(platform::ParseJson<ovmera::Unit>(body));
      return {};
    }));
    if (description.location.empty()) description.location = url.scheme + "://" + url.host + ":" + url.port;
    if (description.registration.empty()) description.registration = "/unit/registration";
    auto put = PLATFORM_TRY(newRequest(span.ctx(), "PUT", description.location + description.registration,
                                       platform::ToJsonText(Location{agentLocation})));
    return performRequestEx(fwd, put, onlyOK, nullptr);
  }();
  PLATFORM_TRY(span.end(std::move(result)));
  return description;
}

Result<bool> readUnitStatus(http::Response& resp) {
  bodyCloser closer(resp);
  if (resp.status_code == 204) return false;
  auto body = PLATFORM_TRY(platform::io::ReadAll(*resp.body));
  if (body.empty()) return false;
  auto status = PLATFORM_TRY(platform::ParseJson<UnitStatus>(body));
  return status.inactive;
}

}  // namespace ovmera::units
