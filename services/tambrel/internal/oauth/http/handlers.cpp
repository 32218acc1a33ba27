/*
 * Serves the sign-in endpoints over HTTP and turns the service's results into redirects, JSON and
 * status codes. A sign-in runs through Authorize, which opens a session and redirects to
 * AuthorizeWay, which sends the browser on to the login page; LogonWay checks the password and
 * returns the callback address, and Token then trades the code for a token. The session's id
 * travels between the steps as the query parameter "req". NewRouter puts one Handlers object
 * behind both the root and "/oauth2", so the two share the options, the service and the device
 * cookie key.
 */
#include "tambrel/internal/oauth/http/handlers.h"

#include <algorithm>
#include <chrono>
#include <span>

#include "platform/hostport.h"
#include "platform/http/rest/rest.h"
#include "platform/http/url.h"
#include "platform/os/tcp_owner.h"
#include "platform/record.h"
#include "platform/text.h"
#include "tambrel/internal/ds/model/model.h"
#include "tambrel/internal/oauth/http/device.h"
#include "tambrel/internal/oauth/http/form.h"
#include "tambrel/internal/oauth/oidc/ids.h"
#include "tambrel/internal/oauth/oidc/requests.h"
#include "tambrel/internal/oops/errors.h"

namespace tambrel::oauth::http {

namespace phttp = platform::http;
namespace rest = platform::http::rest;
namespace dsm = ds::model;
using phttp::Request;
using phttp::ResponseWriter;
using platform::Error;

namespace {

// LogonWay's answer: the caller gets the next address as data and goes there itself.
struct logonResponseSchema {
  std::string server_url;
  bool redirect = false;

  static constexpr auto Fields() {
    return platform::Fields(platform::Field("server_url", &logonResponseSchema::server_url),
                            platform::Field("redirect", &logonResponseSchema::redirect));
  }
};

// Fields marked OmitEmpty vanish when empty, so Token's reply carries no access_token or
// refresh_token key.
struct generatedTokenSchema {
  std::string access_token;
  std::string id_token;
  std::string token_type;
  std::int64_t expires_in = 0;
  std::string refresh_token;

  static constexpr auto Fields() {
    using S = generatedTokenSchema;
    return platform::Fields(platform::Field("access_token", &S::access_token).OmitEmpty(),
                            platform::Field("id_token", &S::id_token),
                            platform::Field("token_type", &S::token_type),
                            platform::Field("expires_in", &S::expires_in).OmitEmpty(),
                            platform::Field("refresh_token", &S::refresh_token).OmitEmpty());
  }
};

// No field is marked OmitEmpty, so endpoints left empty for an unusable issuer keep their keys.
struct discoverySchema {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string jwks_uri;
  std::vector<std::string> response_types_supported;
  std::vector<std::string> subject_types_supported;
  std::vector<std::string> id_token_signing_alg_values_supported;
  std::vector<std::string> scopes_supported;
  std::vector<std::string> token_endpoint_auth_methods_supported;
  std::vector<std::string> claims_supported;

