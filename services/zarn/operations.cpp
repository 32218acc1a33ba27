// The unit operations of the agent core's local API.
#include <string>

#include <nlohmann/json.hpp>

#include "platform/format.h"
#include "platform/http/rest/rest.h"
#include "platform/record.h"
#include "zarn/detail/client.h"

namespace zarn {

using platform::Failf;
namespace io = platform::io;

namespace {

// Keys of the status reply that Describe needs.
struct StatusReply {
  std::string version;
  std::string build;
  std::string location;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("version", &StatusReply::version),
                            platform::Field("build", &StatusReply::build),
                            platform::Field("location", &StatusReply::location));
  }
};

struct IDReply {
  std::string id;
  static constexpr auto Fields() { return platform::Fields(platform::Field("id", &IDReply::id)); }
};

// Describe passes server on as the registration's Location.
struct RegistrationReply {
  bool cloud = false;
  std::string server;
  std::string clusterId;
  std::string tenantId;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("cloud", &RegistrationReply::cloud),
                            platform::Field("server", &RegistrationReply::server),
                            platform::Field("clusterId", &RegistrationReply::clusterId),
                            platform::Field("tenantId", &RegistrationReply::tenantId));
  }
};

// Shared by the reads of Describe: T must be default-constructible and known to
// platform::ParseJson. parseResponse closes the body and turns any status but 200 into an error.
template <class T>
Result<T> GetRecord(Client& client, const platform::Context& ctx, std::string_view path) {
  auto resp = PLATFORM_TRY(client.GET(ctx, path));
  T out;
  PLATFORM_TRY(parseResponse(resp, out));
  return out;
}

// 200 and 204 are success; any other status fails with its status line.
Result<void> ExpectOKOrNoContent(http::Response& resp) {
  // The body of a refusal is read and discarded, so the error holds the status line alone, unlike
  // statusError, which adds the body.
  if (resp.status_code != 200 && resp.status_code != 204) {
    (void)io::ReadAll(*resp.body);
    (void)resp.body->Close();
    return platform::Fail(platform::Error::New(resp.status));
  }
  (void)resp.body->Close();
  return {};
}

}  // namespace

Result<void> ClientImpl::Ping(const platform::Context& ctx) {
  auto resp = PLATFORM_TRY(GET(ctx, "/api/agent/v1/status"));
  (void)resp.body->Close();
  return {};
}

// Sends three requests one after another and merges their replies. The first failure ends the
// call, so a caller never gets a partly filled Descriptor.
Result<Descriptor> ClientImpl::Describe(const platform::Context& ctx) {
  const auto status = PLATFORM_TRY(GetRecord<StatusReply>(*this, ctx, "/api/agent/v1/status"));
  const auto id = PLATFORM_TRY(GetRecord<IDReply>(*this, ctx, "/api/agent/v1/id"));
  const auto reg = PLATFORM_TRY(GetRecord<RegistrationReply>(*this, ctx, "/api/agent/v1/registration"));
  Descriptor d;
  d.Server = {.ID = id.id, .Location = status.location, .Version = status.version, .Build = status.build};
  d.Registration = {
      .Location = reg.server, .IsCloud = reg.cloud, .ClusterID = reg.clusterId, .TenantID = reg.tenantId};
  return d;
}

