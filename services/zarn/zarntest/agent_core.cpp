#include "zarn/zarntest/agent_core.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <nlohmann/json.hpp>

#include "platform/format.h"
#include "platform/hostport.h"
#include "platform/http/client.h"
#include "platform/http/router.h"
#include "platform/http/tests/test_server.h"
#include "platform/io.h"
#include "platform/os/ntlm.h"
#include "sevrane/cryptox/base64.h"

namespace zarn::zarntest {

namespace http = platform::http;
namespace cryptox = sevrane::cryptox;
namespace rsax = sevrane::rsax;
using nlohmann::json;

namespace {

constexpr std::string_view kKid = "stand-in-1";

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  std::string out;
  for (unsigned char c : raw) out += platform::Sprintf("%02x", static_cast<unsigned>(c));
  return out;
}

void WriteJSON(http::ResponseWriter& w, int status, const json& body) {
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  (void)w.Write(body.dump());
}

// The agent core's error reply.
// The acceptor decodes only negotiate and authenticate messages that carry the optional version field;
// clients that leave it out (curl) get one of zeros, its value when unused, with the payload moved behind it.
void AddNtlmVersionField(std::string& m) {
  auto u32 = [&m](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(m[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(m[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(m[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(m[at + 3])) << 24;
  };
  if (m.size() < 12) return;
  const std::uint32_t type = u32(8);
  if (type == 1 && m.size() == 32) {
    m.append(8, '\0');
  } else if (type == 3 && m.size() >= 64 && u32(16) == 64) {
    for (std::size_t field = 12; field < 60; field += 8) {
      const std::uint32_t offset = u32(field + 4) + 8;
      for (int i = 0; i < 4; ++i) m[field + 4 + i] = static_cast<char>((offset >> (8 * i)) & 0xff);
    }
    m.insert(64, 8, '\0');
  }
}

void WriteError(http::ResponseWriter& w, int status, std::string_view code, std::string_view msg) {
  WriteJSON(w, status, {{"domain", "AGENT_CORE"}, {"code", code}, {"debug", {{"msg", msg}}}});
}

// Headers of one connection that a proxy does not pass on.
bool HopByHop(std::string_view name) {
  for (std::string_view h : {"Connection", "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization", "TE",
                             "Trailer", "Transfer-Encoding", "Upgrade", "Content-Length", "Host"}) {
    if (http::EqualFold(name, h)) return true;
  }
  return false;
}

void WriteFile(const std::filesystem::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

}  // namespace

struct AgentCore::State {
  mutable std::mutex mu;
  std::vector<Received> received;
  std::map<std::string, int> counts;
  std::set<std::string> tokens;                // access tokens that authenticate
  std::map<std::string, std::string> clients;  // client_id -> secret
  std::map<std::string, std::string> pubkeys;  // subject -> PEM
  std::map<std::string, std::string> unit_locations;
  std::map<std::string, std::string> credentials;                          // id -> JSON document
  std::map<std::string, std::shared_ptr<platform::os::NtlmContext>> ntlm;  // by the peer's address
  std::set<std::string> units;
  std::shared_ptr<const rsax::PKey> idp_key;
  std::string location;
  std::shared_ptr<http::Router> router;
  http::Handler cloud;
  std::vector<std::pair<std::vector<std::string>, http::Handler>> unit_routes;
  http::Middleware authenticated;
  // A unit's redirect goes back to the caller, as the reverse proxy carries it.
  std::shared_ptr<http::Client> forwarder = std::make_shared<http::Client>(
      http::NewTransport(),
      http::ClientOptions{.timeout = std::chrono::seconds(30),
                          .check_redirect = [](const http::Request&, const std::vector<const http::Request*>&)
                              -> platform::Result<void> { return platform::Fail(http::ErrUseLastResponse); }});
};

AgentCore::AgentCore(Options options) : state_(std::make_shared<State>()) {
  temp_dir_ = options.temp_dir;
  issuer_ = options.issuer;
  if (temp_dir_.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zarn-core-XXXXXX").string();
    temp_dir_ = ::mkdtemp(tmpl.data());
    own_temp_ = true;
  }
  shared_ = *rsax::GenerateSignKeys();
  WriteFile(std::filesystem::path(temp_dir_) / "shared.prv", shared_.PrivatePEM);
  WriteFile(std::filesystem::path(temp_dir_) / "shared.pub", shared_.PublicPEM);
  state_->units.insert(options.units.begin(), options.units.end());
  state_->idp_key = rsax::GenerateRSAKey(2048)->Key;

  auto router = std::make_shared<http::Router>();
  router->Use([st = state_.get()](http::Handler next) -> http::Handler {
    return [st, next](http::ResponseWriter& w, http::Request& r) {
      {
        std::lock_guard lock(st->mu);
        ++st->counts[r.method + " " + http::RoutePattern(r.ctx)];
      }
      next(w, r);
    };
  });
  state_->router = router;

  const auto authenticated = [this](http::Handler h) -> http::Handler {
    return [this, h](http::ResponseWriter& w, http::Request& r) {
      const std::string authz = r.header.Get("Authorization");
      bool ok = authz.starts_with("Bearer ");
      if (ok) {
        std::lock_guard lock(state_->mu);
        ok = state_->tokens.contains(authz.substr(7));
      }
      for (int n = reject_next.load(); ok && n > 0; n = reject_next.load()) {
        if (reject_next.compare_exchange_weak(n, n - 1)) ok = false;
      }
      if (!ok) return WriteError(w, 401, "UNAUTHORIZED", "invalid bearer token");
      h(w, r);
    };
  };

  state_->authenticated = authenticated;

  router->Get("/api/agent/v1/status", [this](http::ResponseWriter& w, http::Request&) {
    WriteJSON(w, 200,
              {{"version", "1.2.3"},
               {"build", "42"},
               {"runtime", "c++"},
               {"uptime", "1s"},
               {"startTime", "2026-01-01T00:00:00Z"},
               {"location", Location()},
               {"pid", ::getpid()},
               {"state", "running"}});
  });
  router->Get("/api/agent/v1/env", [this](http::ResponseWriter& w, http::Request&) {
    WriteJSON(w, 200,
              {{"homeDirectory", temp_dir_},
               {"workingDirectory", temp_dir_},
               {"logDirectory", temp_dir_},
               {"tempDirectory", temp_dir_},
               {"configPath", temp_dir_ + "/ovmera.yaml"},
               {"ipcPath", R"(\\.\pipe\ovmera.sock)"},
               {"proxy", {{"http", ""}, {"https", ""}, {"noProxy", ""}}}});
  });
  router->Get("/.well-known/openid-configuration", [this](http::ResponseWriter& w, http::Request&) {
    WriteJSON(w, 200,
              {{"issuer", Issuer()},
               {"jwks_uri", Location() + "/idp/keys"},
               {"registration_endpoint", Location() + "/idp/clients"},
               {"token_endpoint", Location() + "/idp/token"}});
  });
  router->Get("/idp/keys", [this](http::ResponseWriter& w, http::Request&) {
    const auto numbers = rsax::PublicNumbersOf(*state_->idp_key).value();
    WriteJSON(w, 200,
              {{"keys", json::array({{{"kid", kKid},
                                      {"kty", "RSA"},
                                      {"alg", "RS256"},
                                      {"use", "sig"},
                                      {"n", cryptox::Base64URLEncode(numbers.Modulus)},
                                      {"e", cryptox::Base64URLEncode(numbers.Exponent)}}})}});
  });
  router->Post("/idp/clients", [this](http::ResponseWriter& w, http::Request& r) {
    // "Bearer pki.<base64 message>.<base64 signature>", the message "<subject>:<nonce>".
    const std::string header = r.header.Get("Authorization");
    std::string_view authz = header;
    if (authz.starts_with("NTLM ")) return NtlmClients(w, r, authz.substr(5));
    if (!authz.starts_with("Bearer pki.")) return WriteError(w, 401, "UNAUTHORIZED", "no key-pair token");
    authz.remove_prefix(11);
    const auto dot = authz.find('.');
    auto message = cryptox::Base64Decode(authz.substr(0, dot));
    auto signature = dot == std::string_view::npos
                         ? platform::Result<std::string>(platform::Failf("no signature"))
                         : cryptox::Base64Decode(authz.substr(dot + 1));
    if (!message || !signature) return WriteError(w, 401, "UNAUTHORIZED", "malformed key-pair token");
    const std::string subject = message->substr(0, message->find(':'));
    std::string pem;
    bool unit = false;
    {
      std::lock_guard lock(state_->mu);
      if (auto it = state_->pubkeys.find(subject); it != state_->pubkeys.end()) pem = it->second;
      unit = state_->units.contains(subject);
    }
    if (pem.empty() && unit) pem = shared_.PublicPEM;
    auto verifier = rsax::CreateVerifier(pem);
    if (pem.empty() || !verifier || !(*verifier)->Verify(*message, *signature)) {
      return WriteError(w, 401, "UNAUTHORIZED", "key-pair token does not verify");
    }
    IssueClient(w, unit ? subject : RandomHex(16));
  });
  router->Post("/idp/token", [this](http::ResponseWriter& w, http::Request& r) {
    if (token_status != 200) return WriteError(w, token_status, "TOKEN_REFUSED", "refused by the test");
    const std::string header = r.header.Get("Authorization");
    std::string_view basic = header;
    std::string id, secret;
    if (basic.starts_with("Basic ")) {
      auto pair = cryptox::Base64Decode(basic.substr(6)).value_or("");
      id = pair.substr(0, pair.find(':'));
      if (auto colon = pair.find(':'); colon != std::string::npos) secret = pair.substr(colon + 1);
    }
    const std::string form = platform::io::ReadAll(*r.body).value_or("");
    if (form.find("grant_type=client_credentials") == std::string::npos) {
      return WriteJSON(
          w, 400, {{"error", "unsupported_grant_type"}, {"error_description", "unsupported grant_type"}});
    }
    bool known = false;
    bool unit = false;
    {
      std::lock_guard lock(state_->mu);
      auto it = state_->clients.find(id);
      known = it != state_->clients.end() && it->second == secret;
      unit = state_->units.contains(id);
    }
    if (!known) return WriteJSON(w, 401, {{"error", "invalid_client"}});
    w.Header().Set("Cache-Control", "no-store");
    w.Header().Set("Pragma", "no-cache");
    if (token_without_access) return WriteJSON(w, 200, {{"token_type", "Bearer"}, {"expires_in", 3600}});
    sevrane::idp_token::Claims claims;
    claims.Subject = id;
    claims.Audience = id;
    if (unit) claims.Scope.push_back({.Role = "local_unit"});
    const std::string token = IssueToken(std::move(claims));
    WriteJSON(w, 200,
              {{"token_type", "Bearer"},
               {"expires_in", 3600},
               {"refresh_token", ""},
               {"access_token", token},
               {"id_token", ""}});
  });
  router->Get("/api/agent/v1/id", authenticated([](http::ResponseWriter& w, http::Request&) {
                WriteJSON(w, 200, {{"id", "agent-7"}, {"resourceId", "res-7"}, {"oauth2ClientId", "oc-7"}});
              }));
  const auto registration = [this](http::ResponseWriter& w, http::Request& r) {
    if (registration_status != 200)
      return WriteError(w, registration_status, "REGISTRATION", "refused by the test");
    if (r.method == "DELETE") return w.WriteHeader(200);
    if (r.method == "PUT" && !registration_reply.empty()) {
      w.Header().Set("Content-Type", "application/json");
      (void)w.Write(registration_reply);
      return;
    }
    WriteJSON(w, 200,
              {{"cloud", true},
               {"origin", "installer"},
               {"server", "https://mgmt.test"},
               {"clusterId", "c-1"},
               {"tenantId", "t-1"},
               {"tenantName", "Tenant"},
               {"units", json::array()}});
  };
  router->Get("/api/agent/v1/registration", authenticated(registration));
  router->Put("/api/agent/v1/registration", authenticated(registration));
  router->Delete("/api/agent/v1/registration", authenticated(registration));
  router->Put("/api/agent/v1/units/{name}", authenticated([this](http::ResponseWriter& w, http::Request& r) {
                if (units_status != 200) return WriteError(w, units_status, "UNIT", "refused by the test");
                auto body = json::parse(platform::io::ReadAll(*r.body).value_or(""), nullptr, false);
                if (!body.is_object() || !body.contains("location")) {
                  return WriteError(w, 400, "BAD_REQUEST", "no location");
                }
                std::lock_guard lock(state_->mu);
                state_->unit_locations[http::URLParam(r, "name")] = body["location"].get<std::string>();
                w.WriteHeader(200);
              }));
  router->Put("/api/agent/v1/units/{name}/pubkey",
              authenticated([this](http::ResponseWriter& w, http::Request& r) {
                if (units_status != 200) return WriteError(w, units_status, "UNIT", "refused by the test");
                std::lock_guard lock(state_->mu);
                state_->pubkeys[http::URLParam(r, "name")] = platform::io::ReadAll(*r.body).value_or("");
                w.WriteHeader(200);
              }));
  const auto credentials = [this, &authenticated](http::Handler h) {
    return authenticated([this, h](http::ResponseWriter& w, http::Request& r) {
      if (const int ms = credentials_delay_ms; ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      if (const int forced = credentials_status; forced != 0) {
        w.WriteHeader(forced);
        (void)w.Write(R"({"error":"forced by the test"})");
        return;
      }
      h(w, r);
    });
  };
  router->Get("/api/keshlin/v3/credentials/{id}",
              credentials([this](http::ResponseWriter& w, http::Request& r) {
                std::string doc = CredentialDocument(http::URLParam(r, "id"));
                if (doc.empty()) {
                  w.WriteHeader(404);
                  (void)w.Write(R"({"error":"credential not found"})");
                  return;
                }
                if (r.url.Query()["include_secret"] != std::vector<std::string>{"true"}) {
                  auto parsed = json::parse(doc, nullptr, false);
                  if (parsed.is_object()) parsed.erase("secret");
                  doc = parsed.dump();
                }
                w.Header().Set("Content-Type", "application/json");
                (void)w.Write(doc);
              }));
  router->Post("/api/keshlin/v3/credentials", credentials([this](http::ResponseWriter& w, http::Request& r) {
                 auto body = json::parse(platform::io::ReadAll(*r.body).value_or(""), nullptr, false);
                 if (!body.is_object()) {
                   w.WriteHeader(400);
                   return;
                 }
                 const std::string id = RandomHex(4) + "-" + RandomHex(2) + "-" + RandomHex(2) + "-" +
                                        RandomHex(2) + "-" + RandomHex(6);
                 PutCredentialDocument(id, body.dump());
                 WriteJSON(w, 201, {{"id", id}});
               }));
  router->Delete("/api/keshlin/v3/credentials/{id}",
                 credentials([this](http::ResponseWriter& w, http::Request& r) {
                   std::lock_guard lock(state_->mu);
                   w.WriteHeader(state_->credentials.erase(http::URLParam(r, "id")) == 1 ? 204 : 404);
                 }));
  router->Handle("*", "/bc/*", authenticated([this](http::ResponseWriter& w, http::Request& r) {
                   http::Handler cloud;
                   {
                     std::lock_guard lock(state_->mu);
                     cloud = state_->cloud;
                   }
                   if (!cloud) return WriteError(w, 404, "NOT_FOUND", "no cloud service here");
                   cloud(w, r);
                 }));
  // Any method: says what arrived, for tests of the request path.
  router->Handle("*", "/echo", authenticated([](http::ResponseWriter& w, http::Request& r) {
                   const std::string body = platform::io::ReadAll(*r.body).value_or("");
                   WriteJSON(w, 200, {{"method", r.method}, {"size", body.size()}});
                 }));

  server_ = std::make_unique<http::testing::TestServer>(
      http::ServerConfig{.handler = [this](http::ResponseWriter& w, http::Request& r) { Serve(w, r); }});
  state_->location = "http://" + server_->addr;
}

AgentCore::~AgentCore() {
  pipe_.reset();
  server_.reset();
  if (own_temp_) {
    std::error_code ec;
    std::filesystem::remove_all(temp_dir_, ec);
  }
}

void AgentCore::IssueClient(http::ResponseWriter& w, const std::string& id) {
  const std::string secret = RandomHex(16);
  {
    std::lock_guard lock(state_->mu);
    state_->clients[id] = secret;
  }
  WriteJSON(w, 200, {{"client_id", id}, {"client_secret", secret}});
}

void AgentCore::NtlmClients(http::ResponseWriter& w, http::Request& r, std::string_view token) {
  auto message = cryptox::Base64Decode(token);
  if (!message) return WriteError(w, 401, "UNAUTHORIZED", "malformed NTLM token");
  // A negotiate message (type 1) starts a handshake; the authenticate message continues the peer's one.
  const bool negotiate = message->size() >= 12 && (*message)[8] == 1;
  std::shared_ptr<platform::os::NtlmContext> ctx;
  {
    std::lock_guard lock(state_->mu);
    if (negotiate) {
      state_->ntlm.erase(r.remote_addr);
    } else if (auto it = state_->ntlm.find(r.remote_addr); it != state_->ntlm.end()) {
      ctx = it->second;
      state_->ntlm.erase(it);
    }
  }
  if (!ctx) {
    if (!negotiate) return WriteError(w, 401, "UNAUTHORIZED", "no NTLM handshake on this connection");
    auto creds = platform::os::AcquireNtlmServerCredentials();
    auto accept = creds ? platform::os::NtlmContext::Accept(*creds) : platform::Fail(creds.error());
    if (!accept) return WriteError(w, 500, "NTLM", accept.error().Message());
    ctx = std::move(*accept);
  }
  AddNtlmVersionField(*message);
  auto step = ctx->Step(*message);
  if (!step) return WriteError(w, 401, "UNAUTHORIZED", step.error().Message());
  if (step->finished) {
    const std::string unit = r.header.Get("X-Unit-Name");
    return IssueClient(w, unit.empty() ? RandomHex(16) : unit);
  }
  {
    std::lock_guard lock(state_->mu);
    state_->ntlm[r.remote_addr] = ctx;
  }
  if (ntlm_no_challenge) {
  } else if (ntlm_challenge.empty()) {
    w.Header().Set("Www-Authenticate", "NTLM " + cryptox::Base64Encode(step->output));
  } else {
    for (const auto& value : ntlm_challenge) w.Header().Add("Www-Authenticate", value);
  }
  const int status = ntlm_first_status;
  w.WriteHeader(status);
}

std::string AgentCore::Location() const {
  return state_->location;
}

void AgentCore::Serve(http::ResponseWriter& w, http::Request& r) {
  Received rec{.method = r.method,
               .path = r.url.path,
               .query = r.url.raw_query,
               .request_uri = r.request_uri,
               .header = r.header};
  if (const std::string cl = r.header.Get("Content-Length"); !cl.empty()) rec.content_length = std::stoll(cl);
  rec.body = platform::io::ReadAll(*r.body).value_or("");
  // The server keeps watching its own body object, so it is put back before returning.
  auto original = std::exchange(r.body, std::make_unique<platform::io::StringReader>(rec.body));
  if (keep_requests) {
    std::lock_guard lock(state_->mu);
    state_->received.push_back(std::move(rec));
  }
  if (http::Handler unit = UnitRoute(r.url.path)) {
    {
      std::lock_guard lock(state_->mu);
      ++state_->counts[r.method + " " + r.url.path];
    }
    state_->authenticated(unit)(w, r);
  } else {
    state_->router->ServeHTTP(w, r);
  }
  r.body = std::move(original);
}

void AgentCore::ServePipe(const std::string& path) {
  pipe_ = std::make_unique<http::testing::TestServer>(
      http::ServerConfig{.handler =
                             [this](http::ResponseWriter& w, http::Request& r) {
                               if (r.url.path != "/api/agent/v1/status")
                                 return WriteError(w, 404, "NOT_FOUND", "");
                               if (pipe_status != 200) return WriteError(w, pipe_status, "STATUS", "refused");
                               WriteJSON(w, 200, {{"location", Location()}, {"pid", ::getpid()}});
                             }},
      http::ListenUnix(path).value());
}

std::string AgentCore::MintToken(sevrane::idp_token::Claims claims) const {
  if (claims.Issuer.empty()) claims.Issuer = Issuer();
  if (claims.ExpiresAt == 0) claims.ExpiresAt = Now() + 3600;
  if (claims.IssuedAt == 0) claims.IssuedAt = Now();
  const json header{{"alg", "RS256"}, {"kid", kKid}, {"typ", "JWT"}};
  const std::string input = cryptox::Base64URLEncode(header.dump()) + "." +
                            cryptox::Base64URLEncode(sevrane::idp_token::MarshalClaims(claims));
  return input + "." +
         cryptox::Base64URLEncode(*rsax::SignPKCS1v15(*state_->idp_key, rsax::Hash::kSHA256, input));
}

std::string AgentCore::IssueToken(sevrane::idp_token::Claims claims) {
  if (claims.Id.empty()) claims.Id = RandomHex(8);
  std::string token = MintToken(std::move(claims));
  std::lock_guard lock(state_->mu);
  state_->tokens.insert(token);
  return token;
}

void AgentCore::RevokeTokens() {
  std::lock_guard lock(state_->mu);
  state_->tokens.clear();
}

void AgentCore::ServeCloud(http::Handler handler) {
  std::lock_guard lock(state_->mu);
  state_->cloud = std::move(handler);
}

void AgentCore::ServeUnit(std::vector<std::string> prefixes, http::Handler handler) {
  std::lock_guard lock(state_->mu);
  state_->unit_routes.emplace_back(std::move(prefixes), std::move(handler));
}

void AgentCore::RouteUnit(std::string unit, std::vector<std::string> prefixes, std::string role) {
  RouteUnit(std::move(unit), std::move(prefixes), {sevrane::scopes::AccessPolicy{.Role = std::move(role)}});
}

void AgentCore::RouteUnit(std::string unit, std::vector<std::string> prefixes,
                          std::vector<sevrane::scopes::AccessPolicy> scope) {
  ServeUnit(std::move(prefixes), [this, unit = std::move(unit), scope = std::move(scope)](
                                     http::ResponseWriter& w, http::Request& r) {
    std::string location;
    {
      std::lock_guard lock(state_->mu);
      if (auto it = state_->unit_locations.find(unit); it != state_->unit_locations.end())
        location = it->second;
    }
    if (location.empty())
      return WriteError(w, 502, "BAD_GATEWAY", "unit " + unit + " has reported no location");
    auto req = http::NewRequest(r.ctx, r.method, location + r.request_uri,
                                platform::io::ReadAll(*r.body).value_or(""));
    if (!req) return WriteError(w, 502, "BAD_GATEWAY", req.error().Message());
    for (const auto& [name, values] : r.header) {
      if (HopByHop(name) || http::EqualFold(name, "Authorization") || http::EqualFold(name, "X-Forwarded-For"))
        continue;
      for (const auto& v : values) req->header.Add(name, v);
    }
    // The caller's address in place of whatever it claimed.
    if (auto hp = platform::SplitHostPort(r.remote_addr)) req->header.Set("X-Forwarded-For", hp->first);
    sevrane::idp_token::Claims claims;
    claims.Subject = Issuer();
    claims.Audience = unit;
    claims.Id = RandomHex(8);
    claims.Scope = scope;
    req->header.Set("Authorization", "Bearer " + MintToken(claims));
    auto resp = state_->forwarder->Do(*req);
    if (!resp) return WriteError(w, 502, "BAD_GATEWAY", resp.error().Message());
    auto body = platform::io::ReadAll(*resp->body);
    (void)resp->body->Close();
    if (!body) return WriteError(w, 502, "BAD_GATEWAY", body.error().Message());
    for (const auto& [name, values] : resp->header) {
      if (HopByHop(name)) continue;
      for (const auto& v : values) w.Header().Add(name, v);
    }
    w.WriteHeader(resp->status_code);
    (void)w.Write(*body);
  });
}

http::Handler AgentCore::UnitRoute(std::string_view path) const {
  std::lock_guard lock(state_->mu);
  // The latest registration of a prefix wins.
  for (auto it = state_->unit_routes.rbegin(); it != state_->unit_routes.rend(); ++it) {
    const auto& [prefixes, handler] = *it;
    for (const auto& prefix : prefixes) {
      if (path == prefix || (path.starts_with(prefix) && path.substr(prefix.size()).starts_with('/')))
        return handler;
    }
  }
  return nullptr;
}

int AgentCore::Count(const std::string& route) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->counts.find(route);
  return it == state_->counts.end() ? 0 : it->second;
}

std::vector<Received> AgentCore::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->received;
}

void AgentCore::PutCredential(const std::string& id, const std::string& identity, const std::string& secret) {
  PutCredentialDocument(id, json{{"scope", {{"type", "generic"}, {"subType", "password"}}},
                                 {"description", ""},
                                 {"identity", identity},
                                 {"secret", cryptox::Base64Encode(secret)}}
                                .dump());
}

void AgentCore::PutCredentialDocument(const std::string& id, const std::string& document) {
  std::lock_guard lock(state_->mu);
  state_->credentials[id] = document;
}

std::string AgentCore::CredentialDocument(const std::string& id) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->credentials.find(id);
  return it == state_->credentials.end() ? std::string() : it->second;
}

std::map<std::string, std::string> AgentCore::UnitLocations() const {
  std::lock_guard lock(state_->mu);
  return state_->unit_locations;
}

}  // namespace zarn::zarntest
