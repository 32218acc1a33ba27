/*
 * Signs an agent in to its management server, then tests, makes, reads or cancels its registration
 * there. Setup turns the caller's Authorization text and stored data into a State whose auth is
 * the header value the State's methods send, so they need a State that Setup returned. The
 * requests to the server and its identity provider pass through jsonExchange, which traces them
 * and turns failures into domain errors. Register replaces auth halfway with the agent's own
 * token. ValidateMetadata works apart from this flow and needs no State.
 */
#include <algorithm>
#include <map>
#include <optional>
#include <type_traits>

#include "durnell/discovery.h"
#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/reg/detail/protocol.h"
#include "ovmera/internal/reg/detail/request.h"
#include "ovmera/internal/reg/state.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/hostport.h"
#include "platform/http/header_carrier.h"
#include "platform/io.h"
#include "platform/ip.h"
#include "platform/telemetry/global.h"
#include "platform/telemetry/trace.h"
#include "platform/yaml.h"
#include "sevrane/cryptox/base64.h"
#include "tolvik/tolvik.h"

namespace ovmera::reg {
namespace {

namespace http = platform::http;
using platform::Context;
using platform::Error;
using platform::Fail;

constexpr std::string_view kSetup = "setting up registration state";
constexpr std::string_view kPrepareAccount = "prepare local service account";
constexpr std::string_view kRegistrationsPath = "/api/agent_manager/v2/agent_registrations";
constexpr std::string_view kAgentsPath = "/api/agent_manager/v2/agents/";
constexpr auto kClientTimeout = std::chrono::seconds(30);

struct tokenAnswer {
  std::string TokenType;
  std::string AccessToken;
  static constexpr auto Fields() {
    return platform::Fields(Field("token_type", &tokenAnswer::TokenType),
                            Field("access_token", &tokenAnswer::AccessToken));
  }
};

struct datacenterAnswer {
  std::string ServerURL;
  static constexpr auto Fields() {
    return platform::Fields(Field("server_url", &datacenterAnswer::ServerURL));
  }
};

struct errorAnswer {
  std::string Error;
  std::string Description;
  static constexpr auto Fields() {
    return platform::Fields(Field("error", &errorAnswer::Error),
                            Field("error_description", &errorAnswer::Description));
  }
};

// The error of a refused answer: the OAuth errors the management server's identity provider gives, else the
// peer's error.
Error refusal(int status, const std::string& body) {
  // The OAuth code in the body decides first, whatever the status. A body that is no JSON object,
  // does not decode or has another code falls through to the error made from the status.
  if (auto json = platform::ParseJsonText(body); json && json->is_object()) {
    if (auto answer = platform::FromJson<errorAnswer>(*json)) {
      if (answer->Error == "access_denied") return errors::AccessDenied(Error::New(answer->Description));
      if (answer->Error == "invalid_client") return errors::OAuth2BadClient(answer->Description);
    }
  }
  return errors::DependencyErrorEx(status, body);
}

// Integral numbers written as integers: merged metadata holds every number as a double.
kit::RawJson integralNumbers(kit::RawJson value) {
  if (value.is_structured()) {
    // Goes through the values of objects and arrays alike, to any depth.
    for (auto& element : value) element = integralNumbers(std::move(element));
    return value;
  }
  // 5.0 is sent as 5, while 2.5 stays as it is. Strings, booleans and numbers that are integers
  // already pass through unchanged.
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (d == static_cast<double>(static_cast<std::int64_t>(d)) && d > -9.2e18 && d < 9.2e18) {
      return static_cast<std::int64_t>(d);
    }
  }
  return value;
}

std::string trimRight(std::string_view text) {
  std::size_t end = text.size();
  // Slashes and blanks are cut in any mix: "host/ / " becomes "host".
  while (end > 0 &&
         (text[end - 1] == '/' || text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' ||
          text[end - 1] == '\r' || text[end - 1] == '\v' || text[end - 1] == '\f')) {
    --end;
  }
  return std::string(text.substr(0, end));
}

template <class T>
constexpr bool isOptional = false;
template <class T>
constexpr bool isOptional<std::optional<T>> = true;

// The path of the first set field of value, in declaration order; empty when none is set.
template <class T>
bool firstSet(const T& value, std::vector<std::string>& path) {
  bool found = false;
  platform::ForEachField<T>([&](const auto& field) {
    // The walk over the fields cannot be stopped, so once one is found the rest are skipped here.
    if (found) return;
    using M = typename std::decay_t<decltype(field)>::Type;
    const M& member = field.Of(value);
    if constexpr (isOptional<M>) {
      // An optional counts as set even when it holds a zero value, unlike the plain members below.
      if (member.has_value()) {
        path.emplace_back(field.key);
        found = true;
      }
    } else if constexpr (platform::Record<M>) {
      // The name goes on the path before the search inside, so that a nested find comes out from
      // the outermost record inwards; it is taken off again when nothing inside is set.
      path.emplace_back(field.DeclaredName());
      if (firstSet(member, path)) {
        found = true;
      } else {
        path.pop_back();
      }
    } else {
      const auto json = platform::ToJson(member);
      // After decoding, a plain member that was absent looks the same as one given as zero, so
      // null, "", false, 0 and an empty list count as not set.
      const bool zero =
          json.is_null() || json == "" || json == false || json == 0 || (json.is_array() && json.empty());
      if (!zero) {
        path.emplace_back(field.key);
        found = true;
      }
    }
  });
  return found;
}

}  // namespace

