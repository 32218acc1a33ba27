/*
 * Builds the REST server: New checks the settings, gets the router from NewRouter, reads the TLS
 * files, opens the listener and hands it all to the lifecycle server with a readiness callback. A
 * request has its trailing slash removed first, is then routed through the observability
 * middleware and, in the registered route groups of a managed unit, passes the token check before
 * its handler. The same unit client serves that check, the early look at the request head and the
 * readiness report. The settings checks and the reading of files come before the listener, so a
 * failure there takes no port.
 */
#include "quorvane/internal/server/http/server.h"

#include <charconv>

#include "platform/file.h"
#include "platform/format.h"
#include "platform/hostport.h"
#include "platform/http/conn.h"
#include "platform/http/server.h"
#include "platform/http/tls.h"
#include "quorvane/internal/log/attributes.h"
#include "tolvik/middleware/middleware.h"

namespace quorvane::server::http {

namespace phttp = platform::http;
using platform::Failf;
using platform::Result;

namespace {

void addSwagger(phttp::Router& r, const Settings& s, skelmar::Skelmar& l) {
  const std::string folder = "/api/morlent/v1/swagger/";
  const std::string doc_url =
      platform::Sprintf("http://localhost:%d%sdoc.json", static_cast<int>(s.HTTP.Port), folder);
  sevrane::lifecycle::AddAPIDescription(r, folder, "Directory connector API", doc_url, SwaggerDocument());
  l.Info("swagger will be available on " + doc_url);
}

}  // namespace

// It has to wrap the router from outside, since routing must already see the shortened path. One
// slash goes per request, so "/a//" becomes "/a/", and the root "/" is kept by the length check.
phttp::Handler StripSlash(phttp::Handler next) {
  return [next = std::move(next)](phttp::ResponseWriter& w, phttp::Request& r) {
    if (r.url.path.size() > 1 && r.url.path.ends_with('/')) {
      r.url.path.pop_back();
      // raw_path has a test of its own, so one that is empty or ends differently stays as it is.
      if (r.url.raw_path.size() > 1 && r.url.raw_path.ends_with('/')) r.url.raw_path.pop_back();
    }
    next(w, r);
  };
}

phttp::Middleware UnitCheck(std::shared_ptr<unit::Client> client) {
  return [client = std::move(client)](phttp::Handler next) -> phttp::Handler {
    return [client, next = std::move(next)](phttp::ResponseWriter& w, phttp::Request& r) {
      // The callback judges the role alone and ignores the other three values. A role other than
      // kUnitRole answers "continue" and not a refusal, so a token holding several policies passes
      // if one of them fits.
      const auto status = client->VerifyToken(
          r.ctx, r.header.Get("Authorization"),
          [](const std::string&, const std::string&, const std::string&, const std::string& role) {
            return role == kUnitRole ? zarn::kScopeAllow : zarn::kScopeContinue;
          });
      if (!status) {
        w.WriteHeader(401);
        // Returning without calling next keeps the request from the handler; the same holds for
        // the 403 below.
        return;
      }
      if (*status != zarn::kScopeAllow) {
        w.WriteHeader(403);
        return;
      }
      next(w, r);
    };
  };
}

std::shared_ptr<phttp::Router> NewRouter(const Settings& s) {
  auto l = s.Logger ? s.Logger : skelmar::Default();

  auto router = std::make_shared<phttp::Router>();
  auto obs = tolvik::middleware::NewRouterObservability(s.Root, s.Tolvik);
  // Without the middleware the router still serves: the failure is logged and start-up goes on.
  if (obs) {
    router->Use(*obs);
    // Requests no route takes are logged as every other one.
    router->NotFound((*obs)(phttp::DefaultNotFound));
    router->MethodNotAllowed((*obs)(phttp::DefaultMethodNotAllowed));
  } else {
    l->Error("Failed to create observability middleware", quorvane::log::Error(obs.error()));
  }
  // This route and the documentation are added without the checks list, so they answer without a
  // token even in a managed unit.
  router->Get("/healthz", [](phttp::ResponseWriter& w, phttp::Request&) { w.WriteHeader(200); });
  if (s.Swagger) addSwagger(*router, s, *l);

  // Outside a managed unit the list stays empty and the route groups are registered with no token
  // check.
  std::vector<phttp::Middleware> checks;
  if (s.Unit.IsManaged) checks.push_back(UnitCheck(s.Unit.Client));
  if (s.DS) s.DS(*router, checks);
  if (s.Replication) s.Replication(*router, checks);
  return router;
}

Result<std::unique_ptr<Server>> New(Settings s) {
  if (!s.Unit.Client) return Failf("agent core client not initialized");
  // A managed unit may ask for port 0, which lets the system pick a free port; the one chosen is
  // reported through the readiness callback. A standalone server has nobody to report it to, so
  // its port must be set.
  if (!s.Unit.IsManaged && s.HTTP.Port == 0) return Failf("port is 0");

  auto router = NewRouter(s);
  phttp::ServerConfig sc;
  // The lambda holds a shared pointer, so the router lives as long as the handler does.
  sc.handler = StripSlash([router](phttp::ResponseWriter& w, phttp::Request& r) { router->ServeHTTP(w, r); });
  sc.read_timeout = s.HTTP.ReadTimeout;
  sc.write_timeout = s.HTTP.WriteTimeout;
  sc.idle_timeout = s.HTTP.IdleTimeout;
  sc.max_header_bytes = s.HTTP.MaxHeaderBytes;
  // No route takes a longer body than ReadBody's bound: a longer declared one is refused before any handler
  // runs, and a shorter one is read on the network side first.
  sc.body_limit = [](const phttp::Request&) { return phttp::kDefaultMaxBodyBytes; };
  // As a unit only token holders are served: a request whose token does not verify with the keys at hand
  // is judged on its head, its body left unread.
  if (s.Unit.IsManaged) {
    sc.handler_first = [client = s.Unit.Client](const phttp::Request& head) {
      return !client->TokenVerifiesAtHand(head.header.Get("Authorization"));
    };
  }

  std::optional<phttp::TLSServerConfig> tls;
  if (s.HTTP.UseTLS()) {
    auto cert = platform::ReadFile(s.HTTP.TLSCertFile);
    if (!cert) return Failf("failed to load TLS certificate or key: %w", cert.error());
    auto key = platform::ReadFile(s.HTTP.TLSKeyFile);
    if (!key) return Failf("failed to load TLS certificate or key: %w", key.error());
    tls = phttp::TLSServerConfig{
        .certificate = std::move(*cert), .private_key = std::move(*key), .min_version = phttp::kTLS12};
  }

  pavlet::Config addr = s.HTTP;
  if (addr.Host.empty()) addr.Host = kDefaultHost;
  auto listener = phttp::ListenTCP(addr.Address());
  if (!listener) return Failf("initialize listener failed: %w", listener.error());
  // Address and network are read now because the next move leaves the listener pointer empty.
  const std::string bound = (*listener)->Addr();
  const bool is_tcp = (*listener)->Network() == "tcp";
  std::unique_ptr<phttp::Listener> serving = std::move(*listener);
  if (tls) {
    auto wrapped = phttp::NewTLSListener(std::move(serving), std::move(*tls));
    if (!wrapped) return Failf("failed to load TLS certificate or key: %w", wrapped.error());
    serving = std::move(*wrapped);
  }
  const auto port = platform::PortOf(bound);
  if (!is_tcp || !port) return Failf("failed to get listener address");

  // Just stored here. The port is a parameter, so the lifecycle server supplies it when it reports
  // readiness.
  auto notify = [client = s.Unit.Client](const platform::Context& ctx, int port) {
    return client->NotifyReady(ctx, port);
  };
  return sevrane::lifecycle::NewServer(std::make_unique<phttp::Server>(std::move(sc)), std::move(serving),
                                       *port, std::move(notify), s.ShutdownTimeout);
}

}  // namespace quorvane::server::http
