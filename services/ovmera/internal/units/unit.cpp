#include "ovmera/internal/units/unit.h"

#include <map>
#include <set>

#include "ovmera/internal/fs/fs.h"
#include "platform/file.h"
#include "platform/format.h"

namespace ovmera::units {

using platform::Error;
using platform::Fail;
using platform::Failf;
using platform::Result;

namespace {

constexpr std::string_view kExtSuffix = ".ext.unit";

std::unexpected<Error> normalizeError(const Error& reason) {
  return Failf("normalize unit: %w", reason);
}

Result<void> reason(std::string_view text) {
  return normalizeError(Error::New(std::string(text)));
}

}  // namespace

std::string Unit::String() const {
  if (External) return platform::Sprintf("%s [external]", Name);
  if (!Cmd.empty()) return platform::Sprintf("%s [managed]", Name);
  return platform::Sprintf("%s [unmanaged]", Name);
}

std::string unitFile(const std::string& name, bool external) {
  return fs::DataFile(platform::Sprintf(external ? "%s.ext.unit" : "%s.unit", name));
}

std::string procFile(const std::string& name) {
  return fs::DataFile(platform::Sprintf("%s.proc", name));
}

Result<Unit> normalizeUnit(Unit unit) {
  using namespace std::chrono_literals;
  if (unit.Name.empty()) PLATFORM_TRY(reason("unit name is empty"));
  // The name becomes file and folder names (its unit, process and log files).
  if (auto plain = fs::CheckFileName(unit.Name); !plain) return normalizeError(plain.error());
  if (!unit.Healthcheck.Endpoint.empty()) {
    if (unit.Healthcheck.Interval == Duration::zero()) unit.Healthcheck.Interval = 10s;
    if (unit.Healthcheck.Timeout == Duration::zero()) unit.Healthcheck.Timeout = 5s;
  }
  if (!unit.Cmd.empty()) {
    unit.External = false;
    auto& policy = unit.RestartPolicy;
    const std::pair<Duration*, Duration> defaults[] = {{&policy.StartupTimeout, 30s},
                                                       {&policy.KillTimeout, 30s},
                                                       {&policy.AttemptDelay, 1s},
                                                       {&policy.AttemptInterval, 10min}};
    for (const auto& [field, value] : defaults) {
      if (*field == Duration::zero()) *field = value;
    }
    auto cmd = fs::CheckedBinFile(unit.Cmd);
    if (!cmd) return normalizeError(cmd.error());
    unit.Cmd = std::move(*cmd);
    if (unit.Checksum.Alg.empty() || unit.Checksum.Alg == "sha1") {
      unit.newHash = HashAlg::kSHA1;
    } else if (unit.Checksum.Alg == "sha256") {
      unit.newHash = HashAlg::kSHA256;
    } else {
      return normalizeError(platform::Errorf("unsupported verification algorithm %q", unit.Checksum.Alg));
    }
    return unit;
  }
  unit.Args.clear();
  if (unit.External) {
    if (unit.Location.empty()) PLATFORM_TRY(reason("location isn't specified"));
    if (unit.Routes.empty()) PLATFORM_TRY(reason("routes aren't specified"));
  } else if (!unit.Location.empty() && unit.Routes.empty()) {
    PLATFORM_TRY(reason("location is specified but routes are empty"));
  } else if (unit.Location.empty() && !unit.Routes.empty()) {
    PLATFORM_TRY(reason("routes are specified but location is empty"));
  }
  return unit;
}

Result<void> prepareEnvironment(const Unit& unit) {
  if (unit.Cmd.empty()) return {};
  for (const std::string& dir :
       {fs::UnitStateDir(unit.Name), fs::UnitLogDir(unit.Name), fs::UnitTempDir(unit.Name)}) {
    PLATFORM_TRY(platform::MakeFolders(dir, 0700));
  }
  return {};
}

namespace {

std::string baseName(const std::string& path) {
  return path.substr(path.find_last_of('/') + 1);
}

// Two files for one unit, or one route for two units, would let the later take over the earlier silently.
Result<void> checkConflict(const std::map<unitKey, std::string>& files,
                           const std::map<std::string, std::string>& routes, const Unit& unit,
                           const std::string& path) {
  if (const auto it = files.find(unit.Key()); it != files.end()) {
    return Failf("unit %s is described by both %s and %s", unit.String(), baseName(it->second),
                 baseName(path));
  }
  for (const std::string& route : unit.Routes) {
    const auto it = routes.find(route);
    if (it != routes.end() && it->second != unit.Name) {
      return Failf("route %s of unit %s (%s) is already the route of unit %s", route, unit.Name,
                   baseName(path), it->second);
    }
  }
  return {};
}

}  // namespace

Result<std::vector<Unit>> loadUnits(storage::Storage& files) {
  const auto paths = PLATFORM_TRY(files.Enum(fs::DataFile("*.unit")));
  std::vector<Unit> units;
  units.reserve(paths.size());
  std::map<unitKey, std::string> fileOf;
  std::map<std::string, std::string> routeOwner;
  for (const std::string& path : paths) {
    Unit read;
    PLATFORM_TRY(files.Load(path, read));
    Unit unit = PLATFORM_TRY(normalizeUnit(std::move(read)));
    PLATFORM_TRY(checkConflict(fileOf, routeOwner, unit, path));
    fileOf.emplace(unit.Key(), path);
    for (const std::string& route : unit.Routes) routeOwner.emplace(route, unit.Name);
    PLATFORM_TRY(prepareEnvironment(unit));
    if (unit.External && !files.ReadOnly() && !path.ends_with(kExtSuffix)) {
      PLATFORM_TRY(storeUnit(files, unit));
      PLATFORM_TRY(files.Erase(path));
    }
    units.push_back(std::move(unit));
  }
  return units;
}

Result<unitsDiff> loadUnitsDiff(storage::Storage& files, const std::vector<unitKey>& running) {
  auto loaded = PLATFORM_TRY(loadUnits(files));
  std::map<unitKey, Unit> byKey;
  for (Unit& u : loaded) byKey.insert_or_assign(u.Key(), std::move(u));
  const std::set<unitKey> runs(running.begin(), running.end());
  unitsDiff diff;
  for (auto& [key, unit] : byKey) (runs.contains(key) ? diff.kept : diff.added).push_back(std::move(unit));
  for (const unitKey& key : runs) {
    if (byKey.contains(key)) continue;
    Unit gone;
    gone.Name = key.name;
    gone.External = key.external;
    diff.removed.push_back(std::move(gone));
  }
  return diff;
}

Result<void> storeUnit(storage::Storage& files, const Unit& unit) {
  if (auto stored = files.Store(unitFile(unit.Name, unit.External), unit); !stored) {
    return Failf("storing unit %s: %w", unit.String(), stored.error());
  }
  return {};
}

Result<void> eraseUnit(storage::Storage& files, const Unit& unit) {
  if (auto erased = files.Erase(unitFile(unit.Name, unit.External)); !erased) {
    return Failf("erasing unit %s: %w", unit.String(), erased.error());
  }
  return {};
}

bool equalUnits(const Unit& a, const Unit& b) {
  const auto compared = [](const Unit& u) {
    const auto& h = u.Healthcheck;
    const auto& r = u.RestartPolicy;
    return std::tie(u.Name, u.External, u.Cmd, u.Args, u.Routes, u.OnDemandStart, u.Checksum.Alg,
                    u.Checksum.Sum, h.Timeout, h.Interval, h.MaxFailures, h.Endpoint, r.MaxAttempts,
                    r.AttemptDelay, r.AttemptInterval, r.KillTimeout, r.StartupTimeout,
                    u.ConfigurationEndpoint, u.NetworkAvailableNotificationEndpoint, u.StandbyEndpoint);
  };
  if (compared(a) != compared(b)) return false;
  const auto throttle = [](const Throttling& t) { return std::tie(t.Interval, t.Limit, t.Locations); };
  if (a.Throttling.size() != b.Throttling.size()) return false;
  for (std::size_t i = 0; i < a.Throttling.size(); ++i) {
    if (throttle(a.Throttling[i]) != throttle(b.Throttling[i])) return false;
  }
  return !a.Cmd.empty() || a.Location == b.Location;
}

void loadProc(const storage::Storage& files, const log::Logger& logger, Unit& unit) {
  unitProc proc;
  if (auto loaded = files.Load(procFile(unit.Name), proc); !loaded) {
    logger.Warnf("loading process info: %v", loaded.error().Message());
    return;
  }
  unit.Pid = static_cast<int>(proc.Pid);
  unit.Location = proc.Location;
  unit.Disabled = proc.Disabled;
  unit.StartTime = proc.StartTime.value;
}

void storeProc(storage::Storage& files, const log::Logger& logger, const Unit& unit) {
  const unitProc proc{.Name = unit.Name,
                      .Location = unit.Location,
                      .Pid = unit.Pid,
                      .Disabled = unit.Disabled,
                      .State = unit.State,
                      .StartTime = {unit.StartTime}};
  if (auto stored = files.Store(procFile(unit.Name), proc); !stored) {
    logger.Warnf("storing process info: %v", stored.error().Message());
  }
}

platform::record::Value UnitFileJson(const Unit& unit) {
  platform::record::Value json = platform::record::WriteNamed(unit, platform::record::Format::kJson);
  json["Pid"] = unit.Pid;
  json["State"] = unit.State;
  json["Disabled"] = unit.Disabled;
  json["StartTime"] = unit.StartTime == platform::Time{}
                          ? "0001-01-01T00:00:00Z"
                          : platform::FormatRFC3339Nano(unit.StartTime, platform::Zone::kLocal);
  json["standby"] = unit.ActualStandby;
  json["uptime"] = unit.Uptime().count();
  return json;
}

}  // namespace ovmera::units

namespace platform::record {

namespace {
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";
}

Result<void> Codec<ovmera::units::procTime>::Read(const Node& node, ovmera::units::procTime& out) {
  const std::optional<std::string_view> text = node.Text();
  if (!text) return Fail(Error::New("cannot read " + node.Describe() + " as an RFC 3339 time"));
  // The zero time lies before what the clock can hold.
  if (text->starts_with("0001-01-01T00:00:00")) {
    out.value = {};
    return {};
  }
  out.value = PLATFORM_TRY(ParseRFC3339(*text));
  return {};
}

Value Codec<ovmera::units::procTime>::Write(const ovmera::units::procTime& value, Format) {
  if (value.value == Time{}) return std::string(kZeroTime);
  return FormatRFC3339Nano(value.value, Zone::kUTC);
}

}  // namespace platform::record