  static constexpr auto Fields() {
    using S = discoverySchema;
    return platform::Fields(
        platform::Field("issuer", &S::issuer),
        platform::Field("authorization_endpoint", &S::authorization_endpoint),
        platform::Field("token_endpoint", &S::token_endpoint), platform::Field("jwks_uri", &S::jwks_uri),
        platform::Field("response_types_supported", &S::response_types_supported),
        platform::Field("subject_types_supported", &S::subject_types_supported),
        platform::Field("id_token_signing_alg_values_supported", &S::id_token_signing_alg_values_supported),
        platform::Field("scopes_supported", &S::scopes_supported),
        platform::Field("token_endpoint_auth_methods_supported", &S::token_endpoint_auth_methods_supported),
        platform::Field("claims_supported", &S::claims_supported));
  }
};

void BadRequest(ResponseWriter& w, std::string_view message) {
  ErrorJSON(w, 400, "BadRequest", message);
}
void InternalError(ResponseWriter& w) {
  ErrorJSON(w, 500, "InternalServerError", "Internal Server Error");
}
void InvalidClient(ResponseWriter& w) {
  // Must be set before ErrorJSON, which sends the status and the headers with it.
  w.Header().Set("WWW-Authenticate", "Basic");
  ErrorJSON(w, 401, "InvalidClient", "Invalid Client");
}

// 303 to location; a GET gets a short page linking there.
void SeeOther(ResponseWriter& w, const Request& r, const std::string& location) {
  // A 303 makes the browser fetch the location with GET, whatever the method of this request was.
  w.Header().Set("Location", location);
  if (r.method == "GET") {
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(303);
    (void)w.Write("<a href=\"" + HTMLEscape(location) + "\">See Other</a>.\n\n");
    return;
  }
  w.WriteHeader(303);
}

// Escaping keeps a value from adding parameters of its own: a hint "a&b" travels as "a%26b".
std::string SessionQuery(const std::string& req, const std::string& login_hint,
                         const std::string& switch_user_uri) {
  return "req=" + phttp::FormEscape(req) + "&login_hint=" + phttp::FormEscape(login_hint) +
         "&switch_user_uri=" + phttp::FormEscape(switch_user_uri);
}

// path.Join of the two, cleaned: no empty or "." segments, ".." resolved, absolute when base is.
std::string JoinPath(std::string_view base, std::string_view elem) {
  // Traced: "/a/" and "oauth2/token" join to "/a//oauth2/token", whose empty segment is dropped to
  // give "/a/oauth2/token". An empty base also yields an absolute path, because the joining slash
  // then comes first.
  const std::string joined = std::string(base) + "/" + std::string(elem);
  std::vector<std::string_view> segments;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." with nothing left to remove is dropped, so the result never climbs above its start.
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(seg);
  }
  std::string out = joined.starts_with('/') ? "/" : "";
  for (std::size_t i = 0; i < segments.size(); ++i) out += (i == 0 ? "" : "/") + std::string(segments[i]);
  return out;
}

// Compares in time that depends on the lengths only.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  const std::size_t n = std::max(a.size(), b.size());
  // A difference in length is noted up front; otherwise the zero padding below would make "a"
  // equal to "a" followed by a zero byte.
  unsigned diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? a[i] : 0;
    const unsigned char y = i < b.size() ? b[i] : 0;
    diff |= x ^ y;
  }
  return diff == 0;
}

// Whether both parse as URLs of one origin: scheme, host and port (the scheme's default when none is named).
bool SameOrigin(std::string_view a, std::string_view b) {
  auto x = phttp::ParseURL(a);
  auto y = phttp::ParseURL(b);
  // Without the host test two texts that name no host could pass as one origin.
  if (!x || !y || x->host.empty() || y->host.empty()) return false;
  return x->scheme == y->scheme && platform::text::ToLower(x->host) == platform::text::ToLower(y->host) &&
         x->PortOrDefault() == y->PortOrDefault();
}

// The address a request counts against: the remote host, or the account of a caller of this host under the
// address that every local caller shares (the loopback address), or for a request of the agent core in
// front the caller it names in X-Forwarded-For (an address, or a name of its own for a local account or a
// tunnel's peer); of a list, the last element.
std::string ClientAddress(const Request& r, const std::function<bool(const Request&)>& fromAgentCore) {
  // The header counts only when the agent core sent the request; otherwise a caller could choose
  // the address its failures are counted against. The core is asked about only when the header is
  // there.
  if (const auto& values = r.header.Values("X-Forwarded-For");
      !values.empty() && fromAgentCore && fromAgentCore(r)) {
    const std::string_view last = values.back();
    const auto comma = last.rfind(',');
    const auto address = platform::text::TrimSpace(comma == last.npos ? last : last.substr(comma + 1));
    if (!address.empty()) return std::string(address);
  }
  // Local callers share one address, so counting by it alone would let one account use up the
  // bounds of the others.
  if (const phttp::ConnInfo* conn = r.Connection(); conn != nullptr && conn->network == "tcp") {
    if (auto local = platform::os::SharedAddressCaller(conn->local_addr, conn->remote_addr)) return *local;
  }
  // Drops the port, which differs between connections of one caller; an address that does not
  // split is used whole.
  if (auto hp = platform::SplitHostPort(r.remote_addr)) return hp->first;
  return r.remote_addr;
}

