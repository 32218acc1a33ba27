#include "tambrel/internal/app/app.h"

#include <chrono>
#include <set>

#include "platform/fold.h"
#include "platform/format.h"
#include "platform/http/router.h"
#include "platform/http/url.h"
#include "platform/path.h"
#include "platform/yaml.h"
#include "tambrel/internal/app/detail/config.h"
#include "tambrel/internal/app/detail/core_connections.h"
#include "tambrel/internal/oauth/http/handlers.h"
#include "tambrel/internal/oauth/oidc/requests.h"
#include "tambrel/internal/oauth/service.h"
#include "tambrel/internal/oauth/storage/inmemory/repository.h"
#include "tambrel/internal/oauth/token/issuer.h"
#include "tambrel/internal/server/http/server.h"
#include "tambrel/internal/unit/accsrv/client.h"
#include "tambrel/internal/unit/dsconn/client.h"
#include "tambrel/internal/unit/unit.h"
#include "tambrel/ui/ui.h"
#include "tolvik/export.h"
#include "tolvik/tolvik.h"

namespace tambrel::app {

namespace lifecycle = sevrane::lifecycle;
namespace phttp = platform::http;
using platform::Fail;
using platform::Failf;
using platform::Result;

// The graceful HTTP shutdown's bound: below the agent core's kill time-out.
inline constexpr platform::Duration kShutdownTimeout = std::chrono::seconds(30);

const platform::Error ErrHostIsEmpty = platform::Error::New("HTTP host is empty");

Result<void> validate(config& c) {
  if (c.Host.empty()) return Fail(ErrHostIsEmpty);
  auto u = PLATFORM_TRY(phttp::ParseURL(c.Host));
  std::string host = u.String();
  if (host.empty()) return Fail(ErrHostIsEmpty);  // such as "#" or "?": nothing is left once parsed
  if (host.ends_with('/')) host.pop_back();
  c.Host = std::move(host);

  std::set<std::string> ids;
  for (const auto& client : c.Clients) {
    if (client.ClientID.empty()) return Failf("clients: a client_id is empty");
    if (!ids.insert(client.ClientID).second)
      return Failf("clients: client_id %q is repeated", client.ClientID);
    for (const auto& uri : client.RedirectURIs) {
      auto parsed = phttp::ParseURL(uri);
      if (!parsed || parsed->scheme.empty())
        return Failf("clients: client %q: redirect URI %q is not an absolute URL", client.ClientID, uri);
      if (!oauth::oidc::IsWebAddress(uri))
        return Failf("clients: client %q: redirect URI %q is not an http or https address", client.ClientID,
                     uri);
    }
  }
  return {};
}

oauth::LogonLimits logonsConfig::Limits() const {
  oauth::LogonLimits l;
  const auto set = [](auto& to, auto from) {
    if (from != decltype(from){}) to = from;
  };
  set(l.Checks, Checks);
  set(l.ChecksPerAddress, ChecksPerAddress);
  set(l.PerAccountAddress, FailuresPerAccountAddress);
  set(l.PerAddress, FailuresPerAddress);
  set(l.PerAccount, FailuresPerAccount);
  set(l.AccountSpacing, AccountSpacing);
  set(l.Window, Window);
  return l;
}

Result<config> loadConfig(const std::string& path, const unit::Config& unit) {
  const std::string file = unit.IsManaged ? platform::JoinPath(unit.Envs.Dirs.Cfg, path) : path;
  config c = PLATFORM_TRY(platform::LoadYamlFile<config>(file));
  auto& files = c.Tolvik.Observability.Skelmar.Logger.Files;
  if (unit.IsManaged && !files.Filename.empty())
    files.Filename = platform::JoinPath(unit.Envs.Dirs.Log, files.Filename);
  PLATFORM_TRY(validate(c));
  return c;
}

namespace {

class AppImpl final : public App {
 public:
  AppImpl(tolvik::TOLVIK root, std::unique_ptr<server::http::Server> srv, std::shared_ptr<Closers> closers,
          std::shared_ptr<unit::accsrv::Client> accSrv, std::string issuer)
      : root_(std::move(root)),
        srv_(std::move(srv)),
        closers_(std::move(closers)),
        accSrvClient_(std::move(accSrv)),
        issuerAddress_(std::move(issuer)) {}

  Result<void> Run() override {
    return lifecycle::RunUntilStopSignal([this](const platform::Context& stop) { return Run(stop); });
  }

  Result<void> Run(const platform::Context& stop) override {
    auto l = root_.Observability->Skelmar;
    auto registration = [this, l](const platform::Context& ctx) -> Result<void> {
      if (auto r = accSrvClient_->RegisterIDP(ctx, issuerAddress_); !r)
        l->Error("register IDP",
                 lifecycle::ErrorAttr(
                     Failf("send new host to account server error: %s", r.error().Message()).error()));
      return {};
    };
    auto result =
        lifecycle::Serve(stop, {.Logger = l, .Name = "Tambrel", .HTTP = srv_.get(), .Tasks = {registration}});

    auto [flushCtx, cancelFlush] =
        platform::WithTimeout(platform::Context::Background(), std::chrono::seconds(5));
    if (auto r = tolvik::Flush(flushCtx); !r)
      l->Warn("telemetry flush failed", lifecycle::ErrorAttr(r.error()));
    cancelFlush();
    if (auto r = closers_->Close(); !r)
      skelmar::New(skelmar::DefaultOptions())->Error("shutdown application", lifecycle::ErrorAttr(r.error()));
    return result;
  }

