/*
 * Builds the service from its configuration and runs it until it is told to stop. New reads the
 * command line, unit settings and YAML file, then creates telemetry, storage, clients, the
 * directory and replication services and the HTTP server in the order they depend on each other,
 * and puts them into an AppImpl. What needs an orderly end is registered with a shared list of
 * closers, which Run works through after the server has stopped.
 */
#include "quorvane/internal/app/app.h"

#include <filesystem>

#include "platform/format.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/path.h"
#include "platform/yaml.h"
#include "quorvane/internal/app/detail/load_config.h"
#include "quorvane/internal/ds/http/handlers.h"
#include "quorvane/internal/ds/service.h"
#include "quorvane/internal/ds/storage/sql_repository.h"
#include "quorvane/internal/log/attributes.h"
#include "quorvane/internal/replication/http/handlers.h"
#include "quorvane/internal/replication/processor/processor.h"
#include "quorvane/internal/replication/service.h"
#include "quorvane/internal/replication/storage/repository.h"
#include "quorvane/internal/server/http/server.h"
#include "quorvane/internal/storage/storage.h"
#include "quorvane/internal/unit/accsrv/client.h"
#include "quorvane/internal/unit/keshlin/client.h"
#include "tolvik/export.h"
#include "tolvik/tolvik.h"

namespace quorvane::app {

using platform::Failf;
using platform::Result;

namespace {

// Tests existence only; the file is not opened. A missing file may show up as an error code or as
// a status of not found, so both are checked.
Result<void> checkFile(const std::string& path) {
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  if (ec) return Failf("stat %s: %s", path, ec.message());
  if (!std::filesystem::exists(st)) return Failf("stat %s: no such file or directory", path);
  return {};
}

}  // namespace

Result<std::string> parseConfigPath(const std::vector<std::string>& args) {
  return sevrane::lifecycle::ParseConfigPath("quorvane", args);
}

// A managed unit has its configuration path and log file name placed under the directories the
// unit was given; otherwise both are used as written. The TLS files are checked here so that a
// wrong path stops the start with a clear message.
Result<config> loadConfig(const std::string& path, const unit::Config& unit) {
  const std::string file = unit.IsManaged ? platform::JoinPath(unit.Envs.Dirs.Cfg, path) : path;
  config c = PLATFORM_TRY(platform::LoadYamlFile<config>(file));
  auto& files = c.Tolvik.Observability.Skelmar.Logger.Files;
  // An empty name stays empty: joined with the log directory it would no longer read as unset.
  if (unit.IsManaged && !files.Filename.empty())
    files.Filename = platform::JoinPath(unit.Envs.Dirs.Log, files.Filename);
  const auto& h = c.HTTP;
  if (!h.TLSCertFile.empty()) {
    if (auto r = checkFile(h.TLSCertFile); !r)
      return Failf("TLS certificate file check failed: %w", r.error());
  }
  if (!h.TLSKeyFile.empty()) {
    if (auto r = checkFile(h.TLSKeyFile); !r) return Failf("TLS key file check failed: %w", r.error());
  }
  // Both or neither: a certificate without a key gives false != true and is refused, while two
  // empty paths pass.
  if (h.TLSCertFile.empty() != h.TLSKeyFile.empty()) return Failf("incomplete TLS configuration");
  return c;
}

// A logger that needs no configuration, for messages that cannot rely on the configured one.
std::shared_ptr<skelmar::Skelmar> BootstrapLogger() {
  return skelmar::New(skelmar::DefaultOptions());
}

namespace {

// Owns what must outlive the running server. Resources are closed at the end of Run(stop), not in
// a destructor here.
class AppImpl final : public App {
 public:
  AppImpl(tolvik::TOLVIK root, std::unique_ptr<server::http::Server> srv, std::shared_ptr<Closers> closers,
          std::shared_ptr<ds::Service> ds)
      : root_(std::move(root)), srv_(std::move(srv)), closers_(std::move(closers)), ds_(std::move(ds)) {}

  Result<void> Run() override;
  Result<void> Run(const platform::Context& stop) override;
  int Port() const override { return srv_->Port(); }