std::string ErrRewritingRegistration::Message() const {
  std::string text = "rewriting restricted field";
  // A path of "a" and "b" gives "rewriting restricted field a.b in registration"; with an empty
  // path the name is left out.
  if (!Path.empty()) {
    text += " ";
    for (std::size_t i = 0; i < Path.size(); ++i) text += (i ? "." : "") + Path[i];
  }
  return text + " in registration";
}

Result<std::string> checkServAddress(const Registration& registration) {
  const std::string& given = registration.Server;
  if (given.empty()) return Fail(errors::BadArgf("no server url specified"));
  std::string address = trimRight(given);
  if (!given.starts_with("http://") && !given.starts_with("https://")) address = "https://" + address;
  // The port is checked before parsing so that a bad one gets its own error.
  const auto authorityStart = address.find("://") + 3;
  std::string authority =
      address.substr(authorityStart, address.find_first_of("/?#", authorityStart) - authorityStart);
  // User information goes first, or the colon in "user:secret@host" would be taken for the start
  // of a port.
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  // A "]" after the last colon means the colon belongs to an IPv6 address: "[::1]" has no port,
  // "[::1]:80" has port 80. A bare "host:" is refused for its empty port.
  if (const auto colon = authority.rfind(':');
      colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return Fail(errors::BadArgf("invalid port"));
    }
  }
  auto url = http::ParseURL(address);
  if (!url || url->scheme.empty()) {
    return Fail(errors::BadArgf("cannot parse server url, error: %v",
                                url ? Error::New("missing protocol scheme") : url.error()));
  }
  // A server address names a host: "https://" alone would be sent nowhere and read back differently.
  if (url->host.empty()) {
    return Fail(errors::BadArgf("cannot parse server url, error: %v", Error::New("missing host")));
  }
  if (url->port.empty() && !registration.IsCloud) {
    url->port = "9877";
  }
  // The written address ends as the given one was cut, without "/": a query or fragment emptied by "?" or
  // "#" alone drops out of the text and leaves the slashes before it at the end.
  for (;;) {
    if (!url->fragment.empty()) {
      while (url->fragment.ends_with('/')) url->fragment.pop_back();
      if (!url->fragment.empty()) break;
    } else if (!url->raw_query.empty()) {
      while (url->raw_query.ends_with('/')) url->raw_query.pop_back();
      if (!url->raw_query.empty()) break;
    } else {
      std::string& written = url->raw_path.empty() ? url->path : url->raw_path;  // the path as written
      while (written.ends_with('/')) written.pop_back();
      break;
    }
  }
  return url->String();
}

