#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "ovmera/client.h"
#include "ovmera/internal/cmd/config.h"
#include "ovmera/internal/cmd/detail/client.h"
#include "ovmera/internal/cmd/detail/commands.h"
#include "ovmera/internal/comm/routes.h"
#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/svc/service.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/http/client.h"
#include "platform/http/message.h"
#include "platform/io.h"
#include "platform/os/console.h"
#include "platform/telemetry/prometheus.h"
#include "platform/text.h"
#include "platform/yaml.h"
#include "sevrane/configuration/configuration.h"
#include "sevrane/cryptox/base64.h"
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
    return printYaml(*unit);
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
      abortOn(platform::ReplaceFile(dir / platform::Sprintf("cert.%d.cer", i), (*invalid)[i],
                                    platform::kOwnerOnly));
    }
    return;
  }
  print("invalid certificates: %d\n", invalid->size());
  for (const auto& der : *invalid)
    print("%s", sevrane::cryptox::PemEncode({.Type = "CERTIFICATE", .Bytes = der}));
}

// ---- formatToJSON

namespace {

namespace telemetry = platform::telemetry;
using json = nlohmann::ordered_json;

// A label value that the parser has checked to be a float, in the exposition's spelling.
std::string boundText(std::string_view value) {
  return telemetry::PrometheusValueText(telemetry::ParsePrometheusFloat(value).value_or(0));
}

// One metric of a family: a single value, or a summary's or histogram's samples of one label set.
struct metricJSON {
  nlohmann::json labels = nlohmann::json::object();  // sorted by name
  std::optional<std::int64_t> timestamp;
  std::string value = "0";
  nlohmann::json parts = nlohmann::json::object();  // quantiles or buckets, sorted by their text
  std::string count = "0";
  std::string sum = "0";

  json write(telemetry::PrometheusType type) const {
    json out = json::object();
    if (!labels.empty()) out["labels"] = labels;
    if (timestamp) out["timestamp_ms"] = std::to_string(*timestamp);
    if (type == telemetry::PrometheusType::kSummary || type == telemetry::PrometheusType::kHistogram) {
      if (!parts.empty()) out[type == telemetry::PrometheusType::kSummary ? "quantiles" : "buckets"] = parts;
      out["count"] = count;
      out["sum"] = sum;
    } else {
      out["value"] = value;
    }
    return out;
  }
};

json familyJSON(const telemetry::PrometheusFamily& family) {
  const bool grouped = family.type == telemetry::PrometheusType::kSummary ||
                       family.type == telemetry::PrometheusType::kHistogram;
  const std::string partLabel = family.type == telemetry::PrometheusType::kSummary ? "quantile" : "le";
  std::vector<metricJSON> metrics;
  std::map<std::string, std::size_t> byLabels;  // the label set's JSON text
  for (const auto& sample : family.samples) {
    metricJSON m;
    std::optional<std::string> part;
    for (const auto& l : sample.labels) {
      if (grouped && l.name == partLabel &&
          (sample.name == family.name || sample.name == family.name + "_bucket")) {
        part = boundText(l.value);
      } else {
        m.labels[l.name] = l.value;
      }
    }
    const std::string valueText = telemetry::PrometheusValueText(sample.value);
    if (!grouped) {
      m.timestamp = sample.timestamp_ms;
      m.value = valueText;
      metrics.push_back(std::move(m));
      continue;
    }
    auto [it, added] = byLabels.try_emplace(platform::DumpJson(m.labels), metrics.size());
    if (added) metrics.push_back(std::move(m));
    metricJSON& into = metrics[it->second];
    if (!into.timestamp) into.timestamp = sample.timestamp_ms;
    if (sample.name == family.name + "_sum") {
      into.sum = valueText;
    } else if (sample.name == family.name + "_count") {
      into.count = valueText;
    } else if (part) {
      into.parts[*part] = valueText;
    }
  }
  json list = json::array();
  for (const auto& m : metrics) list.push_back(m.write(family.type));
  return json{{"name", family.name},
              {"help", family.help},
              {"type", platform::text::ToUpper(telemetry::PrometheusTypeName(family.type))},
              {"metrics", std::move(list)}};
}

}  // namespace