Result<void> ClientImpl::NotifyReady(const platform::Context& ctx, int port) {
  const std::string unit = UnitName();
  if (unit.empty()) return Failf("unit name is not set");
  if (port < 0 || port > 65535) return Failf("invalid port number");
  // Zero passes the range check above and gets its own message: a dynamic port would not tell the
  // agent core where to reach the unit.
  if (port == 0) return Failf("dynamic port is not allowed");
  auto resp = PLATFORM_TRY(PUT(
      ctx, "/api/agent/v1/units/" + http::PathEscape(unit),
      std::make_unique<io::StringReader>(platform::Sprintf(R"({"location":"http://localhost:%d"})", port))));
  return ExpectOKOrNoContent(resp);
}

Result<void> ClientImpl::SendPublicKey(const platform::Context& ctx, std::string_view key) {
  const std::string unit = UnitName();
  if (unit.empty()) return Failf("unit name is not set");
  if (key.empty()) return Failf("key is empty");
  // The name is escaped so that it stays a single path segment between units/ and /pubkey.
  auto resp = PLATFORM_TRY(PUT(ctx, "/api/agent/v1/units/" + http::PathEscape(unit) + "/pubkey",
                               std::make_unique<io::StringReader>(std::string(key))));
  return ExpectOKOrNoContent(resp);
}

// Builds the record, settles which authorization to forward, then sends both in one PUT. A failure
// to get the token ends the call before the registration is sent.
Result<void> ClientImpl::Register(const platform::Context& ctx, const std::shared_ptr<FwdAuthMethod>& method,
                                  const RegOpts& opts) {
  if (!method) return Failf("no auth method provided");
  // The ordered type keeps the keys in the order they are set here.
  nlohmann::ordered_json record;
  record["cloud"] = opts.IsCloud;
  record["origin"] = opts.Origin;
  record["server"] = opts.Address;
  // An empty cluster is left out altogether, while tenantId is sent even when empty.
  if (!opts.ClusterID.empty()) record["clusterId"] = opts.ClusterID;
  record["tenantId"] = opts.TenantID;
  // Safe to embed in HTML, with a final line break.
  std::string body = platform::http::rest::EncodeJSON(platform::DumpJson(record));
  // The unit's own client forwards a token of its own; any other method says what to forward.
  std::string forward;
  if (dynamic_cast<AuthOAuth2OwnClient*>(method.get()) != nullptr) {
    // This is a newly fetched token, not the cached one; without an authBundle it fails with "no
    // auth provider".
    forward = PLATFORM_TRY(AuthToken(ctx));
  } else {
    forward = method->authHeader();
  }
  // The extra header goes to a client derived for this one call, so later requests of this client
  // do not carry it.
  http::Header extra;
  extra.Set("X-Forward-Authorization", std::move(forward));
  auto resp = PLATFORM_TRY(WithHeaders(extra)->PUT(ctx, "/api/agent/v1/registration",
                                                   std::make_unique<io::StringReader>(std::move(body))));
  nlohmann::json reply;
  auto parsed = parseResponse(resp, reply);
  // The reply's content is not used, but its shape is checked: a 200 with [] fails as "unexpected
  // response", and so does a 204, which parseResponse refuses.
  if (parsed && !reply.is_object()) parsed = Failf("the reply is not a JSON object: %s", reply.dump());
  if (!parsed) return Failf("unexpected response: %w", parsed.error());
  return {};
}

// Unlike Register, this adds no forward header for the unit's own client; the request then goes
// out through this client as it is.
Result<void> ClientImpl::Unregister(const platform::Context& ctx,
                                    const std::shared_ptr<FwdAuthMethod>& method, const UnregOpts& opts) {
  if (!method) return Failf("forward auth method must not be nil");
  // Needs the object to be owned by a shared_ptr already; otherwise shared_from_this throws.
  std::shared_ptr<Client> client = shared_from_this();
  if (dynamic_cast<AuthOAuth2OwnClient*>(method.get()) == nullptr) {
    http::Header extra;
    extra.Set("X-Forward-Authorization", method->authHeader());
    client = WithHeaders(extra);
  }
  // IgnoreNetworkErrors set to true gives ?force=true.
  auto resp = PLATFORM_TRY(client->DELETE(
      ctx, platform::Sprintf("/api/agent/v1/registration?force=%t", opts.IgnoreNetworkErrors)));
  // A refused unregistration must not read as done.
  if (resp.status_code < 200 || resp.status_code > 299) return platform::Fail(statusError(resp));
  (void)resp.body->Close();
  return {};
}

// Asks the token endpoint on every call, neither reading nor filling the cached lastToken. The
// scopes are ignored.
Result<std::string> ClientImpl::AuthToken(const platform::Context& ctx,
                                          const std::vector<std::string>& /*scopes*/) {
  if (!auth_) return Failf("no auth provider");
  return "Bearer " + PLATFORM_TRY(auth_->prov.getToken(ctx));
}

// Answers false, not an error, when there is no authBundle or no parser.
bool ClientImpl::TokenVerifiesAtHand(std::string_view bearer) {
  return auth_ && auth_->pars && auth_->pars->Verifies(bearer);
}

// Parses the token, then offers its policies to the callback in order until one is decided.
Result<ScopeVerifyStatus> ClientImpl::VerifyToken(const platform::Context& /*ctx*/, std::string_view bearer,
                                                  const ScopeCallback& callback) {
  if (!auth_ || !auth_->pars) return Failf("no token parser");
  // Seven is the length of "Bearer " with its space; a bare token passes through unchanged.
  if (bearer.starts_with("Bearer ") || bearer.starts_with("bearer ")) bearer.remove_prefix(7);
  const auto claims = PLATFORM_TRY(auth_->pars->Parse(bearer));
  // Comes after parsing, so a token that does not parse is an error even without a callback.
  if (!callback) return kScopeNoMatch;
  for (const auto& policy : claims.Scope) {
    const ScopeVerifyStatus answer =
        callback(policy.TenantID, policy.ResourceNamespace, policy.ResourcePath, policy.Role);
    // The first answer other than kScopeContinue is final: after continue and then no match, a
    // third policy is not asked about.
    if (answer != kScopeContinue) return answer;
  }
  // Reached when the token has no policies or the callback continued past all of them, so
  // kScopeContinue itself is never returned.
  return kScopeNoMatch;
}

}  // namespace zarn
