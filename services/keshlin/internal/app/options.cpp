#include "keshlin/internal/app/detail/startup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "keshlin/internal/access/model/model.h"
#include "keshlin/internal/env/config.h"
#include "keshlin/internal/http/server/server.h"
#include "keshlin/internal/monitoring/handlers.h"
#include "keshlin/internal/utils/utils.h"
#include "platform/error.h"
#include "platform/format.h"
#include "platform/record.h"
#include "sevrane/cmdenv/cmdenv.h"
#include "tolvik/tolvik.h"
#include "zarn/unit_env.h"

namespace keshlin::app::detail {
namespace {

std::string FormatFlags(const flagOptions& f) {
  std::string configs;
  for (const auto& c : f.Config) configs += (configs.empty() ? "" : " ") + c;
  return platform::Sprintf(
      "{Lookup:%s Version:%v Mode:%s Config:[%s] NoAnnounce:%v NoAuthorization:%v DumpConfig:%v "
      "ReadinessMetricsPeriod:%s OvmeraControl:%v}",
      f.Lookup, f.Version, f.Mode, configs, f.NoAnnounce, f.NoAuthorization, f.DumpConfig,
      f.ReadinessMetricsPeriod, f.OvmeraControl);
}

bool StdoutIsTerminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

std::string Lookup(const std::string& name) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  std::string addrs;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* src = a->ai_family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
    if (::inet_ntop(a->ai_family, src, text, sizeof text) == nullptr) continue;
    addrs += (addrs.empty() ? "" : " ") + std::string(text);
  }
  if (found != nullptr) ::freeaddrinfo(found);
  const std::string error =
      rc == 0 ? "<nil>" : platform::Sprintf("lookup %s: %s", name, std::string(::gai_strerror(rc)));
  return platform::Sprintf("Addrs: [%s], %s\n", addrs, error);
}

// A boolean text as the switches take it from the environment; anything else leaves the switch alone.
void ApplySwitch(bool& flag, bool given, platform::Result<std::optional<bool>> fromEnv) {
  if (given || !fromEnv || !*fromEnv) return;
  flag = **fromEnv;
}

// A configuration record (the whole or one section) as it may be logged: every value it marks as a secret,
// at any depth, is masked.
template <class T>
std::string Masked(T config) {
  platform::record::MaskSecrets(config, "*****");
  return platform::ToJsonText(config);
}

}  // namespace

platform::Result<void> Startup::Options(int argc, char** argv) {
  // 2. The shipped argument file.
  auto parsed = sevrane::cmdenv::ParseCommandLineEnvironment();
  if (!parsed) {
    if (StdoutIsTerminal()) {
      std::cout << parsed.error().Message() << "\n";
      return ExitWith(1);
    }
    return platform::Failf("Can't parse shipped configuration: %v", parsed.error());
  }
  shipped = *parsed;

  // 3. The arguments.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() && shipped) args = shipped->Argv;
  CLI::App cli{"Credentials store", std::string(kProgramName)};
  std::vector<std::string> ignored;
  cli.add_option("--lookup", flags.Lookup, "Lookup hostname");
  cli.add_flag("-v,--version", flags.Version, "Show version");
  auto* mode = cli.add_option("-m,--mode", flags.Mode, "Run mode (service | upgrade)");
  cli.add_option("-c,--config", flags.Config, "Path to configuration file");
  auto* noAnnounce =
      cli.add_flag("--no-announce", flags.NoAnnounce, "Do not announce self to discovery services");
  auto* noAuthorization = cli.add_flag("--no-authorization", flags.NoAuthorization, "Disable authorization");
  cli.add_flag("--dump-config", flags.DumpConfig, "Dump parsed config");
  cli.add_option("--readiness-metrics-period", flags.ReadinessMetricsPeriod,
                 "Period for readiness metrics report");
  cli.add_flag("--ovmera-control", flags.OvmeraControl, "Use ovmera environment");
  cli.add_option("arguments", ignored)->group("");
  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    cli.parse(reversed);
  } catch (const CLI::ParseError& e) {
    const std::string text = e.get_exit_code() == 0 ? cli.help() : std::string(e.what());
    if (StdoutIsTerminal()) {
      std::cout << text << "\n";
      return ExitWith(1);
    }
    return platform::Failf("Command line flags parsing failed: %s", text);
  }
  if (mode->count() == 0) {
    if (auto fromEnv = env::EnvironmentMode()) flags.Mode = *fromEnv;
  }

  // 4. The access namespace of a unit.
  if (flags.OvmeraControl) access::model::SetAccessNamespace("local_credentials_store");

  // 5. and 6. Version block and lookup.
  if (flags.Version) {
    std::cout << "Name:         " << kProgramName << "\n"
              << "Manufacturer: " << kManufacturer << "\n"
              << "Version:      " << kVersion << "\n"
              << "Build number: " << kBuildNumber << "\n"
              << "Runtime:      " << monitoring::RuntimeVersion() << "\n"
              << "Os:           windows\n"
              << "Arch:         amd64\n";
    return ExitWith(0);
  }
  if (!flags.Lookup.empty()) {
    std::cout << Lookup(flags.Lookup);
    return ExitWith(0);
  }

  // 7. Switches from the environment.
  ApplySwitch(flags.NoAnnounce, noAnnounce->count() > 0, env::EnvironmentNoAnnounce());
  ApplySwitch(flags.NoAuthorization, noAuthorization->count() > 0, env::EnvironmentNoAuthorization());

  // 8. Mode.
  if (flags.Mode != "service" && flags.Mode != "upgrade")
    return platform::Failf("Invalid run mode: %s", flags.Mode);
  upgrade = flags.Mode == "upgrade";
  return {};
}

