#include "ovmera/client.h"

#include "ovmera/detail/client_replies.h"

#include <map>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/format.h"
#include "platform/http/header_carrier.h"
#include "platform/http/message.h"
#include "platform/http/ntlm_challenge.h"
#include "platform/http/url.h"
#include "platform/io.h"
#include "platform/os/ntlm.h"
#include "platform/os/pipe.h"
#include "platform/record.h"
#include "platform/telemetry/global.h"
#include "platform/telemetry/propagation.h"
#include "platform/telemetry/trace.h"
#include "sevrane/cryptox/base64.h"
#include "tolvik/tolvik.h"

namespace ovmera {

namespace http = platform::http;
namespace telemetry = platform::telemetry;
using platform::Error;
using platform::Errorf;
using platform::Fail;
using platform::Failf;
using platform::Result;

namespace detail {

std::optional<Error> formatRestAPIError(int status, std::string_view body) {
  if (status == 200) return std::nullopt;
  if (body.empty()) return Errorf("api error, code: %d", status);
  const auto doc = platform::ParseJsonOrDiscarded(body);
  const auto member = [&](const char* key) {
    return doc.is_object() && doc.contains(key) && doc[key].is_string() ? doc[key].get<std::string>() : "";
  };
  if (member("domain") == "agent_manager" && member("code") == "AccessDeniedError" &&
      body.find("failed to validate possible tenant change: no access to tenant") != std::string_view::npos) {
    return Error::New("the agent belongs to a tenant which cannot be accessed with the given credentials");
  }
  return Errorf("api error, code: %d, reply: %s", status, body);
}

std::optional<Error> unitError(std::optional<Error> err, int status, std::string_view body,
                               std::string_view name) {
  if (err) return err;
  if (status == 404) return Errorf("unit %s not found", name);
  return formatRestAPIError(status, body);
}

Result<std::string> ntlmChallenge(int status, std::span<const std::string> values) {
  if (status != 401) return Failf("unauthorized expected, but got %v", status);
  const std::string text =
      PLATFORM_TRY(http::NTLMChallengeText(values, "www-Authenticate header is to short: %q"));
  auto challenge = sevrane::cryptox::Base64Decode(text);
  if (!challenge) return Fail(Errorf("unable to decode NTLM authenticate challenge: %w", challenge.error()));
  return challenge;
}

}  // namespace detail

namespace {

constexpr std::string_view kAPIBase = "/api/agent/v1";

std::string boolText(bool b) {
  return b ? "true" : "false";
}

// ---- Lower operations

// A client span on a fresh background context; its failure is recorded by fail.
struct clientSpan {
  explicit clientSpan(std::string_view name) {
    std::tie(ctx, span) = tolvik::Tracer()->Start(platform::Context::Background(), name,
                                                  {.kind = telemetry::SpanKind::kClient});
  }
  ~clientSpan() { span->End(); }
  clientSpan(const clientSpan&) = delete;
  clientSpan& operator=(const clientSpan&) = delete;

  Error fail(Error err) const {
    span->RecordError(err);
    span->SetStatus(telemetry::StatusCode::kError, err.Message());
    return err;
  }
  void inject(http::Header& header) const {
    http::HeaderCarrier carrier(header);
    telemetry::GetTextMapPropagator()->Inject(ctx, carrier);
  }