// A refusal that tells when to try again (429 or 503 with Retry-After); false for any other error.
bool RetryLaterReply(ResponseWriter& w, const Error& err) {
  const auto* later = platform::As<RetryLater>(err);
  if (later == nullptr) return false;
  w.Header().Set("Retry-After", std::to_string(later->After().count()));
  // Too many checks is a state of the service, hence 503; other RetryLater refusals concern the
  // caller's own attempts and get 429.
  if (platform::Is(err, ErrTooManyChecks)) {
    ErrorJSON(w, 503, "ServiceUnavailable", "Service Unavailable");
  } else {
    ErrorJSON(w, 429, "TooManyRequests", "Too Many Requests");
  }
  return true;
}

// A browser names the page a POST comes from in Origin (or, failing that, in Referer); a client that sends
// neither is no browser, which a forged cross-site form always is.
bool FromOwnSite(const Request& r, std::string_view own) {
  const std::string origin = r.header.Get("Origin");
  // Origin decides alone when it is present: a foreign Origin is not rescued by a fitting Referer.
  if (!origin.empty()) return SameOrigin(origin, own);
  const std::string referer = r.header.Get("Referer");
  if (!referer.empty()) return SameOrigin(referer, own);
  return true;
}

// The form values of the request: the body's, then the query's.
struct Form {
  Values body;
  std::map<std::string, std::vector<std::string>> query;

  std::string Value(std::string_view name) const {
    // A name present in the body wins even when its value is empty: "login=" in the body hides
    // "login=x" in the query.
    if (auto v = First(body, name); body.contains(std::string(name))) return v;
    return First(query, name);
  }
  // For secrets and client ids, which must not come from the query.
  std::string BodyValue(std::string_view name) const { return First(body, name); }
};

constexpr std::chrono::seconds kFullStoreRetryAfter{60};

// What the token error table answers, in order.
constexpr rest::KindStatus kTokenRefusals[] = {
    {&oops::ErrDoNotMatch, 400, true}, {&oops::ErrAlreadyUsed, 400, true},
    {&oops::ErrExpired, 400, true},    {&oops::ErrUnexpected, 400, true},
    {&oops::ErrNotExists, 400, true},  {&oops::ErrInvalidCredentials, 400, true},
};

// The request handlers behind the route table. The object must be owned by a shared_ptr before
// Fill runs, since the routes take shared ownership through shared_from_this; that keeps it alive
// as long as a router holds its routes.
class Handlers : public std::enable_shared_from_this<Handlers> {
 public:
  Handlers(std::shared_ptr<skelmar::Skelmar> l, std::shared_ptr<Service> svc, Options options)
      : l_(std::move(l)), svc_(std::move(svc)), options_(std::move(options)) {}

  // The route table; every route holds the handlers, and whatever it does not take goes to the files.
  void Fill(phttp::Router& r) {
    using Method = void (Handlers::*)(ResponseWriter&, Request&);
    // Binds a member function to an owning pointer. The handlers hold no router, so this makes no
    // ownership cycle.
    const auto route = [self = shared_from_this()](Method m) {
      return [self, m](ResponseWriter& w, Request& req) { ((*self).*m)(w, req); };
    };
    r.Handle("*", "/healthz", HealthHandler());
    r.Get("/.well-known/openid-configuration", Discovery());
    r.Get("/openid-configuration", Discovery());
    r.Get("/authorize", route(&Handlers::Authorize));
    r.Get("/authorize/{way}", route(&Handlers::AuthorizeWay));
    r.Post("/authorize/{way}", route(&Handlers::LogonWay));
    r.Get("/callback", [](ResponseWriter& w, Request&) { w.WriteHeader(501); });
    // The media type is judged by the wrapper, ahead of Token.
    r.Post("/token", rest::MediaTypeOnly("application/x-www-form-urlencoded", route(&Handlers::Token)));
    r.Get("/keys", route(&Handlers::Keys));
    // Any method: no 405.
    r.Handle("*", "/*", route(&Handlers::Files));
  }

