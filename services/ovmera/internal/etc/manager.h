// The registration manager's hold on reg.yml: the agent's identifiers made once at start (EnsureID), the file
// loaded, migrated from the older layout and stored through the file storage under the manager's lock, with
// the last stored record cached; and the two installer versions it compares (installer.version beside
// reg.yml, and the management server's release text).
//
//   auto id = PLATFORM_TRY(etc::EnsureID(files));        // before anything else is built
//   etc::Manager manager(files, logger);
//   auto data = PLATFORM_TRY(manager.loadAndMigrateRegistration());
//
// reg.yml holds the agent's OAuth client secret: it is written only through the storage (0600 files in 0700
// folders) and nothing of its content is logged.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ovmera/internal/comm/api.h"
#include "ovmera/internal/comm/forwarder.h"
#include "ovmera/internal/idp/idp.h"
#include "ovmera/internal/kit/kit.h"
#include "ovmera/internal/log/log.h"
#include "ovmera/internal/reg/reg.h"
#include "ovmera/internal/reg/state.h"
#include "ovmera/internal/storage/storage.h"
#include "ovmera/internal/svc/parts.h"
#include "ovmera/internal/units/manager.h"
#include "ovmera/records.h"
#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/client.h"

namespace ovmera::etc {

using platform::Result;

// Makes sure reg.yml holds the agent and resource identifiers and gives the agent id. A file that does not
// decode is repaired once (fixupRegData) and read again.
Result<std::string> EnsureID(storage::Storage& storage);

// Quotes the unquoted "publickey: !..." values that files of the older layout may hold; true when it
// rewrote the file.
bool fixupRegData(storage::Storage& storage);

// The build text of a version made fit for reg.yml: characters other than letters, digits, "-" and "."
// become "-", and empty dot-separated parts are dropped.
std::string cleanBuild(std::string_view build);

// The version in the text of installer.version: KEY=VALUE lines of BUILD_NUMBER (made fit by cleanBuild)
// and MAJOR_VERSION, MINOR_VERSION, PATCH_VERSION (decimal integers); other lines are ignored. Fails on a
// number that is not a decimal integer.
Result<kit::Version> ParseInstallerVersion(std::string_view content);
// "release.build" with a release of three decimal integers ("1.12.0.1624"). Fails with "wrong version
// format" for another number of parts, or with the number's error.
Result<kit::Version> ParseServerVersion(std::string_view text);

// Called when the management server no longer accepts the agent's OAuth client.
using DeleteRegistrationFunc = std::function<void()>;

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Result<void> Registered(const platform::Context& ctx, const reg::Data& data, bool updateRoles,
                                  DeleteRegistrationFunc deleteRegistration) = 0;
  virtual Result<void> Unregistered(const platform::Context& ctx) = 0;
};

class Units {
 public:
  virtual ~Units() = default;
  virtual Result<std::vector<units::UnitMetadata>> GetRegistrationMetadata(const platform::Context& ctx,
                                                                           bool fromBrimwald) = 0;
  virtual std::vector<units::Unit> GetUnits(const platform::Context& ctx) = 0;
  virtual Result<std::vector<units::UnitMetadata>> GetUnregistrationMetadata(const platform::Context& ctx,
                                                                             bool fromBrimwald) = 0;
  virtual Result<void> NotifyOnUpdate(const platform::Context& ctx, const std::string& name,
                                      const std::vector<UnitConfiguration>& configurations) = 0;
  virtual Result<void> SendRegistrationMetadata(const platform::Context& ctx, const nlohmann::json& metadata,
                                                bool fromBrimwald) = 0;
  virtual Result<void> SendUnregistrationMetadata(const platform::Context& ctx,
                                                  const nlohmann::json& metadata, bool fromBrimwald) = 0;
  virtual Result<void> SetExternalUnits(const platform::Context& ctx, const std::vector<Unit>& units) = 0;
};

struct ManagerOptions {
  bool pullLoopDisabled = false;
  platform::Duration pullInterval{};               // 0: 1 h
  platform::Duration pullTimeout{};                // 0: 30 s
  platform::Duration registrationUpdateDelay{};    // 0: 30 s
  platform::Duration registrationUpdateTimeout{};  // 0: 30 s
  // Carries the registration protocol's requests.
  std::shared_ptr<platform::http::Transport> transport;
  reg::Settings protocol;
};

// The local API reaches it as comm::SettingsAPI.
class Manager final : public comm::SettingsAPI, public svc::RegistrationManager {
 public:
  Manager(std::shared_ptr<storage::Storage> storage, std::shared_ptr<log::Logger> logger);
  // Logs "create settings manager" and each default it takes.
  Manager(std::shared_ptr<Units> units, std::shared_ptr<log::Logger> logger,
          std::shared_ptr<storage::Storage> storage, ManagerOptions options);
  // Ends the registration context and waits for the tasks under it.
  ~Manager() override;

  // Once, before ReloadRegistration: the identity provider that learns the registration's issuer and
  // roles, the receiver of registration events and the way out for the pull's requests; each may be none.
  void Wire(std::shared_ptr<idp::IDP> idp, std::shared_ptr<Notifier> reporter,
            std::shared_ptr<comm::Forwarder> services);

