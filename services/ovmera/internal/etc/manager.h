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

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ovmera/internal/kit/kit.h"
#include "ovmera/internal/log/log.h"
#include "ovmera/internal/reg/reg.h"
#include "ovmera/internal/storage/storage.h"
#include "platform/error.h"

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

class Manager {
 public:
  Manager(std::shared_ptr<storage::Storage> storage, std::shared_ptr<log::Logger> logger);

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
  std::shared_ptr<storage::Storage> storage_;
  std::shared_ptr<log::Logger> logger_;
  mutable std::mutex mu_;
  reg::Data regData_;
};

}  // namespace ovmera::etc
