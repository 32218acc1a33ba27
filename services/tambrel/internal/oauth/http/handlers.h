// The sign-in endpoints: one route table served at the root and again under /oauth2.
//
//   GET  /healthz                            200, empty body
//   GET  /.well-known/openid-configuration,  the discovery document of the configured issuer
//        /openid-configuration
//   GET  /authorize                          opens a session; 303 to /authorize/domain?req=...
//   GET  /authorize/{way}                    303 to the login page /?req=...
//   POST /authorize/{way}                    checks the user's password; {"server_url", "redirect"}
//   GET  /callback                           501
//   POST /token                              form only (415 otherwise); the ID token
//   GET  /keys                               the JSON Web Key Set
//   any  anything else                       the login page's files (404 without them)
//
// Failures are answered with {"error":{"domain":"Tambrel","code","message"}}; JSON is HTML-safe.
//
// A query parameter of /authorize or /authorize/{way} longer than the bound is refused (400) before
// anything is kept or sent back. A password check refused by its bounds is answered 429 (too many failures)
// or 503 (too many checks at once), each with Retry-After. A sign-in sets the browser's device cookie
// (device.h), with which its later checks of that account are counted as its own.
//
// With registered clients, /authorize accepts only their exact redirect URIs and /token only a registered
// client: one with a secret authenticates by HTTP Basic, and a code is redeemed only by the client it was
// issued to. Without them every client and redirect URI is accepted and /token reads no client credentials.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/router.h"
#include "platform/http/server.h"
#include "skelmar/skelmar.h"
#include "tambrel/internal/oauth/model/model.h"
#include "tambrel/internal/oauth/service.h"

namespace tambrel::oauth::http {

struct Options {
  // The configured issuer ("https://idp.example"), for the discovery documents.
  std::string Issuer;
  // The switch-user URL of a sign-in that names none.
  std::string DefaultSwitchUserURI;
  // The registered relying parties; empty: any.
  std::vector<model::RegisteredClient> Clients;
  // The login page's files; null: 404 for every path.
  platform::http::Handler Files;
  // The longest query parameter of the sign-in redirects (400 beyond); 0: oidc::kMaxParameterBytes.
  std::size_t MaxParameterBytes = 0;
  // Whether a request comes from the agent core in front, whose X-Forwarded-For then names the caller
  // (an address, "uid:..." for a local account, "apn:..." for a tunnel's peer) that sessions and password
  // checks count against; null: none does, the remote host counts.
  std::function<bool(const platform::http::Request&)> FromAgentCore;
};

// The body the sign-in forms need (a code, a redirect URI, a user name and password); a longer one is
// refused (413).
inline constexpr std::int64_t kTokenBodyBytes = 8 * 1024;
// The bound of a request's body from its head, for the server (ServerConfig::body_limit): kTokenBodyBytes on
// every route, before any handler runs. Only the forms (POST /token and /authorize/{way}) read a body; the
// other routes, the login page's files and paths that nothing serves take none.
std::int64_t BodyBound(const platform::http::Request& head);

// The route table, wrapped by nothing: the program adds its middleware around it.
std::shared_ptr<platform::http::Router> NewRouter(std::shared_ptr<skelmar::Skelmar> l,
                                                  std::shared_ptr<Service> svc, Options options);

// Replies.
void ErrorJSON(platform::http::ResponseWriter& w, int status, std::string_view code,
               std::string_view message);
void DataJSON(platform::http::ResponseWriter& w, int status, std::string_view compact);

// s with &, <, > and " written as HTML character references.
std::string HTMLEscape(std::string_view s);

// 200 to GET; any other method is answered 404 as a path nothing serves (registered for any method, so that
// the router gives no 405).
platform::http::Handler HealthHandler();

// The discovery document for issuer: the endpoints joined to its path (empty when it is no URL reference).
std::string DiscoveryDocument(std::string_view issuer);

}  // namespace tambrel::oauth::http