platform::Result<void> Startup::Configuration() {
  // 9. and 10. The configuration file.
  unit = zarn::UnitEnv();
  std::string configPath;
  if (!flags.Config.empty())
    configPath = flags.Config.front();
  else if (shipped && !shipped->Configurations.empty())
    configPath = shipped->Configurations.front();
  else if (flags.OvmeraControl)
    configPath = (std::filesystem::path(unit.Dirs.Cfg) / "keshlin.yml").string();
  if (configPath.empty()) return platform::Fail(platform::Error::New("Server configuration is empty"));
  logger->Info(platform::Sprintf("Reading configuration from file: '%s'", configPath));
  auto parsed = env::ParseConfig(configPath);
  if (!parsed) return platform::Failf("Reading of configuration failed: %v", parsed.error());
  config = std::move(*parsed);

  // 11. The unit's folders and base path.
  if (flags.OvmeraControl) {
    config.VarDirectory = unit.Dirs.Data;
    basePath = "/api/keshlin";
  }

  // 12. to 16. Environment overrides, the observability root and the main logger.
  env::ApplyEnvironmentOverrides(config);
  // The data folder holds the database and the master key: the owner's alone, also when it was laid out
  // before with other rights.
  if (!config.VarDirectory.empty()) {
    if (auto own = utils::MakeOwnerOnlyFolder(config.VarDirectory); !own)
      return platform::Failf("Reading of configuration failed: %v", own.error());
  }
  logger->Info(platform::Sprintf("Initializing logger: %s", Masked(config.Tolvik.Observability.Skelmar)));
  try {
    root = tolvik::New(config.Tolvik);
  } catch (const std::exception& e) {
    return platform::Failf("Observability initialization failed: %s", std::string(e.what()));
  }
  logger = root->Observability->Skelmar;
  parvexOptions = http::server::GetParvexOptions(*root, config.Tolvik);
  logger->Info(platform::Sprintf("Version: %s, build: %s", kVersion, kBuildNumber));
  logger->Info(platform::Sprintf("Parsed command line flags: %s", FormatFlags(flags)));
  if (flags.DumpConfig) logger->Info(platform::Sprintf("Configuration: %s", Masked(config)));
  if (!upgrade) {
    if (!config.NodeID.empty())
      logger = logger->With("node_id", config.NodeID);
    else
      logger->Warn("nodeID is not set");
  }
  logger->Info(platform::Sprintf("Starting %s on '%s' node in '%s' mode', metrics '%s'...", kProgramName,
                                 config.NodeID, flags.Mode, config.Metrics.Enable ? "enabled" : "disabled"));
  return {};
}

}  // namespace keshlin::app::detail