 private:
  tolvik::TOLVIK root_;
  std::unique_ptr<server::http::Server> srv_;
  std::shared_ptr<Closers> closers_;
  std::shared_ptr<ds::Service> ds_;
};

// Wraps the other overload, supplying a context that ends on a stop signal.
Result<void> AppImpl::Run() {
  return sevrane::lifecycle::RunUntilStopSignal([this](const platform::Context& stop) { return Run(stop); });
}

Result<void> AppImpl::Run(const platform::Context& stop) {
  auto l = root_.Observability->Skelmar;
  // Blocks until the server has ended. The result is kept and returned last, so that flushing and
  // closing happen after a failed run as well.
  Result<void> result = sevrane::lifecycle::Serve(stop, {.Logger = l, .Name = "Morlent", .HTTP = srv_.get()});

  // A fresh context, because stop may already be cancelled by now and would end the flush at once.
  // Five seconds bound the wait for an unresponsive telemetry receiver.
  auto [flushCtx, cancelFlush] =
      platform::WithTimeout(platform::Context::Background(), std::chrono::seconds(5));
  if (auto r = tolvik::Flush(flushCtx); !r)
    l->Warn("telemetry flush failed", quorvane::log::Error(r.error()));
  cancelFlush();
  // Comes after the flush. An error here goes to a new default logger, since l is not relied on
  // once the closers have run. Like a flush error it is only logged and does not change the
  // result.
  if (auto r = closers_->Close(); !r)
    BootstrapLogger()->Error("shutdown application", quorvane::log::Error(r.error()));
  return result;
}

}  // namespace

// Each failure returns an error naming the step. The configuration is read first, because
// telemetry and its logger are built from it; problems before that point are reported through the
// returned error alone.
Result<std::unique_ptr<App>> New(const platform::Context& ctx, const std::vector<std::string>& args) {
  const std::string path = PLATFORM_TRY(parseConfigPath(args));

  auto unitConfig = zarn::InitUnitConfig();
  if (!unitConfig) return Failf("initialization unit configs failed: %w", unitConfig.error());
  auto u = *unitConfig;

  auto loaded = loadConfig(path, u);
  if (!loaded) return Failf("load configs failed: %w", loaded.error());
  config cfg = std::move(*loaded);

  tolvik::TOLVIK root = PLATFORM_TRY(tolvik::NewWithDefaultExporters(cfg.Tolvik));
  auto l = root.Observability->Skelmar;

  auto manager = sevrane::lifecycle::NewClosers(l);
  // Covers the early returns below: until Release the guard holds the closers registered so far,
  // and afterwards closing is up to the finished app.
  sevrane::lifecycle::ClosersGuard guard(manager);

  auto store = storage::Open(
      ctx, storage::Settings{.DB = cfg.Databases, .UnitDataDir = u.IsManaged ? u.Envs.Dirs.Data : ""});
  if (!store) return Failf("initialization storage failed: %w", store.error());
  // Registered right after opening, so a later failing step finds it in the list. The lambda holds
  // its own copy of the store's handle.
  manager->Add("storage", [s = *store] { return s->Close(); });

  auto secrets = unit::keshlin::New(u.Client, l);
  if (!secrets) return Failf("initialization credentials store client failed: %w", secrets.error());

  auto accountServer = unit::accsrv::New(u.Client, l);
  if (!accountServer) return Failf("initialization account server client failed: %w", accountServer.error());

  auto dsService = PLATFORM_TRY(ds::New(ds::ServiceConfig{
      .Logger = l,
      .Repository = ds::storage::NewRepository(*store),
      .Transacter = *store,
      .SecretsClient = *secrets,
      .SearchResultSizeLimit = cfg.DirectoryService.SearchResultSizeLimit,
  }));

  auto replicationRepository = replication::storage::NewRepository(*store);
  // The same directory service object seen through the interface replication uses; ownership is
  // shared and no second instance is made.
  std::shared_ptr<replication::ds::Service> replicationDirectory = dsService;
  auto processor = replication::processor::New({.Logger = l,
                                                .ExportBatchSize = cfg.Replication.ExportBatchSize,
                                                .Repo = replicationRepository,
                                                .DSService = replicationDirectory,
                                                .AccSrvClient = *accountServer});
  if (!processor) return Failf("initialization replication processor failed: %w", processor.error());
  // Runs before the storage's closer: a running process ends before the storage and the logger close.
  manager->Add("replication processor", [p = *processor] { return p->Close(); });

  auto replicationService = PLATFORM_TRY(replication::New(replication::ServiceConfig{
      .Logger = l,
      .Repository = replicationRepository,
      .Transacter = *store,
      .DSService = replicationDirectory,
      .AccountServer = *accountServer,
      .Processor = *processor,
  }));

  if (!u.IsManaged)
    l->Warn("not running as a unit of the agent core: the API is served without authentication");

  // Built last, when the services behind its routes exist. A configuration without a shutdown
  // timeout gets kDefaultShutdownTimeout.
  auto srv = server::http::New(server::http::Settings{
      .Root = root,
      .Tolvik = cfg.Tolvik,
      .HTTP = cfg.HTTP,
      .Swagger = cfg.Swagger,
      .ShutdownTimeout = cfg.ShutdownTimeout.value_or(kDefaultShutdownTimeout),
      .DS = ds::http::Registration(l, dsService),
      .Replication = replication::http::Registration(l, replicationService),
      .Unit = u,
      .Logger = l,
  });
  if (!srv) return Failf("initialization HTTP server failed: %w", srv.error());

  // root is moved away here, so the logger and the server's settings had to take theirs from it
  // earlier.
  auto app = std::make_unique<AppImpl>(std::move(root), std::move(*srv), manager, dsService);
  // Only after the app holds the manager, so there is no moment at which nobody is in charge of
  // closing.
  guard.Release();
  return app;
}

}  // namespace quorvane::app
