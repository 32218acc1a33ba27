#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "ovmera/client.h"
#include "ovmera/internal/cmd/detail/client.h"
#include "ovmera/internal/cmd/detail/commands.h"
#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/svc/service.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/http/client.h"
#include "platform/http/message.h"
#include "platform/io.h"
#include "platform/yaml.h"
#include "sevrane/cryptox/pem.h"
#include "sevrane/netx/httpx/root_pool.h"
#include "zarn/discovery.h"

namespace ovmera::cmd {

using platform::Failf;
using platform::Result;

namespace {

void abortOn(const platform::Result<void>& r) {
  if (!r) errors::Abort(1, r.error());
}

void stopService() {
  print("stopping service ... ");
  abortOn(svc::Stop());
  print("OK\n");
}

void startService() {
  print("starting service ... ");
  abortOn(svc::Start());
  print("OK\n");
}

// A client of the running agent core, or the end of the process with the error.
Client mustClient() {
  auto client = createClient();
  if (!client) errors::Abort(1, client.error());
  return std::move(*client);
}

void execService(const std::string& operation) {
  if (operation == "stop") return stopService();
  if (operation == "start") return startService();
  if (operation == "restart") {
    if (svc::Status() == svc::State::Running) stopService();
    return startService();
  }
  if (operation == "status") {
    auto client = createClient();
    print("%s\n", client ? client->Status() : std::string("service not started"));
    return;
  }
  errors::Abort(1, platform::Errorf("unsupported operation"));
}

void execUnit(const std::string& operation, const unitOptions& o) {
  const Client client = mustClient();
  if (operation == "kill") return abortOn(client.Kill(o.Unit, o.Async));
  if (operation == "enable") return abortOn(client.Enable(o.Unit));
  if (operation == "disable") return abortOn(client.Disable(o.Unit));
  if (operation == "stop" || operation == "restart") {
    print("stopping unit ... ");
    abortOn(client.Stop(o.Unit, operation == "stop" && o.Async));
    print("OK\n");
    if (operation == "stop") return;
  }
  if (operation == "start" || operation == "restart") {
    print("starting unit ... ");
    abortOn(client.Start(o.Unit, operation == "start" && o.Async));
    print("OK\n");
    return;
  }
  if (operation == "status") {
    auto unit = client.GetUnit(o.Unit, o.External);
    if (!unit) return errors::Abort(1, unit.error());
    print("%s\n", platform::ToYaml(*unit));
    return;
  }
  errors::Abort(1, platform::Errorf("unsupported operation %s", operation));
}

}  // namespace

Result<void> checkConnection(platform::http::Client& client) {
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), std::chrono::seconds(2));
  auto req = platform::http::NewRequest(ctx, "GET", "http://localhost/");
  if (!req) return Failf("checking connection: %w", req.error());
  req->close = true;
  auto resp = client.Do(*req);
  cancel();
  if (!resp) return Failf("checking connection: %w", resp.error());
  (void)platform::io::ReadAll(*resp->body);
  return {};
}

Result<Backend> NewLocalBackend(std::string_view /*location*/, std::string_view ipcPath,
                                std::string_view /*httpUrl*/, std::string_view /*httpsUrl*/,
                                std::int64_t /*pid*/) {
  if (ipcPath.empty()) return Failf("IPC path not specified");
  Backend backend = NewPipeBackend(ipcPath);
  PLATFORM_TRY(checkConnection(*backend.cl));
  return backend;
}

Result<Client> createClient() {
  auto wrap = [](std::string_view what, const platform::Error& err) {
    return Failf("creating client: %s: %w", what, err);
  };
  auto text = platform::ReadFile(fs::ServiceInfoFile());
  if (!text) return wrap("opening service info", text.error());
  auto info = platform::FromYaml<zarn::ServiceInfo>(*text);
  if (!info) return wrap("parsing service info", info.error());
  auto backend = NewLocalBackend(info->location, info->ipcPath, info->httpUrl, info->httpsUrl, info->pid);
  if (!backend) {
    if (info->httpUrl.empty()) return wrap("creating tcp backend", platform::Error::New("HTTP URL is empty"));
    backend = NewTCPBackend(info->httpUrl);
  }
  return NewSSOClient("", *backend);
}

void unit::Exec() {
  if (flags.Unit.empty()) return execService(operation);
  execUnit(operation, flags);
}

void reload::Exec() {
  abortOn(mustClient().ReloadUnits());
}

void pullSettings::Exec() {
  abortOn(mustClient().PullUnitSettings(flags.Force));
}

void attach::Exec() {
  const Client client = mustClient();
  if (flags.Location.empty()) return errors::Abort(1, errors::BadArgf("location is not specified"));
  abortOn(client.AttachUnit(flags.Location));
}

void validateRootCA::Exec() {
  auto invalid = sevrane::httpx::ValidateRootCA();
  if (!invalid) return errors::Abort(1, invalid.error());
  if (invalid->empty()) {
    print("all system root certificates are OK\n");
    return;
  }
  if (!flags.OutDir.empty()) {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::absolute(flags.OutDir, ec);
    if (ec) return errors::Abort(1, platform::Errorf("%s: %s", flags.OutDir, ec.message()));
    // The certificates are the administrator's to look at: owner only (0600 would leave the folder unusable).
    abortOn(platform::MakeFolders(dir, 0700));
    for (std::size_t i = 0; i < invalid->size(); ++i) {
      abortOn(
          platform::ReplaceFile(dir / platform::Sprintf("cert.%d.cer", i), (*invalid)[i],
                                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write));
    }
    return;
  }
  print("invalid certificates: %d\n", invalid->size());
  for (const auto& der : *invalid)
    print("%s", sevrane::cryptox::PemEncode({.Type = "CERTIFICATE", .Bytes = der}));
}

}  // namespace ovmera::cmd