  Identity GetID(const platform::Context& ctx) override;
  reg::Data GetRegistration(const platform::Context&) override { return GetRegistration(); }
  Result<Registration> EnsureRegistration(const platform::Context& ctx, std::string_view authorization,
                                          const RegistrationRequest& request,
                                          const nlohmann::json& clientMetadata, bool fromBrimwald);
  // The client metadata as the local API passes it: the request body's members beside the request's.
  Result<Registration> EnsureRegistration(const platform::Context& ctx, std::string_view authorization,
                                          const RegistrationRequest& request,
                                          const std::map<std::string, nlohmann::json>& clientMetadata,
                                          bool fromBrimwald) override;
  Result<void> DeleteRegistration(const platform::Context& ctx, std::string_view authorization, bool force,
                                  bool localOnly, bool fromBrimwald) override;
  Result<void> ReloadRegistration() override;
  void CheckUnitsConsistency(const platform::Context& ctx);
  Result<api::v2::Agent> GetRegisteredAgentInfo(const platform::Context& ctx);

  // One pull of the units' configurations now; force downloads without comparing checksums.
  Result<void> Pull(const platform::Context& ctx, bool force) override;
  // Wakes the pull loop; a wake-up already pending absorbs this one.
  void PullAsync(const platform::Context& ctx) override;

  // Whether a repeat-registration task runs (tests).
  bool repeatingRegistration() const;

  // A copy of the cached registration data.
  reg::Data GetRegistration() const;

  // reg.yml as bytes; empty when there is none.
  Result<std::string> loadRawRegData() const;
  // reg.yml decoded; the empty record when there is none.
  Result<reg::Data> loadRegData() const;
  // Writes a clone of data at the current version and caches it once written. The caller holds the lock.
  Result<void> storeRegData(const reg::Data& data);
  // loadRegData with the older layout migrated (and stored unless the storage is read-only), under the lock.
  Result<reg::Data> loadAndMigrateRegistration();

  // The version in installer.version, none when the file is missing or malformed.
  std::optional<kit::Version> installerVersion() const;
  // The management server's "release.build" text ("1.12.0.1624") as a version, none when malformed.
  std::optional<kit::Version> agentVersionFromString(std::string_view text) const;

 private:
  Result<void> deleteRegistration(const platform::Context& ctx, const std::shared_ptr<log::Logger>& logger,
                                  std::string_view authorization, bool force, bool localOnly,
                                  bool fromBrimwald);
  Result<void> processRegistration(const platform::Context& ctx, const std::vector<Unit>& externalUnits,
                                   bool updateRoles, bool fromBrimwald, const reg::Data& data);
  Result<void> processUnregistration(const platform::Context& ctx, const std::shared_ptr<log::Logger>& logger,
                                     bool fromBrimwald);
  DeleteRegistrationFunc onDeleteRegistration(bool fromBrimwald);
  void repeatRegistration();
  // Under the lock: a fresh registration context with the pull loop under it; the old cancel function.
  platform::CancelFunc newRegistrationContext();
  void startPullLoop(const platform::Context& regCtx);
  void pullLoop(platform::Context regCtx, std::shared_ptr<struct pullChannel> channel);
  Result<void> pull(const platform::Context& ctx, bool force, bool quiet);
  Result<std::vector<api::v2::AgentUnitConfigurationOut>> doLoadUnitConfigurations(
      const platform::Context& ctx, const std::string& path);
  void spawn(std::function<void()> task);

  std::shared_ptr<comm::Forwarder> services_;
  std::shared_ptr<Notifier> reporter_;
  std::shared_ptr<idp::IDP> idp_;
  std::shared_ptr<storage::Storage> storage_;
  std::shared_ptr<log::Logger> logger_;
  std::shared_ptr<Units> units_;
  ManagerOptions options_;
  mutable std::mutex mu_;
  reg::Data regData_;
  std::optional<platform::Context> regCtx_;
  platform::CancelFunc regCnc_;
  std::shared_ptr<struct pullChannel> pullChan_;
  bool repeatingRegistrationInProgress_ = false;
  std::atomic<std::uint32_t> pullInProgress_{0};
  std::atomic<std::uint32_t> registrationInProgress_{0};
  std::mutex tasksMu_;
  std::vector<std::thread> tasks_;
};

// The unit supervisor as the manager's Units.
std::shared_ptr<Units> NewUnits(std::shared_ptr<units::Manager> supervisor);

// The manager as the run command makes it: from the unit supervisor, the keys auto-update-disabled and
// pull-interval of the section etc and update-attempt-delay, update-timeout and zmq-authorization of the
// section registration (zero durations and an empty authorization take their defaults), and the transport
// of the registration protocol; wired with Wire. At start, ReloadRegistration and then PullAsync.
std::unique_ptr<Manager> NewManager(std::shared_ptr<units::Manager> supervisor,
                                    std::shared_ptr<log::Logger> logger,
                                    std::shared_ptr<storage::Storage> storage, bool autoUpdateDisabled,
                                    platform::Duration pullInterval, platform::Duration pullTimeout,
                                    platform::Duration updateAttemptDelay, platform::Duration updateTimeout,
                                    std::shared_ptr<platform::http::Transport> transport,
                                    reg::Settings protocol = {});

// The file of a unit's configuration: <name> in the unit's configuration folder (etc/<unit> under the data
// folder, where the unit reads it), the name (with "\" or "/" separators) kept inside that folder; a name
// that cleans to nothing or holds a NUL is refused.
Result<std::string> unitConfigurationPath(std::string_view unit, std::string_view name);
// The lower-case hexadecimal digest of the file by "SHA1" (also an empty name) or "SHA256" (any case);
// fails for other algorithms and unreadable files.
Result<std::string> calculateChecksum(storage::Storage& storage, const std::string& path,
                                      std::string_view algorithm);

}  // namespace ovmera::etc