Result<std::string> formatToJSON(std::string_view text) {
  auto families = PLATFORM_TRY(telemetry::ParsePrometheusText(text));
  json out = json::array();
  for (const auto& family : families) out.push_back(familyJSON(family));
  return platform::DumpJson(out, 2);
}

// ---- Tables and YAML

platform::record::Value lowerCaseKeys(const platform::record::Value& value) {
  if (value.is_object()) {
    platform::record::Value out = platform::record::Value::object();
    for (const auto& [key, item] : value.items()) out[platform::text::ToLower(key)] = lowerCaseKeys(item);
    return out;
  }
  if (value.is_array()) {
    platform::record::Value out = platform::record::Value::array();
    for (const auto& item : value) out.push_back(lowerCaseKeys(item));
    return out;
  }
  return value;
}

namespace {

std::string unitStatus(const Unit& u) {
  if (u.external) return "X";
  static constexpr std::pair<std::string_view, char> kStates[] = {
      {"failed", 'F'}, {"running", 'S'}, {"stopped", 'T'}, {"ready", 'R'}};
  char state = '?';
  for (const auto& [name, letter] : kStates) {
    if (u.state.String() == name) state = letter;
  }
  return std::string{u.disabled ? '-' : '+', state, u.standby ? 's' : 'r'};
}

std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

}  // namespace

void printTable(std::vector<Unit> units) {
  std::size_t nameWidth = 4, pidWidth = 3, locationWidth = 8;
  constexpr std::size_t kStatusWidth = 4;
  const auto pidText = [](const Unit& u) { return u.pid == 0 ? std::string() : std::to_string(u.pid); };
  for (const auto& u : units) {
    nameWidth = std::max(nameWidth, u.name.size());
    pidWidth = std::max(pidWidth, pidText(u).size());
    locationWidth = std::max(locationWidth, u.location.size());
  }
  std::sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) {
    return std::tie(a.external, a.name) < std::tie(b.external, b.name);
  });
  const auto line = [&](std::string_view name, std::string_view status, std::string_view pid,
                        std::string_view location) {
    return padded(name, nameWidth) + " " + padded(status, kStatusWidth) + " " + padded(pid, pidWidth) + " " +
           padded(location, locationWidth) + "\n";
  };
  std::string out = line("NAME", "STAT", "PID", "LOCATION");
  for (const auto& u : units) out += line(u.name, unitStatus(u), pidText(u), u.location);
  print("%s\n", out);
}

// ---- Forward authorization

std::string chooseForwardAuth(const std::string& token, const std::string& user,
                              const std::string& password) {
  if (!token.empty()) {
    if (token.size() > 5 && (token.starts_with("Bearer") || token.starts_with("bearer"))) return token;
    return "Bearer " + token;
  }
  if (user.empty()) return {};
  std::string secret = password;
  if (secret.empty()) {
    auto read =
        platform::os::ReadPassword(STDIN_FILENO, STDOUT_FILENO, platform::Sprintf("password for %s: ", user));
    print("\n");
    if (!read) {
      errors::Abort(1, errors::BadArgf("cannot read password, error: %v", read.error()));
      return {};
    }
    secret = std::move(*read);
  }
  return "Basic " + sevrane::cryptox::Base64Encode(user + ":" + secret);
}

// ---- The commands

void info::Exec() {
  const Client client = mustClient();
  auto status = client.GetStatus();
  if (!status) return errors::Abort(1, status.error());
  auto id = client.GetID();
  if (!id) return errors::Abort(1, id.error());
  auto registration = client.GetRegistration();
  if (!registration) return errors::Abort(1, registration.error());
  if (flags.Raw) {
    print("%s\n%s\n%s\n", platform::ToJsonText(*status, 1), platform::ToJsonText(*id, 1),
          platform::ToJsonText(*registration, 1));
    return;
  }
  std::string out =
      platform::Sprintf("version: %s %s %s\n\n", status->version, status->build, status->runtime);
  out += platform::Sprintf("status:\n running since %s\n serving at %s\n\n", status->startTime,
                           status->location);
  out += platform::Sprintf("id: %s\nresource id: %s\n", id->id, id->resourceId);
  if (!id->oauth2ClientId.empty()) out += platform::Sprintf("oauth2 client id: %s\n", id->oauth2ClientId);
  if (!registration->clusterId.empty()) out += platform::Sprintf("cluster id: %s\n", registration->clusterId);
  if (!registration->deploymentTag.empty())
    out += platform::Sprintf("deployment tag: %s\n", registration->deploymentTag);
  out += "\n";
  if (!registration->server.empty()) {
    out += "registration:\n";
    out += platform::Sprintf(registration->cloud ? " cloud server: %s\n" : " server: %s\n",
                             registration->server);
    out += platform::Sprintf(" tenant id: %s\n\n", registration->tenantId);
  }
  print("%s", out);
}

