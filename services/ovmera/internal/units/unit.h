// Unit files: the YAML description of every unit the agent core supervises, in the state folder as
// "<name>.unit" (or "<name>.ext.unit" for an external unit), completed and checked by normalizeUnit, read
// all at once by loadUnits and compared with the running units by loadUnitsDiff; and the process file
// "<name>.proc" in which a managed unit's process is remembered across restarts of the agent core.
//
//   storage::FileStorage files(false);
//   auto units = PLATFORM_TRY(loadUnits(files));  // normalised, folders prepared, in file-name order
//   for (const Unit& u : units) log(u.String());  // "morlent [managed]"
//
// A unit is managed when it has a command (the agent core starts it), external when `external` is set (it
// runs elsewhere, reached at its location) and unmanaged otherwise.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "ovmera/internal/log/log.h"
#include "ovmera/internal/storage/storage.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/record.h"
#include "platform/time.h"

namespace ovmera::units {

using platform::Duration;

// A unit is named by its name together with its external flag.
struct unitKey {
  std::string name;
  bool external = false;
  auto operator<=>(const unitKey&) const = default;
};

struct Hook {
  std::string Pre;
  std::string Post;
  static constexpr auto Fields() {
    return platform::Fields(PLATFORM_FIELD(Hook, Pre, "pre"), PLATFORM_FIELD(Hook, Post, "post"));
  }
};

struct Hooks {
  Hook Registration;
  Hook Unregistration;
  static constexpr auto Fields() {
    return platform::Fields(PLATFORM_FIELD(Hooks, Registration, "registration"),
                            PLATFORM_FIELD(Hooks, Unregistration, "unregistration"));
  }
};

struct Checksum {
  std::string Alg;  // "sha1", "sha256", or empty for SHA-1
  std::string Sum;
  static constexpr auto Fields() {
    return platform::Fields(PLATFORM_FIELD(Checksum, Alg, "alg"), PLATFORM_FIELD(Checksum, Sum, "sum"));
  }
};

struct HealthcheckConfig {
  Duration Timeout{};
  Duration Interval{};
  std::int64_t MaxFailures = 0;
  std::string Endpoint;  // no health check without it
  static constexpr auto Fields() {
    return platform::Fields(PLATFORM_FIELD(HealthcheckConfig, Timeout, "timeout"),
                            PLATFORM_FIELD(HealthcheckConfig, Interval, "interval"),
                            PLATFORM_FIELD(HealthcheckConfig, MaxFailures, "max-failures"),
                            PLATFORM_FIELD(HealthcheckConfig, Endpoint, "endpoint"));
  }
};

struct RestartPolicy {
  std::int64_t MaxAttempts = 0;
  Duration AttemptDelay{};
  Duration AttemptInterval{};
  Duration KillTimeout{};
  Duration StartupTimeout{};
  static constexpr auto Fields() {
    return platform::Fields(PLATFORM_FIELD(RestartPolicy, MaxAttempts, "max-attempts"),
                            PLATFORM_FIELD(RestartPolicy, AttemptDelay, "attempt-delay"),
                            PLATFORM_FIELD(RestartPolicy, AttemptInterval, "attempt-interval"),
                            PLATFORM_FIELD(RestartPolicy, KillTimeout, "kill-timeout"),
                            PLATFORM_FIELD(RestartPolicy, StartupTimeout, "startup-timeout"));
  }
};

struct Throttling {
  std::vector<std::string> Locations;
  std::int64_t Limit = 0;
  Duration Interval{};
  static constexpr auto Fields() {
    return platform::Fields(PLATFORM_FIELD(Throttling, Locations, "locations"),
                            PLATFORM_FIELD(Throttling, Limit, "limit"),
                            PLATFORM_FIELD(Throttling, Interval, "interval"));
  }
};

struct Authz {
  bool PassThrough = false;
  static constexpr auto Fields() {
    return platform::Fields(PLATFORM_FIELD(Authz, PassThrough, "pass-through"));
  }
};

// The program file check chosen by the checksum's alg.
enum class HashAlg { kSHA1, kSHA256 };

// The file's digest in lower-case hexadecimal.
platform::Result<std::string> fileDigest(const std::string& path, HashAlg alg);

struct Unit {
  std::string Name;
  bool External = false;
  std::string Cmd;  // relative to the bin folder in a file; absolute once normalised
  std::vector<std::string> Args;
  std::vector<std::string> Routes;
  std::string Location;
  bool OnDemandStart = false;
  std::string ConfigurationEndpoint;
  std::string NetworkAvailableNotificationEndpoint;
  std::string StandbyEndpoint;
  std::string EventEndpoint;
  units::Hooks Hooks;
  units::Checksum Checksum;
  HealthcheckConfig Healthcheck;
  units::RestartPolicy RestartPolicy;
  std::vector<units::Throttling> Throttling;
  units::Authz Authz;

  // Run-time fields, never written to a file.
  int Pid = 0;
  std::string State;
  bool Disabled = false;
  platform::Time StartTime{};
  HashAlg newHash = HashAlg::kSHA1;
  bool ActualStandby = false;