  void Files(ResponseWriter& w, Request& r) {
    // Without a file handler each path no other route took ends in a 404.
    if (options_.Files) return options_.Files(w, r);
    w.WriteHeader(404);
  }

  void Keys(ResponseWriter& w, Request& r) { DataJSON(w, 200, token::KeySetJSON(svc_->GetKeySet(r.ctx))); }

 private:
  // One document per route, each made from the configured issuer only: request headers never change it.
  phttp::Handler Discovery() {
    // The text is made once, when the route is registered, and each request is answered from that
    // copy.
    return [doc = DiscoveryDocument(options_.Issuer)](ResponseWriter& w, Request&) {
      (void)rest::WriteJSON(w, 200, doc);
    };
  }

  // Logs the cause. Where the reply is InternalError, the client sees only the general text and
  // the detail stands in the log.
  void Failed(const Request& r, std::string_view message, const Error& err) {
    l_->ErrorContext(r.ctx, skelmar::Message(message), "error", err.Message());
  }

  std::size_t maxParameterBytes() const {
    return options_.MaxParameterBytes == 0 ? oidc::kMaxParameterBytes : options_.MaxParameterBytes;
  }

  // The pointer leads into options_.Clients, which does not change after construction, so it holds
  // for the whole request.
  const model::RegisteredClient* FindClient(std::string_view id) const {
    for (const auto& c : options_.Clients) {
      if (c.ClientID == id) return &c;
    }
    return nullptr;
  }

  // Opens a sign-in: bounds the parameters, validates them, checks client and redirect URI against
  // the registered ones, stores the session and redirects with its id. A failure along the way
  // answers directly and never redirects to the given URI, which may not have been checked yet.
  void Authorize(ResponseWriter& w, Request& r) {
    oidc::AuthorizeRequest req{.ClientID = rest::FirstQueryValue(r, "client_id"),
                               .RedirectURI = rest::FirstQueryValue(r, "redirect_uri"),
                               .ResponseType = rest::FirstQueryValue(r, "response_type"),
                               .Scope = rest::FirstQueryValue(r, "scope"),
                               .State = rest::FirstQueryValue(r, "state"),
                               .Nonce = rest::FirstQueryValue(r, "nonce"),
                               .LoginHint = rest::FirstQueryValue(r, "login_hint"),
                               .SwitchUserURI = rest::FirstQueryValue(r, "switch_user_uri")};
    // The bound comes first because these texts are kept in the session and some are repeated in
    // error messages.
    if (auto bounded = oidc::WithinBound({{"client_id", req.ClientID},
                                          {"redirect_uri", req.RedirectURI},
                                          {"response_type", req.ResponseType},
                                          {"scope", req.Scope},
                                          {"state", req.State},
                                          {"nonce", req.Nonce},
                                          {"login_hint", req.LoginHint},
                                          {"switch_user_uri", req.SwitchUserURI}},
                                         maxParameterBytes());
        !bounded) {
      return BadRequest(w, bounded.error().Message());
    }
    if (auto valid = req.Validate(); !valid) return BadRequest(w, valid.error().Message());
    // With no registered clients this check is skipped and any client and redirect URI goes on.
    if (!options_.Clients.empty()) {
      const auto* client = FindClient(req.ClientID);
      if (client == nullptr) return BadRequest(w, "unknown client: " + req.ClientID);
      const auto& uris = client->RedirectURIs;
      if (std::find(uris.begin(), uris.end(), req.RedirectURI) == uris.end()) {
        return BadRequest(w, "unregistered redirect URI: " + req.RedirectURI);
      }
    }
    // The user and the code start out empty because nobody has signed in yet. The client's address
    // is stored with the session.
    model::AuthInfo info{.ClientID = req.ClientID,
                         .RequestID = oidc::AuthRequestID(),
                         .RedirectURI = req.RedirectURI,
                         .ResponseType = req.ResponseType,
                         .Scope = req.Scope,
                         .State = req.State,
                         .Nonce = req.Nonce,
                         .LoginHint = req.LoginHint,
                         .UserID = "",
                         .AuthCode = model::NewAuthCode("", {}),
                         .SwitchUserURI = req.SwitchUserURI,
                         .ClientAddress = ClientAddress(r, options_.FromAgentCore)};
    auto id = svc_->CreateAuthReqID(r.ctx, info);
    if (!id) {
      Failed(r, "create auth session failed", id.error());
      // Full of signed-in sessions that wait for their redemption: the first of them ends within minutes.
      if (platform::Is(id.error(), model::ErrTooManySessions)) {
        w.Header().Set("Retry-After", std::to_string(kFullStoreRetryAfter.count()));
        return ErrorJSON(w, 503, "ServiceUnavailable", "Service Unavailable");
      }
      return InternalError(w);
    }
    // The path starts at the root even for a request that came through "/oauth2"; that works
    // because the root carries the same routes.
    SeeOther(w, r, "/authorize/domain?" + SessionQuery(*id, req.LoginHint, req.SwitchUserURI));
  }