  platform::Context ctx;
  std::shared_ptr<telemetry::Span> span;
};

struct fetched {
  http::Response response;
  std::string body;
};

// Sends the request and reads the whole body, which releases the connection for the next request.
Result<fetched> do_(http::Client& cl, http::Request& req) {
  auto resp = PLATFORM_TRY(cl.Do(req));
  auto body = platform::io::ReadAll(*resp.body);
  (void)resp.body->Close();
  if (!body) return Fail(body.error());
  return fetched{std::move(resp), std::move(*body)};
}

// Decodes a reply body into a record.
using decoder = std::function<Result<void>(std::string_view)>;
template <class T>
decoder into(T& target) {
  return [&target](std::string_view body) -> Result<void> {
    target = PLATFORM_TRY(platform::ParseJson<T>(body));
    return {};
  };
}

struct exchangeReply {
  int code = -1;
  std::string status;
  std::string body;
  std::optional<Error> err;
};

exchangeReply exchangeRaw(const Backend& b, std::string_view method, std::string_view path,
                          const http::Header& headers, const std::optional<std::string>& value,
                          const decoder& target) {
  exchangeReply out;
  const clientSpan span(std::string(method) + " " + std::string(path));
  const auto failed = [&](Error err) {
    out.code = -1;
    out.err = span.fail(std::move(err));
    return out;
  };
  auto req = http::NewRequest(span.ctx, method, b.addr + std::string(path), value.value_or(""));
  if (!req) return failed(Errorf("unable to create request: %w", req.error()));
  if (value && !value->empty()) req->header.Set("Content-Type", "application/json");
  for (const auto& [name, values] : headers) {
    for (const auto& v : values) req->header.Add(name, v);
  }
  req->header.Set("X-Unit-Name", b.userAgent);
  if (b.auth.empty()) {
    req->header.Del("Authorization");
  } else {
    req->header.Set("Authorization", b.auth);
  }
  span.inject(req->header);
  auto got = do_(*b.cl, *req);
  if (!got) return failed(Errorf("unable to send request: %w", got.error()));
  out.status = got->response.status;
  out.body = std::move(got->body);
  if (!out.body.empty() && target) {
    if (auto ok = target(out.body); !ok)
      return failed(Errorf("unable to unmarshal response: %w", ok.error()));
  }
  out.code = got->response.status_code;
  return out;
}

exchangeReply exchange(const Backend& b, std::string_view method, std::string_view path,
                       const http::Header& headers = {},
                       const std::optional<std::string>& value = std::nullopt,
                       const decoder& target = nullptr) {
  return exchangeRaw(b, method, b.apiBase + std::string(path), headers, value, target);
}

// The general error mapping of an exchange.
Result<void> general(const exchangeReply& r) {
  if (r.err) return Fail(*r.err);
  if (auto err = detail::formatRestAPIError(r.code, r.body)) return Fail(*err);
  return {};
}
Result<void> ofUnit(const exchangeReply& r, std::string_view name) {
  if (auto err = detail::unitError(r.err, r.code, r.body, name)) return Fail(*err);
  return {};
}

template <class T>
Result<T> fetch(const Backend& b, std::string_view path) {
  T value{};
  PLATFORM_TRY(general(exchange(b, "GET", path, {}, std::nullopt, into(value))));
  return value;
}

// ---- NTLM

struct ntlmAuth {
  Backend backend;
  std::string method;
  std::string path;

  Result<http::Request> newRequest(const platform::Context& ctx, const std::string& url) const {
    auto req = PLATFORM_TRY(http::NewRequest(ctx, method, url));
    req.header.Set("X-Unit-Name", backend.userAgent);
    return req;
  }
  // One leg: the request with the token; the reply with its body read.
  Result<fetched> leg(const clientSpan& span, std::string_view token) const {
    auto req = newRequest(span.ctx, backend.addr + backend.apiBase + path);
    if (!req) return Fail(span.fail(Errorf("unable to create request: %w", req.error())));
    req->header.Set("Authorization", "NTLM " + sevrane::cryptox::Base64Encode(token));
    span.inject(req->header);
    auto got = do_(*backend.cl, *req);
    if (!got) return Fail(span.fail(Errorf("unable to send request: %w", got.error())));
    return got;
  }

  Result<std::string> doNTLMNegotiate(std::string_view message) const {
    const clientSpan span(method + " " + backend.apiBase + path);
    const auto got = PLATFORM_TRY(leg(span, message));
    auto challenge =
        detail::ntlmChallenge(got.response.status_code, got.response.header.Values("WWW-Authenticate"));
    if (!challenge) return Fail(span.fail(challenge.error()));
    return challenge;
  }

