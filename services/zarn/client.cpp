#include "zarn/detail/client.h"

#include <algorithm>
#include <optional>

#include "platform/format.h"
#include "platform/http/header_carrier.h"
#include "platform/telemetry/global.h"
#include "sevrane/cryptox/base64.h"
#include "sevrane/netx/httpx/client.h"
#include "zarn/detail/body.h"
#include "zarn/discovery.h"

namespace zarn {

using namespace std::chrono_literals;
using platform::Failf;
namespace io = platform::io;

namespace {

struct IssuerReply {
  std::string issuer;
  static constexpr auto Fields() { return platform::Fields(platform::Field("issuer", &IssuerReply::issuer)); }
};

struct TokenReply {
  std::string access_token;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("access_token", &TokenReply::access_token));
  }
};

// For every name in src, dst's values of that name are replaced by src's.
void copyHeader(http::Header& dst, const http::Header& src) {
  for (const auto& [name, values] : src) {
    dst.Del(name);
    for (const auto& v : values) dst.Add(name, v);
  }
}

bool IsTokenChar(unsigned char c) {
  static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return std::isalnum(c) || kSpecials.find(static_cast<char>(c)) != std::string_view::npos;
}

Result<void> ValidMethod(std::string_view method) {
  if (method.empty() || !std::all_of(method.begin(), method.end(), [](char c) { return IsTokenChar(c); })) {
    return Failf("net/http: invalid method %q", method);
  }
  return {};
}

}  // namespace

ClientOption TLSSkipVerify() {
  return [](ClientOpts& o) -> Result<void> {
    o.TLSSkipVerify = true;
    return {};
  };
}

Result<std::shared_ptr<http::Client>> httpClient(const ClientOpts& opts) {
  sevrane::httpx::ClientConfigEx c;
  c.Proxy = [](const http::Request&) -> Result<std::optional<http::URL>> { return std::nullopt; };
  c.Timeout = opts.RequestTimeout > 0ns ? opts.RequestTimeout : platform::Duration(30s);
  c.ResponseHeaderTimeout = c.Timeout;
  c.IdleConnTimeout = 600s;
  c.MaxIdleConns = 32;
  // Every connection goes to the one agent core, so the per-host limit is the overall one.
  c.MaxIdleConnsPerHost = 32;
  if (opts.TLSSkipVerify) c.TLSClientConfig = sevrane::httpx::TLSConfig{.NoVerify = true};
  return sevrane::httpx::NewClientEx(std::move(c));
}

platform::Error statusError(http::Response& resp) {
  std::string body;
  if (auto all = io::ReadAll(*resp.body)) body = std::move(*all);
  (void)resp.body->Close();
  if (body.empty()) return platform::Errorf("http error: %s", resp.status);
  return platform::Errorf("http error: %s, data: %s", resp.status, body);
}

namespace detail {

Result<std::string> body200(http::Response& resp) {
  if (resp.status_code != 200) return platform::Fail(statusError(resp));
  auto body = io::ReadAll(*resp.body);
  (void)resp.body->Close();
  return body;
}

}  // namespace detail

// ---- Client -------------------------------------------------------------------------------------------

ClientImpl::ClientImpl(httpBundle http, std::shared_ptr<authBundle> auth)
    : http_(std::move(http)), auth_(std::move(auth)) {}

Result<http::Response> ClientImpl::GET(const platform::Context& ctx, std::string_view path) {
  return httpDo(ctx, "GET", path, nullptr);
}
Result<http::Response> ClientImpl::DELETE(const platform::Context& ctx, std::string_view path) {
  return httpDo(ctx, "DELETE", path, nullptr);
}
Result<http::Response> ClientImpl::POST(const platform::Context& ctx, std::string_view path,
                                        std::unique_ptr<io::Reader> body) {
  return httpDo(ctx, "POST", path, std::move(body));
}
Result<http::Response> ClientImpl::PUT(const platform::Context& ctx, std::string_view path,
                                       std::unique_ptr<io::Reader> body) {
  return httpDo(ctx, "PUT", path, std::move(body));
}
Result<http::Response> ClientImpl::PATCH(const platform::Context& ctx, std::string_view path,
                                         std::unique_ptr<io::Reader> body) {
  return httpDo(ctx, "PATCH", path, std::move(body));
}

Result<http::Response> ClientImpl::httpDo(const platform::Context& ctx, std::string_view method,
                                          std::string_view path, std::unique_ptr<io::Reader> body) {
  http::Request req;
  auto valid = ValidMethod(method);
  auto url = valid ? http::ParseURL(path) : Result<http::URL>(platform::Fail(valid.error()));
  if (!url) {
    drainAndClose(body);
    return platform::Fail(url.error());
  }
  req.ctx = ctx;
  req.method = std::string(method);
  req.url = std::move(*url);
  req.body = std::move(body);
  req.content_length = req.body ? -1 : 0;
  copyHeader(req.header, http_.headers);
  return RoundTrip(req);
}

Result<std::string> oauthTokenProvider::getToken(const platform::Context& ctx) const {
  auto req = PLATFORM_TRY(http::NewRequest(ctx, "POST", url + "/idp/token", "grant_type=client_credentials"));
  req.header.Set("Authorization", "Basic " + sevrane::cryptox::Base64Encode(id + ":" + secret));
  req.header.Set("Content-Type", "application/x-www-form-urlencoded");
  auto resp = PLATFORM_TRY(client->Do(req));
  // A reply without a usable token must never become a cached "Bearer " with nothing after it.
  if (resp.status_code != 200) return Failf("cannot get access token: %w", statusError(resp));
  auto body = io::ReadAll(*resp.body);
  (void)resp.body->Close();
  if (!body) return platform::Fail(body.error());
  TokenReply reply;
  if (!body->empty()) reply = PLATFORM_TRY(platform::ParseJson<TokenReply>(*body));
  if (reply.access_token.empty()) return Failf("cannot get access token: the reply holds no access_token");
  return reply.access_token;
}