  // The step between Authorize and the login page: it confirms that the way is known and the
  // session still exists, then passes the same three parameters on to "/".
  void AuthorizeWay(ResponseWriter& w, Request& r) {
    if (!svc_->AuthorizeForm(r.ctx, phttp::URLParam(r, "way")))
      return BadRequest(w, "unexpected authorize way");
    oidc::AuthorizeWayRequest req{.Req = rest::FirstQueryValue(r, "req"),
                                  .LoginHint = rest::FirstQueryValue(r, "login_hint"),
                                  .SwitchUserURI = rest::FirstQueryValue(r, "switch_user_uri")};
    if (auto bounded = oidc::WithinBound(
            {{"req", req.Req}, {"login_hint", req.LoginHint}, {"switch_user_uri", req.SwitchUserURI}},
            maxParameterBytes());
        !bounded) {
      return BadRequest(w, bounded.error().Message());
    }
    // Validation is given the configured change-user link and runs before the redirect below is
    // built from req.
    if (auto valid = req.Validate(options_.DefaultSwitchUserURI); !valid) {
      return BadRequest(w, valid.error().Message());
    }
    // A session that is gone is the caller's matter and gets a 400; any other failure is logged
    // and gets a 500.
    if (auto exists = svc_->ValidateAuthReqID(r.ctx, req.Req); !exists) {
      if (platform::Is(exists.error(), model::ErrAuthInfoNotExists))
        return BadRequest(w, "auth session not exists");
      Failed(r, "validate authReqID failed", exists.error());
      return InternalError(w);
    }
    SeeOther(w, r, "/?" + SessionQuery(req.Req, req.LoginHint, req.SwitchUserURI));
  }