  Result<std::string> doNTLMAuthenticate(std::string_view message) const {
    const clientSpan span(method + " " + backend.apiBase + path);
    auto got = PLATFORM_TRY(leg(span, message));
    if (got.response.status_code == 401)
      return Fail(span.fail(Error::New("unauthorized status is not expected")));
    return std::move(got.body);
  }

  Result<std::string> doNTLM() const {
    auto creds = PLATFORM_TRY(platform::os::AcquireNtlmCurrentUserCredentials());
    const auto host = PLATFORM_TRY(http::ParseURL(backend.addr)).host;
    auto ctx = PLATFORM_TRY(platform::os::NtlmContext::Initiate(std::move(creds), host));
    struct release {
      platform::os::NtlmContext& ctx;
      ~release() { (void)ctx.Release(); }
    } released{*ctx};
    const auto negotiate = PLATFORM_TRY(ctx->Step(""));
    const std::string challenge = PLATFORM_TRY(doNTLMNegotiate(negotiate.output));
    const auto authenticate = PLATFORM_TRY(ctx->Step(challenge));
    return doNTLMAuthenticate(authenticate.output);
  }
};

Backend backendOver(std::string addr, http::TransportConfig transport, platform::Duration timeout) {
  return Backend{
      .addr = std::move(addr),
      .apiBase = std::string(kAPIBase),
      .cl = std::make_shared<http::Client>(http::NewTransport(std::move(transport)),
                                           http::ClientOptions{.timeout = timeout}),
      .auth = "",
      .userAgent = "",
  };
}

}  // namespace

Backend NewPipeBackend(std::string_view pipe, platform::Duration timeout) {
  return backendOver("http://localhost", {.unix_socket = platform::os::PipeSocketPath(pipe)}, timeout);
}

Backend NewTCPBackend(std::string httpURL, platform::Duration timeout) {
  return backendOver(std::move(httpURL), {}, timeout);
}

// ---- Creation

Result<Client> NewClient(std::string unit, const Backend& backend, OAuth2Client client) {
  const std::string form = http::EncodeForm({{"client_id", {client.client_id}},
                                             {"client_secret", {client.client_secret}},
                                             {"grant_type", {"client_credentials"}}});
  const clientSpan span("POST /idp/token");
  auto req = http::NewRequest(span.ctx, "POST", backend.addr + "/idp/token", form);
  if (!req) return Fail(span.fail(Errorf("unable to create request: %w", req.error())));
  req->header.Set("Content-Type", "application/x-www-form-urlencoded");
  req->header.Set("X-Unit-Name", unit);
  span.inject(req->header);
  auto resp = backend.cl->Do(*req);
  if (!resp) return Fail(span.fail(Errorf("unable to send request: %w", resp.error())));
  auto body = platform::io::ReadAll(*resp->body);
  (void)resp->body->Close();
  if (!body) return Fail(span.fail(Errorf("unable to read response: %w", body.error())));
  OAuth2Token token;
  if (!body->empty()) {
    auto parsed = platform::ParseJson<OAuth2Token>(*body);
    if (!parsed) return Fail(span.fail(Errorf("unable to unmarshal response: %w", parsed.error())));
    token = std::move(*parsed);
  }
  if (resp->status_code != 200) return Fail(span.fail(Errorf("api error, code: %d", resp->status_code)));
  Backend authorized = backend;
  authorized.auth = "Bearer " + token.access_token;
  authorized.userAgent = unit;
  return Client(std::move(unit), std::move(client), std::move(token), std::move(authorized));
}

Result<Client> NewSSOClient(std::string unit, const Backend& backend) {
  const ntlmAuth auth{
      .backend = {.addr = backend.addr, .apiBase = "", .cl = backend.cl, .auth = "", .userAgent = unit},
      .method = "POST",
      .path = "/idp/clients",
  };
  const std::string body = PLATFORM_TRY(auth.doNTLM());
  auto client = PLATFORM_TRY(platform::ParseJson<OAuth2Client>(body));
  return NewClient(std::move(unit), backend, std::move(client));
}

// ---- Operations

Result<ovmera::Status> Client::GetStatus() const {
  return fetch<ovmera::Status>(backend_, "/status");
}

std::string Client::Status() const {
  auto status = GetStatus();
  if (!status) return status.error().Message();
  auto registration = GetRegistration();
  if (!registration) return registration.error().Message();
  std::string text = platform::Sprintf("server at %s is running since %s [uptime=%s]", status->location,
                                       status->startTime, status->uptime);
  if (!registration->server.empty()) {
    text += platform::Sprintf(
        registration->cloud ? "\nregistered on cloud server %s" : "\nregistered on server %s",
        registration->server);
  }
  return text;
}

Result<void> Client::Enable(std::string_view name) const {
  return ofUnit(exchange(backend_, "PUT", "/units/" + std::string(name) + "/enabled"), name);
}

Result<void> Client::Disable(std::string_view name) const {
  return ofUnit(exchange(backend_, "PUT", "/units/" + std::string(name) + "/disabled"), name);
}

Result<void> Client::Start(std::string_view name, bool async) const {
  return ofUnit(
      exchange(backend_, "PUT", "/units/" + std::string(name) + "/started?async=" + boolText(async)), name);
}

Result<void> Client::Stop(std::string_view name, bool async) const {
  return ofUnit(
      exchange(backend_, "PUT", "/units/" + std::string(name) + "/stopped?async=" + boolText(async)), name);
}

Result<void> Client::Kill(std::string_view name, bool async) const {
  return ofUnit(exchange(backend_, "PUT",
                         "/units/" + std::string(name) + "/stopped?async=" + boolText(async) + "&force=true"),
                name);
}

Result<void> Client::ReloadUnits() const {
  return general(exchange(backend_, "PUT", "/units/reload"));
}

Result<Unit> Client::GetUnit(std::string_view name, bool external) const {
  Unit unit;
  PLATFORM_TRY(
      ofUnit(exchange(backend_, "GET", "/units/" + std::string(name) + "?external=" + boolText(external), {},
                      std::nullopt, into(unit)),
             name));
  return unit;
}

Result<std::vector<Unit>> Client::GetUnits() const {
  // A list is read only from a 200 reply, so that an error reply reads as the error.
  auto r = exchange(backend_, "GET", "/units");
  PLATFORM_TRY(general(r));
  auto units = platform::ParseJson<std::vector<Unit>>(r.body);
  if (!units) return Fail(Errorf("unable to unmarshal response: %w", units.error()));
  return units;
}

Result<void> Client::AttachUnit(std::string_view url) const {
  return general(exchange(backend_, "POST", "/units/attached", {},
                          platform::ToJsonText(Location{.url = std::string(url)})));
}

Result<Identity> Client::GetID() const {
  return fetch<Identity>(backend_, "/id");
}

Result<Environment> Client::GetEnv() const {
  return fetch<Environment>(backend_, "/env?all=true");
}

Result<Registration> Client::GetRegistration() const {
  return fetch<Registration>(backend_, "/registration");
}

Result<void> Client::Register(std::string_view authorization, const RegistrationRequest& request) const {
  http::Header headers;
  headers.Set("X-Forward-Authorization", std::string(authorization));
  return general(exchange(backend_, "PUT", "/registration", headers, platform::ToJsonText(request)));
}

Result<void> Client::Unregister(std::string_view authorization, bool force) const {
  http::Header headers;
  headers.Set("X-Forward-Authorization", std::string(authorization));
  return general(exchange(backend_, "DELETE", "/registration?force=" + boolText(force), headers));
}

Result<void> Client::PullUnitSettings(bool force) const {
  return general(exchange(backend_, "POST", "/commands/settings/pull?force=" + boolText(force)));
}

Result<std::string> Client::GetMetrics() const {
  auto r = exchangeRaw(backend_, "GET", "/metrics", {}, std::nullopt, nullptr);
  PLATFORM_TRY(general(r));
  return std::move(r.body);
}

}  // namespace ovmera
