#include "tambrel/internal/server/http/server.h"

#include "platform/format.h"
#include "platform/hostport.h"
#include "platform/http/conn.h"
#include "platform/http/server.h"
#include "tambrel/internal/oauth/http/handlers.h"
#include "tolvik/middleware/middleware.h"

namespace tambrel::server::http {

namespace phttp = platform::http;
using platform::Failf;
using platform::Result;

namespace {

void addSwagger(phttp::Router& r, const Settings& s, skelmar::Skelmar& l) {
  const std::string folder = "/api/tambrel/v1/swagger/";
  const std::string base = platform::Sprintf("http://localhost:%d%s", static_cast<int>(s.HTTP.Port), folder);
  sevrane::lifecycle::AddAPIDescription(r, folder, "Tambrel Swagger", base + "doc.json", SwaggerDocument());
  l.Info("swagger will be available on " + base + "index.html");
}

}  // namespace

Result<std::unique_ptr<Server>> New(Settings s) {
  if (!s.Unit.Client) return Failf("agent core client not initialized");
  if (!s.Unit.IsManaged && s.HTTP.Port == 0) return Failf("port is 0");
  auto l = s.Logger ? s.Logger : skelmar::Default();

  auto router = std::make_shared<phttp::Router>();
  auto obs = tolvik::middleware::NewRouterObservability(s.Root, s.Tolvik);
  if (obs) {
    router->Use(*obs);
  } else {
    l->Error("Failed to create observability middleware", sevrane::lifecycle::ErrorAttr(obs.error()));
  }
  router->Handle("*", "/healthz", oauth::http::HealthHandler());
  router->Get("/.well-known/openid-configuration",
              [doc = oauth::http::DiscoveryDocument(s.Host)](phttp::ResponseWriter& w, phttp::Request&) {
                oauth::http::DataJSON(w, 200, doc);
              });
  if (s.Swagger) addSwagger(*router, s, *l);
  for (const auto& reg : s.Registrations) reg(*router);

  phttp::ServerConfig sc;
  sc.handler = [router](phttp::ResponseWriter& w, phttp::Request& r) { router->ServeHTTP(w, r); };
  sc.read_timeout = s.HTTP.ReadTimeout;
  sc.write_timeout = s.HTTP.WriteTimeout;
  sc.idle_timeout = s.HTTP.IdleTimeout;
  sc.max_header_bytes = s.HTTP.MaxHeaderBytes;
  sc.body_limit = oauth::http::BodyBound;
  sc.conn_context = std::move(s.ConnContext);

  pavlet::Config addr = s.HTTP;
  if (addr.Host.empty()) addr.Host = kDefaultHost;
  auto listener = phttp::ListenTCP(addr.Address());
  if (!listener) return Failf("initialize listener failed: %w", listener.error());
  const auto port = platform::PortOf((*listener)->Addr());
  if (!port) return Failf("failed to get listener address");
  auto notify = [client = s.Unit.Client](const platform::Context& ctx, int port) {
    return client->NotifyReady(ctx, port);
  };
  return sevrane::lifecycle::NewServer(std::make_unique<phttp::Server>(std::move(sc)), std::move(*listener),
                                       *port, std::move(notify), s.ShutdownTimeout);
}

}  // namespace tambrel::server::http