  int Port() const override { return srv_->Port(); }

 private:
  tolvik::TOLVIK root_;
  std::unique_ptr<server::http::Server> srv_;
  std::shared_ptr<Closers> closers_;
  std::shared_ptr<unit::accsrv::Client> accSrvClient_;
  std::string issuerAddress_;
};

// A request the agent core forwards carries a token that its published keys verify, but so may another
// local caller's (a local client's own token is what the core forwards for it): the forwarding is told by its
// connection, which comes from the agent core's own process. Outside unit mode no request is its.
std::function<bool(const phttp::Request&)> FromAgentCore(const zarn::UnitConfig& u,
                                                         std::shared_ptr<const CoreConnections> core) {
  if (!u.IsManaged) return nullptr;
  return [client = u.Client, core = std::move(core)](const phttp::Request& r) {
    const std::string authorization = r.header.Get("Authorization");
    if (!platform::text::EqualFold(std::string_view(authorization).substr(0, 7), "Bearer ")) return false;
    return client->VerifyToken(r.ctx, authorization, {}).has_value() && core->Owns(r);
  };
}

// In unit mode, each TCP connection's place for what FromAgentCore found.
std::function<platform::Context(const platform::Context&, const phttp::ConnInfo&)> ConnectionContext(
    const zarn::UnitConfig& u, std::shared_ptr<const CoreConnections> core) {
  if (!u.IsManaged) return nullptr;
  return [core = std::move(core)](const platform::Context& base, const phttp::ConnInfo& conn) {
    return core->Track(base, conn);
  };
}

}  // namespace

Result<std::unique_ptr<App>> New(const platform::Context&, const std::vector<std::string>& args) {
  const std::string path = PLATFORM_TRY(lifecycle::ParseConfigPath("tambrel", args));

  auto unitConfig = zarn::InitUnitConfig();
  if (!unitConfig) return Failf("initialization unit configs failed: %w", unitConfig.error());
  auto u = *unitConfig;

  auto loaded = loadConfig(path, u);
  if (!loaded) return Failf("load configs failed: %w", loaded.error());
  config cfg = std::move(*loaded);

  tolvik::TOLVIK root = PLATFORM_TRY(tolvik::NewWithDefaultExporters(cfg.Tolvik));
  auto l = root.Observability->Skelmar;

  auto manager = lifecycle::NewClosers(l);
  lifecycle::ClosersGuard guard(manager);

  auto ds = unit::dsconn::New(l, u.Client);
  if (!ds) return Failf("initialization client morlent failed: %w", ds.error());

  auto issuer = PLATFORM_TRY(oauth::token::New(l, std::chrono::seconds(0), cfg.Host));
  oauth::storage::inmemory::Options bounds;
  if (cfg.Sessions.MaxSessions != 0) bounds.maxLive = cfg.Sessions.MaxSessions;
  if (cfg.Sessions.MaxBytes != 0) bounds.maxBytes = cfg.Sessions.MaxBytes;
  auto store = std::make_shared<oauth::storage::inmemory::Repository>(bounds);
  auto service =
      PLATFORM_TRY(oauth::New(l, *ds, issuer, store, std::chrono::seconds(0), cfg.Logons.Limits()));

  auto accSrv = unit::accsrv::New(u.Client, l);
  if (!accSrv) return Failf("initialization account server client failed: %w", accSrv.error());

  if (cfg.Clients.empty()) l->Warn("no clients configured: every client and redirect URI is accepted");

  const auto core = std::make_shared<const CoreConnections>();
  auto signIn = oauth::http::NewRouter(l, service,
                                       {.Issuer = cfg.Host,
                                        .DefaultSwitchUserURI = cfg.SwitchUserURL,
                                        .Clients = cfg.Clients,
                                        .Files = ui::Handler(l),
                                        .MaxParameterBytes = cfg.Sessions.MaxParameterBytes,
                                        .FromAgentCore = FromAgentCore(u, core)});
  auto srv = server::http::New(server::http::Settings{
      .Root = root,
      .Tolvik = cfg.Tolvik,
      .HTTP = cfg.HTTP,
      .Swagger = cfg.Swagger,
      .Host = cfg.Host,
      .Unit = u,
      .Registrations = {[signIn](phttp::Router& r) { r.Mount("/", signIn); }},
      .ConnContext = ConnectionContext(u, core),
      .ShutdownTimeout = kShutdownTimeout,
      .Logger = l,
  });
  if (!srv) return Failf("initialization HTTP server failed: %w", srv.error());

  auto app = std::make_unique<AppImpl>(std::move(root), std::move(*srv), manager, *accSrv, cfg.Host);
  guard.Release();
  return app;
}

}  // namespace tambrel::app