Result<BasicCredentials> decodeBasicAuth(std::string_view authorization) {
  // Skips the six characters of "Basic " without looking at them; the minimum keeps a shorter text
  // from throwing and makes it empty.
  const std::string_view encoded = authorization.substr(std::min<std::size_t>(6, authorization.size()));
  // Nothing after the prefix is no error: Setup reads the empty user and password as a request to
  // sign in as a local installation.
  if (encoded.empty()) return BasicCredentials{};
  auto decoded = sevrane::cryptox::Base64Decode(encoded);
  if (!decoded) return Fail(decoded.error());
  // Split at the first colon, so a password may contain colons: "bob:a:b" gives the user "bob" and
  // the password "a:b".
  const auto colon = decoded->find(':');
  if (colon == std::string::npos) return Fail(Error::New("no colon in credentials"));
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

bool isLocalHost(std::string_view address) {
  std::string host(address);
  // A text without a port does not split and is used whole. The split also removes the brackets,
  // so "[::1]:80" is checked as "::1".
  if (auto split = platform::SplitHostPort(address)) host = split->first;
  if (host == "localhost") return true;
  auto ip = platform::ParseIP(host);
  return ip && ip->IsLoopback();
}

namespace {

// One request and its answer; result (with extras) is filled from a non-empty 2xx body.
template <class T>
Result<void> jsonExchange(const Context& ctx, State& state, std::string_view method, std::string_view path,
                          http::Header header, std::string body, T* result, kit::RawJson* extras) {
  // A path that begins with "http" is a full address, as idpTokenPath may return; others are put
  // after the server address, which checkServAddress leaves without a final slash.
  const std::string text =
      path.starts_with("http") ? std::string(path) : state.regData.Registration.Server + std::string(path);
  auto url = http::ParseURL(text);
  if (!url) return Fail(Error::New(url.error().Message()));

  platform::telemetry::SpanStartOptions options;
  options.kind = platform::telemetry::SpanKind::kClient;
  // The span is named by method and path without the query, so the login sent in datacenter
  // discovery stays out of the name.
  auto [sctx, span] = tolvik::Tracer()->Start(ctx, std::string(method) + " " + url->path, options);
  platform::telemetry::ScopedSpan scope(span);
  // Failures from here on go through this, so that the span carries the error that the caller
  // gets.
  const auto failed = [&span](Error err) -> Result<void> {
    span->RecordError(err);
    span->SetStatus(platform::telemetry::StatusCode::kError, err.Message());
    return Fail(std::move(err));
  };

  auto req = http::NewRequest(sctx, method, url->String(), std::move(body));
  if (!req) return failed(errors::Wrap(errors::BugError(req.error()), "creating http request"));
  // This replaces the whole header, so the trace headers must be added after it or they would be
  // lost.
  req->header = std::move(header);
  http::HeaderCarrier carrier(req->header);
  platform::telemetry::GetTextMapPropagator()->Inject(sctx, carrier);
  const std::string name = errors::RequestMessage(*req);

  auto resp = state.client->Do(*req);
  if (!resp) {
    // An error that is a domain error already keeps its kind; others are sorted by
    // HandleRequestError.
    if (errors::FindDomainError(resp.error())) return failed(resp.error());
    return failed(errors::HandleRequestError(resp.error()));
  }
  // Read before the status is looked at, because a refusal needs the body too. A failed read is an
  // error of its own only for a 2xx answer; otherwise the refusal is built from the status and an
  // empty body.
  auto content = platform::io::ReadAll(*resp->body);
  resp->body->Close();
  if (resp->status_code >= 200 && resp->status_code <= 299) {
    if (!content) return failed(errors::Wrap(errors::IO(content.error()), "reading response body", name));
    // An empty 2xx body is a success and leaves result as the caller set it up.
    if (!content->empty() && result != nullptr) {
      if (auto r = kit::UnmarshalJson(*content, *result, extras); !r) {
        return failed(errors::Wrap(r.error(), "parsing response body", name));
      }
    }
    return {};
  }
  return failed(errors::Wrap(refusal(resp->status_code, content ? *content : std::string()), name));
}

// Gives jsonExchange a type to work with where the answer's body is not wanted; it is passed as a
// null pointer.
struct noAnswer {
  static constexpr auto Fields() { return platform::Fields(); }
};

Result<void> sendJson(const Context& ctx, State& state, std::string_view method, std::string_view path,
                      const kit::RawJson* value, auto* result, kit::RawJson* extras) {
  http::Header header;
  std::string body;
  // Without a value, as for GET and DELETE, neither a body nor a Content-Type is sent.
  if (value != nullptr) {
    header.Set("Content-Type", "application/json");
    body = value->dump();
  }
  header.Set("Authorization", state.auth);
  return jsonExchange(ctx, state, method, path, std::move(header), std::move(body), result, extras);
}

// Asks for a token with a form and makes it the state's auth. The request itself carries no
// Authorization header, and on failure the former auth stays.
Result<void> setAccessToken(const Context& ctx, State& state, std::string_view path,
                            const std::map<std::string, std::vector<std::string>>& form) {
  http::Header header;
  header.Set("Content-Type", "application/x-www-form-urlencoded");
  if (const auto& origin = state.regData.Registration.Origin; !origin.empty()) header.Set("Origin", origin);
  tokenAnswer answer;
  PLATFORM_TRY(jsonExchange(ctx, state, "POST", path, std::move(header), http::EncodeForm(form), &answer,
                            static_cast<kit::RawJson*>(nullptr)));
  // The type and the token joined by a blank form the complete header value: "Bearer" and "abc"
  // give "Bearer abc".
  state.auth = answer.TokenType + " " + answer.AccessToken;
  return {};
}

std::string idpTokenPath(const State& state) {
  // With an empty Addr this is just "/idp/token", which jsonExchange puts after the server
  // address.
  return state.regData.Oauth.Idp.Addr + "/idp/token";
}

Result<void> setUserToken(const Context& ctx, State& state, const BasicCredentials& creds) {
  // userIdpPath is relative to the server, so after redirectToDatacenter the password goes to the
  // address found there.
  auto r = setAccessToken(
      ctx, state, state.userIdpPath,
      {{"grant_type", {"password"}}, {"username", {creds.user}}, {"password", {creds.password}}});
  if (!r) return Fail(errors::Wrap(r.error(), "setting user token"));
  return {};
}

// Signs in as the agent itself; the client and the provider's address in regData must be filled in
// before.
Result<void> setAgentToken(const Context& ctx, State& state) {
  const auto& client = state.regData.Oauth.Client;
  auto r = setAccessToken(ctx, state, idpTokenPath(state),
                          {{"grant_type", {"client_credentials"}},
                           {"client_id", {client.ID}},
                           {"client_secret", {client.Secret}}});
  if (!r) return Fail(errors::Wrap(r.error(), "set agent token"));
  return {};
}

Result<void> setLocalToken(const Context& ctx, State& state, const durnell::ClientInfo& account) {
  auto r = setAccessToken(ctx, state, idpTokenPath(state),
                          {{"grant_type", {"client_credentials"}},
                           {"client_id", {account.ID}},
                           {"client_secret", {account.Secret}}});
  if (!r) return Fail(errors::Wrap(r.error(), "set local token"));
  return {};
}

void setZmqToken(State& state) {
  // Takes the value from the settings and asks no server.
  state.auth = state.settings.ZmqAuthorization;
}

Result<void> redirectToDatacenter(const Context& ctx, State& state, const std::string& user) {
  datacenterAnswer answer;
  // The user name is escaped, as it may hold characters that would end or split the query. No
  // Authorization header is sent.
  auto r = jsonExchange(ctx, state, "GET", "/api/1/accounts?login=" + http::QueryEscape(user), http::Header(),
                        std::string(), &answer, static_cast<kit::RawJson*>(nullptr));
  if (r) {
    // The address receives the user's password next: only an absolute https URL is taken.
    auto url = http::ParseURL(answer.ServerURL);
    if (!url || url->scheme != "https" || url->host.empty()) {
      r = Fail(errors::BadGatewayError(
          platform::Sprintf("server_url %q is not an absolute https url", answer.ServerURL)));
    }
  }
  if (!r) return Fail(errors::Wrap(r.error(), "datacenter discovery"));
  // Reached only when the request and the address check both passed; on failure the former server
  // stays.
  state.regData.Registration.Server = answer.ServerURL;
  return {};
}

// Reads the gateway's configuration, registers a service at the discovery source named there, and
// returns the client id and secret that setLocalToken trades for a token.
Result<durnell::ClientInfo> getLocalServiceAccount(const Context& ctx, const std::string& file) {
  auto fail = [](Error err) -> Result<durnell::ClientInfo> {
    return Fail(errors::Wrap(std::move(err), kPrepareAccount));
  };
  auto content = platform::ReadFile(file);
  if (!content) return fail(content.error());
  auto json = platform::ParseJsonText(*content);
  // Text that is no JSON and JSON that does not fit Config end in the same wrapped error.
  Result<Config> config = json ? platform::FromJson<Config>(*json) : Result<Config>(Fail(json.error()));
  if (!config) return fail(errors::Wrap(config.error(), "unmarshal ApiGateway config"));
  durnell::ProxyConfigMessage message;
  message.Service = "local_agent_core";
  message.Frontend.emplace();
  message.Backend = "127.0.0.1";
  message.PassThrough.emplace();
  message.DisableCacheControl.emplace();
  message.RegisterOAuth2Client = true;
  auto account = durnell::RegisterServiceClient(ctx, config->Discovery.Source, message, 31, 1);
  if (!account) return fail(account.error());
  // A missing id or secret is caught here, before a token request is made with blank credentials.
  if (account->ID.empty()) return fail(Error::New("client id is empty"));
  if (account->Secret.empty()) return fail(Error::New("client secret is empty"));
  return account;
}

Result<void> setupLocalInstallation(const Context& ctx, State& state, std::string_view givenServer) {
  // Checked before the file system is touched: without credentials, only a server on this machine
  // is accepted.
  if (!isLocalHost(givenServer)) return Fail(errors::BadCredsf("%s: credentials are not specified", kSetup));
  auto file = fs::GetApiGatewayConfig();
  if (!file) {
    // A missing gateway configuration means this is no local installation and is reported as bad
    // credentials; other file errors keep their own kind.
    if (platform::Is(file.error(), platform::ErrNotExist)) {
      return Fail(errors::BadCredsf("%s: not local installation: credentials are not specified", kSetup));
    }
    return Fail(errors::Wrap(file.error(), kSetup));
  }
  auto account = getLocalServiceAccount(ctx, *file);
  if (!account) return Fail(errors::Wrap(account.error(), kSetup));
  if (auto r = setLocalToken(ctx, state, *account); !r) return Fail(errors::Wrap(r.error(), kSetup));
  return {};
}

}  // namespace

// The Authorization text picks the way in. "Basic " with a user or password fetches a user token,
// and with both empty tries the local service account. An empty text uses the agent's client
// secret when there is one, else the value from the settings. Other text, such as "Bearer abc",
// matches no branch and is sent unchanged.
Result<State> Setup(const Context& ctx, std::string_view authorization, kit::RawJson metadata,
                    std::shared_ptr<http::Transport> transport, const Data& data, Settings settings) {
  State state;
  // Works on a copy, so the server address written below does not reach the caller's data.
  state.regData = data.Clone();
  state.metadata = std::move(metadata);
  state.client =
      std::make_shared<http::Client>(std::move(transport), http::ClientOptions{.timeout = kClientTimeout});
  state.auth = std::string(authorization);
  state.userIdpPath = data.Registration.IsCloud ? "/api/2/idp/token" : "/idp/token";
  state.settings = std::move(settings);

  // Comes before the first request, since relative paths are appended to this address.
  auto server = checkServAddress(state.regData.Registration);
  if (!server) return Fail(errors::Wrap(server.error(), kSetup));
  state.regData.Registration.Server = *server;

  if (authorization.starts_with("Basic ") || authorization.starts_with("basic ")) {
    auto creds = decodeBasicAuth(authorization);
    if (!creds) return Fail(errors::BadCredsf("%s: invalid credentials", kSetup));
    // Must come before the user token: discovery replaces the server that the token request goes
    // to.
    if (data.Registration.IsCloud) {
      if (auto r = redirectToDatacenter(ctx, state, creds->user); !r)
        return Fail(errors::Wrap(r.error(), kSetup));
    }
    if (!creds->user.empty() || !creds->password.empty()) {
      if (auto r = setUserToken(ctx, state, *creds); !r) return Fail(errors::Wrap(r.error(), kSetup));
    } else {
      // Passes the server as the caller gave it, because the normalised address starts with a
      // scheme and isLocalHost would not recognise it. The errors name the setup step already and
      // are not wrapped again.
      PLATFORM_TRY(setupLocalInstallation(ctx, state, data.Registration.Server));
    }
  } else if (authorization.empty()) {
    if (!data.Oauth.Client.Secret.empty()) {
      if (auto r = setAgentToken(ctx, state); !r) return Fail(errors::Wrap(r.error(), kSetup));
    } else {
      setZmqToken(state);
    }
  }
  return state;
}

Result<void> State::CheckRegister(const Context& ctx) {
  auto r = [&]() -> Result<void> {
    // Builds the body the same way as Register does, so the dry run tests what would be sent. The
    // answer's body is ignored and regData stays as it is.
    auto request = PLATFORM_TRY(prepareRegistrationRequest(*this, settings.CoreVersion, settings.CoreBuild));
    request = integralNumbers(std::move(request));
    return sendJson(ctx, *this, "POST", std::string(kRegistrationsPath) + "?dry_run=true", &request,
                    static_cast<noAnswer*>(nullptr), nullptr);
  }();
  if (!r) return Fail(errors::Wrap(r.error(), "test registration with agent manager"));
  return {};
}

Result<Registered> State::Register(const Context& ctx) {
  auto r = [&]() -> Result<Registered> {
    auto request = PLATFORM_TRY(prepareRegistrationRequest(*this, settings.CoreVersion, settings.CoreBuild));
    request = integralNumbers(std::move(request));
    AgentRegistrationResult result;
    kit::RawJson extras = kit::RawJson::object();
    // Sent with the auth that Setup chose; the agent's own token is fetched only after the answer.
    PLATFORM_TRY(sendJson(ctx, *this, "POST", kRegistrationsPath, &request, &result, &extras));
    // Must come before setAgentToken, which reads the client and the provider's address from
    // regData.
    fillRegData(extras, *this, result);
    PLATFORM_TRY(setAgentToken(ctx, *this));
    http::Header header;
    header.Set("Authorization", auth);
    // The acknowledgement is a PUT without a body, sent with the agent's new token. If it fails,
    // Register fails, although regData and auth have changed by then.
    if (auto ack =
            jsonExchange(ctx, *this, "PUT", std::string(kRegistrationsPath) + "/" + result.RegistrationID,
                         std::move(header), std::string(), static_cast<noAnswer*>(nullptr), nullptr);
        !ack) {
      return Fail(errors::Wrap(ack.error(), "acknowledging agent manager registration"));
    }
    Registered done;
    // Each service in the answer becomes one unit, paired with the address of the server it was
    // registered at.
    for (const auto& service : result.Services) {
      done.units.push_back({service.Name, service.APIs, regData.Registration.Server});
    }
    // Copied at the end, so it holds what fillRegData wrote.
    done.data = regData;
    return done;
  }();
  if (!r) return Fail(errors::Wrap(r.error(), "registering with agent manager"));
  return r;
}

Result<void> State::Unregister(const Context& ctx) {
  // The agent is named by regData.ID, so the data given to Setup must carry it.
  auto r = sendJson(ctx, *this, "DELETE", std::string(kAgentsPath) + regData.ID + "?force=true", nullptr,
                    static_cast<noAnswer*>(nullptr), nullptr);
  if (!r) return Fail(errors::Wrap(r.error(), "canceling registration with agent manager"));
  return {};
}

Result<api::v2::Agent> State::GetRegisteredAgentInfo(const Context& ctx) {
  api::v2::Agent agent;
  auto r = sendJson(ctx, *this, "GET", std::string(kAgentsPath) + regData.ID, nullptr, &agent,
                    static_cast<kit::RawJson*>(nullptr));
  if (!r) return Fail(errors::Wrap(r.error(), "get agent info from agent manager"));
  return agent;
}

Result<void> Unregister(const Context& ctx, std::string_view authorization,
                        std::shared_ptr<http::Transport> transport, const Registration& registration,
                        const Oauth& oauth, std::string_view id, Settings settings) {
  // Builds just enough data for Setup to sign in and for the request to name the agent. With an
  // empty authorization and a client secret in oauth, the agent cancels its own registration.
  Data data;
  data.Registration = registration.Clone();
  data.Oauth = oauth;
  data.ID = std::string(id);
  auto state = PLATFORM_TRY(
      Setup(ctx, authorization, kit::RawJson::object(), std::move(transport), data, std::move(settings)));
  return state.Unregister(ctx);
}

Result<void> ValidateMetadata(const kit::RawJson& metadata) {
  constexpr std::string_view kValidating = "validating metadata";
  // Null metadata takes the same route as text "null" and passes.
  auto text = platform::ParseJsonText(metadata.is_null() ? "null" : metadata.dump());
  if (!text) return Fail(errors::Wrap(text.error(), kValidating));
  if (text->is_null()) return {};
  auto decoded = platform::FromJson<AgentRegistrationRequest>(*text);
  // A value that does not fit its field gives no field to point at, so the error has an empty
  // path.
  if (!decoded)
    return Fail(errors::Wrap(Error::Make<ErrRewritingRegistration>(std::vector<std::string>{}), kValidating));
  std::vector<std::string> path;
  // Metadata passes when decoding it as a registration request sets none of the request's fields;
  // otherwise the first one set is named in the error.
  if (!firstSet(*decoded, path)) return {};
  return Fail(errors::Wrap(Error::Make<ErrRewritingRegistration>(std::move(path)), kValidating));
}

}  // namespace ovmera::reg