  // "%s [managed]", "%s [external]" or "%s [unmanaged]".
  std::string String() const;
  unitKey Key() const { return {Name, External}; }
  // The time since StartTime cut down to whole seconds; 0 when never started.
  platform::Duration Uptime() const {
    if (StartTime == platform::Time{}) return {};
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - StartTime);
  }

  static constexpr auto Fields() {
    using platform::Field;
    return platform::Fields(
        PLATFORM_FIELD(Unit, Name, "name"), PLATFORM_FIELD(Unit, External, "external"),
        PLATFORM_FIELD(Unit, Cmd, "cmd"), PLATFORM_FIELD(Unit, Args, "args"),
        PLATFORM_FIELD(Unit, Routes, "routes"), PLATFORM_FIELD(Unit, Location, "location"),
        PLATFORM_FIELD(Unit, OnDemandStart, "on-demand-start"),
        PLATFORM_FIELD(Unit, ConfigurationEndpoint, "configuration-endpoint"),
        PLATFORM_FIELD(Unit, NetworkAvailableNotificationEndpoint, "network-available-notification-endpoint"),
        PLATFORM_FIELD(Unit, StandbyEndpoint, "standby-endpoint"),
        PLATFORM_FIELD(Unit, EventEndpoint, "event-endpoint"), PLATFORM_FIELD(Unit, Hooks, "hooks"),
        PLATFORM_FIELD(Unit, Checksum, "checksum"), PLATFORM_FIELD(Unit, Healthcheck, "healthcheck"),
        PLATFORM_FIELD(Unit, RestartPolicy, "restart-policy"), PLATFORM_FIELD(Unit, Throttling, "throttling"),
        PLATFORM_FIELD(Unit, Authz, "authz"));
  }
};

// A point in time as the process file writes it: RFC 3339 with fractional seconds, the zero time as
// "0001-01-01T00:00:00Z".
struct procTime {
  platform::Time value{};
};

// A managed unit's process as remembered in "<name>.proc".
struct unitProc {
  std::string Name;
  std::string Location;
  std::int64_t Pid = 0;
  bool Disabled = false;
  std::string State;
  procTime StartTime;
  static constexpr auto Fields() {
    using platform::Field;
    return platform::Fields(Field("name", &unitProc::Name), Field("location", &unitProc::Location),
                            Field("pid", &unitProc::Pid), Field("disabled", &unitProc::Disabled),
                            Field("state", &unitProc::State), Field("startTime", &unitProc::StartTime));
  }
};

// <state folder>/<name>.unit, or <name>.ext.unit for an external unit.
std::string unitFile(const std::string& name, bool external);
// <state folder>/<name>.proc.
std::string procFile(const std::string& name);

// Completes a description with its defaults and checks it; failures read "normalize unit: <reason>".
platform::Result<Unit> normalizeUnit(Unit unit);
// The data, log and temp folders of a unit with a command (mode 0700); nothing for other units.
platform::Result<void> prepareEnvironment(const Unit& unit);

// Every unit file of the state folder, in file-name order, each normalised and its folders prepared; an
// external unit found in a "<name>.unit" is moved to its "<name>.ext.unit" unless the storage is read-only.
// The first failure ends the load.
platform::Result<std::vector<Unit>> loadUnits(storage::Storage& files);

struct unitsDiff {
  std::vector<Unit> added;    // loaded, not running
  std::vector<Unit> kept;     // loaded and running: the loaded description
  std::vector<Unit> removed;  // running, not loaded: name and external flag only
};
// loadUnits compared with the running units; of two files of one key the later one in name order counts.
platform::Result<unitsDiff> loadUnitsDiff(storage::Storage& files, const std::vector<unitKey>& running);

// "storing unit %s: %v" / "erasing unit %s: %v" with the display text.
platform::Result<void> storeUnit(storage::Storage& files, const Unit& unit);
platform::Result<void> eraseUnit(storage::Storage& files, const Unit& unit);

// Whether two descriptions agree in everything that a running unit is updated for: not the event endpoint,
// hooks, authz or run-time fields, and the location only for units without a command.
bool equalUnits(const Unit& a, const Unit& b);

// The process file of a managed unit. loadProc takes Pid, Location, Disabled and StartTime from it (a
// missing file gives 0, none, false and the zero time); storeProc writes the unit's name, location, pid,
// disabled flag, state and start time. A failure of either is only logged as a warning ("loading process
// info: %v", "storing process info: %v") and changes nothing.
void loadProc(const storage::Storage& files, const log::Logger& logger, Unit& unit);
void storeProc(storage::Storage& files, const log::Logger& logger, const Unit& unit);

// The unit supervisor's unit-file record as the unit list reply carries it: every field under its field name
// ("Name", "Cmd", "Healthcheck": {"Timeout": ...}, ...), then "Pid", "State", "Disabled" and "StartTime" (RFC
// 3339, 0001-01-01T00:00:00Z when never started), then the live "standby" and "uptime" (nanoseconds, whole
// seconds since the start) under their Unit keys, so that an element read as a Unit has them. Nothing is
// left out.
platform::record::Value UnitFileJson(const Unit& unit);

}  // namespace ovmera::units

namespace platform::record {
template <>
struct Codec<ovmera::units::procTime> {
  static Result<void> Read(const Node& node, ovmera::units::procTime& out);
  static Value Write(const ovmera::units::procTime& value, Format format);
};
}  // namespace platform::record