  // Checks a login and password for an open session. On success the browser gets its device cookie
  // and, as JSON, the address to go to next. The order matters: a request from a foreign site is
  // turned away before its body is read, and the address and device are in the context before the
  // service is called.
  void LogonWay(ResponseWriter& w, Request& r) {
    if (!svc_->AuthorizeForm(r.ctx, phttp::URLParam(r, "way")))
      return BadRequest(w, "unexpected authorize way");
    if (!FromOwnSite(r, options_.Issuer)) return ErrorJSON(w, 403, "Forbidden", "Forbidden");
    auto body = ParseBodyForm(r);
    // BodyTooLarge has already written the reply when it returns true, so nothing more may be
    // written here.
    if (!body && rest::BodyTooLarge(w, body.error())) return;
    if (!body) return BadRequest(w, "malformed form body");
    const Form form{.body = std::move(*body), .query = r.url.Query()};
    // The password is never taken from the query: it would stand in access logs and browser histories.
    oidc::LogonWayRequest req{.Req = First(form.query, "req"),
                              .Login = form.Value("login"),
                              .Password = form.BodyValue("password")};
    if (auto valid = req.Validate(); !valid) return BadRequest(w, valid.error().Message());
    // The id is empty unless the cookie was signed for this very login, so a cookie of another
    // account brings no advantage.
    const std::string device = devices_.DeviceOf(r, req.Login);
    r.ctx = WithDevice(WithClientAddress(r.ctx, ClientAddress(r, options_.FromAgentCore)), device);
    if (auto done = svc_->LogonWay(r.ctx, req.Req, req.Login, req.Password); !done) {
      const Error& err = done.error();
      // Asked first, so that a refusal with a waiting time gets its Retry-After before the other
      // errors are told apart.
      if (RetryLaterReply(w, err)) return;
      if (platform::Is(err, dsm::ErrConnectorInvalidCredentials)) {
        return ErrorJSON(w, 401, "InvalidCredentials", "Invalid Credentials");
      }
      if (platform::Is(err, model::ErrAuthInfoNotExists)) return BadRequest(w, "auth session not exists");
      if (platform::Is(err, model::ErrAuthInfoDoNotMatch))
        return BadRequest(w, "login do not match with auth session");
      if (platform::Is(err, dsm::ErrConnectorTimeout)) return ErrorJSON(w, 504, "Timeout", "Timeout");
      Failed(r, "logon failed", err);
      return InternalError(w);
    }
    // Signed in: from now on this browser's checks of the account are its own (Logons).
    w.Header().Add("Set-Cookie", devices_.SetCookie(req.Login, device, options_.Issuer.starts_with("https:")));
    // Asked only after LogonWay has succeeded. The cookie header is set by now, so even a 400 from
    // here carries it.
    auto uri = svc_->GetCallbackURI(r.ctx, req.Req);
    if (!uri) return BadRequest(w, uri.error().Message());
    DataJSON(w, 200, platform::ToJsonText(logonResponseSchema{.server_url = *uri, .redirect = true}));
  }

  // The client of an Authorization header, known before the body is read: its id, or nullopt when it must
  // be refused (a RetryLater refusal already answered). A client with a secret must send it (Service's
  // CheckClientSecret).
  std::optional<std::string> HeaderClient(ResponseWriter& w, const Request& r) const {
    // Each way out that returns nullopt has written a reply already, so the caller must simply
    // return.
    const auto basic = ParseBasic(r.header.Get("Authorization"));
    // An unknown or empty id becomes a null client and is not refused at once; it goes through the
    // secret check like a wrong secret and gets the same 401.
    const auto* client = !basic || basic->ClientID.empty() ? nullptr : FindClient(basic->ClientID);
    if (!basic) {
      InvalidClient(w);
      return std::nullopt;
    }
    // A client registered without a secret is accepted whatever secret the header carries.
    if (client != nullptr && client->ClientSecret.empty()) return basic->ClientID;
    // The comparison is handed over as a function, so the service decides whether it runs at all.
    auto right = svc_->CheckClientSecret(r.ctx, [&] {
      return client != nullptr && ConstantTimeEqual(basic->ClientSecret, client->ClientSecret);
    });
    if (!right && RetryLaterReply(w, right.error())) return std::nullopt;
    // Any other failure of the check counts as a refusal, never as a pass.
    if (!right || !*right) {
      InvalidClient(w);
      return std::nullopt;
    }
    return basic->ClientID;
  }