Result<std::string> ClientImpl::authorization(const platform::Context& ctx) {
  if (!auth_) return std::string();
  {
    std::lock_guard lock(auth_->mx);
    if (!auth_->lastToken.empty()) return auth_->lastToken;
  }
  // Not under the lock: two requests that find the cache empty both fetch, and the later store wins.
  std::string value = "Bearer " + PLATFORM_TRY(auth_->prov.getToken(ctx));
  std::lock_guard lock(auth_->mx);
  auth_->lastToken = value;
  return value;
}

void ClientImpl::dropToken() {
  if (!auth_) return;
  std::lock_guard lock(auth_->mx);
  auth_->lastToken.clear();
}

Result<http::Response> ClientImpl::RoundTrip(http::Request& req) {
  http::Request out;
  out.method = req.method;
  out.url = req.url;
  out.url.scheme = http_.url.scheme;
  out.url.host = http_.url.host;
  out.url.port = http_.url.port;
  out.proto_major = req.proto_major;
  out.proto_minor = req.proto_minor;
  out.header = req.header;
  out.host = req.host;
  out.body = std::move(req.body);
  out.content_length = out.body ? req.content_length : 0;
  out.get_body = req.get_body;
  out.close = req.close;
  out.ctx = req.ctx;
  // An ended context sends nothing: the pool's connection would otherwise carry the request out anyway.
  if (auto ended = out.ctx.Err()) {
    drainAndClose(out.body);
    return platform::Fail(*ended);
  }

  auto copier = tryToSetUpBodyCopier(out);
  if (!copier) {
    drainAndClose(out.body);
    return platform::Fail(copier.error());
  }
  const auto finish = [&](Result<http::Response> r) {
    copier->close();
    return r;
  };

  auto authz = authorization(out.ctx);
  if (!authz) {
    drainAndClose(out.body);
    return finish(platform::Fail(authz.error()));
  }

  if (!out.header.Has("User-Agent")) out.header.Set("User-Agent", std::string(kUserAgent));
  if (const std::string unit = UnitName(); !unit.empty()) out.header.Set("X-Unit-Name", unit);
  if (!authz->empty()) out.header.Set("Authorization", *authz);
  platform::http::HeaderCarrier carrier(out.header);
  platform::telemetry::GetTextMapPropagator()->Inject(out.ctx, carrier);

  auto resp = http_.client->Do(out);
  if (!resp || resp->status_code != 401 || authz->empty()) return finish(std::move(resp));

  dropToken();
  if (out.body && out.content_length != 0) {
    if (!out.get_body) return finish(std::move(resp));
    auto fresh = out.get_body();
    if (!fresh) return finish(std::move(resp));
    out.body = std::move(*fresh);
  }
  auto again = authorization(out.ctx);
  if (!again || again->empty()) {
    drainAndClose(out.body);
    return finish(std::move(resp));
  }
  (void)io::ReadAll(*resp->body);
  (void)resp->body->Close();
  out.header.Set("Authorization", *again);
  return finish(http_.client->Do(out));
}

std::shared_ptr<Client> ClientImpl::WithHeaders(const http::Header& headers) const {
  httpBundle copy = http_;
  copyHeader(copy.headers, headers);
  return std::make_shared<ClientImpl>(std::move(copy), auth_);
}

// ---- Connect ------------------------------------------------------------------------------------------

Result<std::shared_ptr<Client>> Connect(std::string location, std::shared_ptr<AuthMethod> method,
                                        const std::vector<ClientOption>& options) {
  if (location.empty()) {
    auto found = LookupDefault();
    if (!found) return Failf("failed to lookup default: %w", found.error());
    location = std::move(found->Location);
  }
  if (!method) return Failf("no auth method provided");
  ClientOpts opts;
  for (const auto& option : options) {
    if (auto r = option(opts); !r) return Failf("failed to apply client option: %w", r.error());
  }
  const OAuth2Client oauth = PLATFORM_TRY(method->authPerform(location, opts));
  auto client = PLATFORM_TRY(httpClient(opts));

  auto discovery = PLATFORM_TRY(http::NewRequest(platform::Context::Background(), "GET",
                                                 location + "/.well-known/openid-configuration"));
  auto resp = PLATFORM_TRY(client->Do(discovery));
  IssuerReply issuer;
  PLATFORM_TRY(parseResponse(resp, issuer));

  http::URL url = PLATFORM_TRY(http::ParseURL(location));
  auto auth = std::make_shared<authBundle>();
  auth->prov = {.url = location, .id = oauth.ID, .secret = oauth.Secret, .client = client};
  auth->pars = PLATFORM_TRY(sevrane::idp_token::NewParser({
      .AllowUnsigned = false,
      .TrustedIssuers = {{.Name = issuer.issuer, .Address = location}},
      .TLSSkipVerify = opts.TLSSkipVerify,
      .Timeout = opts.RequestTimeout,
      .Transport = client,
  }));
  return std::make_shared<ClientImpl>(httpBundle{.client = client, .headers = {}, .url = std::move(url)},
                                      std::move(auth));
}

}  // namespace zarn