void env::Exec() {
  Environment environment;
  if (flags.Self) {
    // The proxies the agent core would take from its configuration file; none when it does not read.
    Config config;
    std::optional<comm::ExternalProxy> proxy;
    if (sevrane::configuration::LoadConfigByPath(config, fs::ConfigFile()))
      proxy = comm::ExternalProxy{config.Env.HTTPProxy, config.Env.HTTPSProxy, config.Env.NoProxy};
    environment.agent = comm::GetAgentEnvironment(proxy ? &*proxy : nullptr);
  } else {
    auto got = mustClient().GetEnv();
    if (!got) return errors::Abort(1, got.error());
    environment = std::move(*got);
  }
  const auto orNotSet = [](const std::string& v) { return v.empty() ? std::string("<not set>") : v; };
  std::string out;
  if (flags.Unit.empty()) {
    const AgentEnvironment& a = environment.agent;
    out += "agent environment\n";
    out += platform::Sprintf("home dir:    %s\nworking dir: %s\nlog dir:     %s\ntemp dir:    %s\n",
                             a.homeDirectory, a.workingDirectory, a.logDirectory, a.tempDirectory);
    out += platform::Sprintf("config path: %s\nipc path:    %s\n", a.configPath, a.ipcPath);
    out += platform::Sprintf("http proxy:  %s\nhttps proxy: %s\nno proxy:    %s\n", orNotSet(a.proxy.http),
                             orNotSet(a.proxy.https), orNotSet(a.proxy.noProxy));
  }
  const auto unitPart = [](const std::string& name, const UnitEnvironment& u) {
    return platform::Sprintf(
        "%s unit environment\nworking dir: %s\nlib dir:     %s\nlog dir:     %s\nconfig dir:  %s\ntemp dir:  "
        "  %s\n",
        name, u.workingDirectory, u.libraryDirectory, u.logDirectory, u.configDirectory, u.tempDirectory);
  };
  if (flags.All) {
    for (const auto& [name, u] : environment.units) out += unitPart(name, u);
  } else if (!flags.Unit.empty()) {
    const auto it = environment.units.find(flags.Unit);
    if (it == environment.units.end()) return errors::Abort(1, platform::Errorf("unit not found"));
    out += unitPart(it->first, it->second);
  }
  print("%s", out);
}

void metrics::Exec() {
  auto client = createClient();
  if (!client) return errors::Abort(1, platform::Errorf("failed to create client %v", client.error()));
  auto text = client->GetMetrics();
  if (!text) return errors::Abort(1, platform::Errorf("cannot get metrics, %v", text.error()));
  if (flags.Format == "json") {
    auto converted = formatToJSON(*text);
    if (!converted) return errors::Abort(1, platform::Errorf("cannot format to json, %v", converted.error()));
    text = std::move(converted);
  }
  print("%s\n", *text);
}

void registration::Exec() {
  const RegistrationRequest request{.cloud = flags.Cloud,
                                    .origin = flags.Origin,
                                    .server = flags.Server,
                                    .clusterId = flags.Cluster,
                                    .tenantId = flags.Tenant,
                                    .deploymentTag = flags.DeploymentTag,
                                    .clean = flags.Clean};
  const Client client = mustClient();
  abortOn(client.Register(chooseForwardAuth(flags.Token, flags.User, flags.Password), request));
}

void unregistration::Exec() {
  const Client client = mustClient();
  abortOn(client.Unregister(chooseForwardAuth(flags.Token, flags.User, flags.Password), flags.Force));
}

void unitsInfo::Exec() {
  auto units = mustClient().GetUnits();
  if (!units) return errors::Abort(1, units.error());
  if (flags.All) return printYaml(*units);
  printTable(std::move(*units));
}

}  // namespace ovmera::cmd