  // Basic authentication together with form credentials of another client (RFC 6749 2.3: one method per
  // request).
  static bool TwoClientAuthentications(const Request& r, const Form& form) {
    // Traced with Basic for "rp": client_id=rp in the body is allowed, client_id=other is not, and
    // a client_secret in the body is refused even when it is empty or the same.
    const auto basic = ParseBasic(r.header.Get("Authorization"));
    if (!basic) return false;
    if (form.body.contains("client_secret")) return true;
    return form.body.contains("client_id") && form.BodyValue("client_id") != basic->ClientID;
  }

  // Issues an id token for a code or a password. Client authentication comes in two forms: Basic,
  // judged from the header before the body is read, or a client without a secret named in the
  // form.
  void Token(ResponseWriter& w, Request& r) {
    // Set before HeaderClient and CreateToken, which both hand this context to the service.
    r.ctx = WithClientAddress(r.ctx, ClientAddress(r, options_.FromAgentCore));
    const bool clients = !options_.Clients.empty();
    // With no registered clients the Authorization header is ignored.
    const bool basic = clients && !r.header.Get("Authorization").empty();
    std::optional<std::string> client;
    // A refused client has its reply already, and its body stays unread.
    if (basic && !(client = HeaderClient(w, r))) return;
    auto body = ParseBodyForm(r);
    if (!body && rest::BodyTooLarge(w, body.error())) return;
    if (!body) return BadRequest(w, "malformed form body");
    const Form form{.body = std::move(*body), .query = r.url.Query()};
    // The password is taken from the body only; the other fields may fall back to the query.
    // ClientID stays empty when no clients are registered.
    model::IssueTokenRequest req{.GrantType = form.Value("grant_type"),
                                 .AuthCode = form.Value("code"),
                                 .RedirectURI = form.Value("redirect_uri"),
                                 .Username = form.Value("username"),
                                 .Password = form.BodyValue("password"),
                                 .ClientID = ""};
    if (clients) {
      if (TwoClientAuthentications(r, form)) {
        return ErrorJSON(w, 400, "invalid_request", "more than one client authentication in the request");
      }
      if (!basic) {
        // Without Basic only a client without a secret, named in the form.
        const std::string id = form.BodyValue("client_id");
        const auto* found = id.empty() ? nullptr : FindClient(id);
        // A client that has a secret cannot avoid it by leaving out the header and naming itself
        // in the form.
        if (found == nullptr || !found->ClientSecret.empty()) return InvalidClient(w);
        client = id;
      }
      // Always set here: either HeaderClient returned an id or the form branch has just stored
      // one.
      req.ClientID = *client;
    }
    if (auto valid = req.Validate(); !valid) {
      Failed(r, "token handler error validate body", valid.error());
      return BadRequest(w, valid.error().Message());
    }
    auto id = svc_->CreateToken(r.ctx, req);
    if (!id) {
      const Error& err = id.error();
      if (RetryLaterReply(w, err)) return;
      // The signing failures differ only in what is logged; the client gets the same 500 for each.
      if (platform::Is(err, token::ErrCouldNotSerializeClaim)) {
        Failed(r, "serialize cliam failed", err);
        return InternalError(w);
      }
      if (platform::Is(err, token::ErrFailedToSignPayload)) {
        Failed(r, "signed payload failed", err);
        return InternalError(w);
      }
      // Only the kinds listed in kTokenRefusals have their text told to the client; whatever is
      // not listed is logged and answered with a plain 500.
      if (rest::StatusOf(err, kTokenRefusals) != nullptr) return BadRequest(w, err.Message());
      Failed(r, "create token failed", err);
      return InternalError(w);
    }
    // Cut to whole seconds: 299.8 seconds left become 299. A result of zero would drop expires_in
    // from the reply, as the field is marked OmitEmpty.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(id->Expiry - model::Clock::now());
    // Keeps caches along the way from storing the token.
    w.Header().Set("Cache-Control", "no-store");
    DataJSON(w, 200,
             platform::ToJsonText(generatedTokenSchema{.access_token = "",
                                                       .id_token = id->Token,
                                                       .token_type = "bearer",
                                                       .expires_in = left.count(),
                                                       .refresh_token = ""}));
  }

  std::shared_ptr<skelmar::Skelmar> l_;
  std::shared_ptr<Service> svc_;
  Options options_;
  // Makes its random key with this object, so cookies from before a restart no longer verify,
  // while those set under "/oauth2" also hold at the root.
  DeviceCookies devices_;
};

}  // namespace

// Wraps code and message in the program's common error document. Callers must set extra headers
// such as Retry-After beforehand, since this sends the reply.
void ErrorJSON(ResponseWriter& w, int status, std::string_view code, std::string_view message) {
  oops::ResponseError doc{.error = {.domain = std::string(oops::kDomain),
                                    .code = std::string(code),
                                    .message = std::string(message)}};
  DataJSON(w, status, platform::ToJsonText(doc));
}

void DataJSON(ResponseWriter& w, int status, std::string_view compact) {
  // Set before WriteJSON, which sends the headers with the status.
  w.Header().Set("Content-Type", "application/json");
  (void)rest::WriteJSON(w, status, compact);
}

phttp::Handler HealthHandler() {
  // The route takes any method, so a POST reaches this and gets a 404, not a 405.
  return [](ResponseWriter& w, Request& r) { w.WriteHeader(r.method == "GET" ? 200 : 404); };
}

std::string DiscoveryDocument(std::string_view issuer) {
  discoverySchema doc{.issuer = std::string(issuer),
                      .authorization_endpoint = "",
                      .token_endpoint = "",
                      .jwks_uri = "",
                      .response_types_supported = {"code"},
                      .subject_types_supported = {},
                      .id_token_signing_alg_values_supported = {"RS256"},
                      .scopes_supported = {"openid"},
                      .token_endpoint_auth_methods_supported = {"client_secret_basic"},
                      .claims_supported = {"aud", "exp", "iat", "iss", "sub", "uid", "none"}};
  // A scheme without a host is a bare host name with a port ("gateway:8080"), not an address to join to.
  if (auto u = phttp::ParseURL(issuer); u && (u->scheme.empty() || !u->host.empty())) {
    // An issuer without a scheme gets no base, so its endpoints are the joined path alone:
    // "idp.test" gives "idp.test/oauth2/token".
    const std::string base = u->scheme.empty() ? std::string() : u->scheme + "://" + u->Host();
    // The raw path is preferred when there is one, so percent escapes in the issuer stay as
    // written.
    const std::string path = u->raw_path.empty() ? u->path : u->raw_path;
    doc.authorization_endpoint = base + JoinPath(path, "oauth2/authorize");
    doc.token_endpoint = base + JoinPath(path, "oauth2/token");
    doc.jwks_uri = base + JoinPath(path, "oauth2/keys");
  }
  return platform::ToJsonText(doc);
}

// Works in one pass, so the "&" of an entity it adds is not escaped again. Both quote signs are
// covered because SeeOther puts the result inside an attribute.
std::string HTMLEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One bound for every request, whatever its route.
std::int64_t BodyBound(const Request&) {
  return kTokenBodyBytes;
}

std::shared_ptr<phttp::Router> NewRouter(std::shared_ptr<skelmar::Skelmar> l, std::shared_ptr<Service> svc,
                                         Options options) {
  // Replaced before the handlers are built, because Failed uses the logger without a null test.
  if (!l) l = skelmar::Default();
  auto handlers = std::make_shared<Handlers>(std::move(l), std::move(svc), std::move(options));
  auto root = std::make_shared<phttp::Router>();
  auto sub = std::make_shared<phttp::Router>();
  handlers->Fill(*sub);
  // Before the root's own table, whose last route takes every path.
  root->Mount("/oauth2", sub);
  // The second call registers the same object's methods again, so both tables act on one state.
  handlers->Fill(*root);
  return root;
}

}  // namespace tambrel::oauth::http
