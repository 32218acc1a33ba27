/*
 * Keeps the agent's registration file and reads versions from two text forms. EnsureID loads the
 * file, lets fixupRegData repair its text when loading fails, and stores newly made IDs. Manager
 * migrates version 0 data by reading the raw text a second time for the older keys; storeRegData
 * writes the file first and then the copy in memory, which GetRegistration hands out under the
 * same mutex. The version parsers return errors, which the Manager methods turn into a warning and
 * no value.
 */
#include "ovmera/internal/etc/manager.h"

#include <cctype>
#include <vector>

#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/fs/fs.h"
#include "platform/format.h"
#include "platform/uuid.h"
#include "platform/yaml.h"

namespace ovmera::etc {
namespace {

constexpr std::string_view kRegFile = "reg.yml";
constexpr std::string_view kInstallerVersionFile = "installer.version";
// Serves both as the start of the log lines and as the outermost message of migration errors.
constexpr std::string_view kMigrating = "migrating registration";
constexpr std::string_view kLoadingInstallerVersion = "loading installer version";
constexpr std::string_view kConvertingServerVersion = "convert installer version from agent-manager";

std::string RegFile() {
  return fs::DataFile(kRegFile);
}

// The older layout's ZeroMQ keys under "registration".
struct zeroMQGatewayV0 {
  std::vector<std::string> Addresses;
  std::string PublicKey;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("addresses", &zeroMQGatewayV0::Addresses),
                            platform::Field("publickey", &zeroMQGatewayV0::PublicKey));
  }
};
struct zeroMQClientV0 {
  std::string PublicKey;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("publickey", &zeroMQClientV0::PublicKey));
  }
};
struct registrationV0 {
  // Optional, so that a section missing from the file can be told from an empty one; the migration
  // then leaves the matching metadata untouched.
  std::optional<zeroMQGatewayV0> ZeroMQGateway;
  std::optional<zeroMQClientV0> ZeroMQClient;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("zeromqgateway", &registrationV0::ZeroMQGateway),
                            platform::Field("zeromqclient", &registrationV0::ZeroMQClient));
  }
};
struct dataV0 {
  registrationV0 Registration;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("registration", &dataV0::Registration));
  }
};

// A decimal integer without sign; versions have no negative parts.
Result<std::int64_t> ParseNumber(std::string_view text) {
  std::int64_t value = 0;
  // With at most 18 digits the value stays below 10^18, which fits std::int64_t, so the sum below
  // cannot overflow. The limit counts leading zeros too: "007" gives 7, but nineteen zeros are
  // refused.
  bool digits = !text.empty() && text.size() <= 18;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (!digits) return platform::Failf("parsing %q: invalid syntax", text);
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// Gives at least one part and keeps empty ones: "a..b" gives "a", "" and "b", and an empty text
// gives one empty part. The parts are views into text and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

// Brings a build text into dot-separated parts of letters, digits and hyphens. Empty parts are
// dropped and other characters become '-': "12..a_b" gives "12.a-b". The result can be empty.
std::string cleanBuild(std::string_view build) {
  std::string clean;
  for (std::string_view part : Split(build, '.')) {
    if (part.empty()) continue;
    if (!clean.empty()) clean += '.';
    // The loop variable is unsigned because std::isalnum is undefined for negative values, which a
    // plain char can have for bytes above 127.
    for (unsigned char c : part) clean += std::isalnum(c) != 0 || c == '-' ? static_cast<char>(c) : '-';
  }
  return clean;
}

// Puts quotes around public keys that start with '!', which YAML would otherwise read as a tag.
// Returns true just when a line was changed and the file was stored, so a true result means
// loading again is worthwhile.
bool fixupRegData(storage::Storage& storage) {
  auto raw = storage.LoadRaw(RegFile());
  if (!raw) return false;
  constexpr std::string_view kKey = "publickey: ";
  std::string fixed;
  bool changed = false;
  std::string_view rest = *raw;
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    // The line keeps its line break, so lines that need no repair are copied byte for byte, and a
    // last line without a break gets none.
    std::string_view line = rest.substr(0, newline == std::string_view::npos ? rest.size() : newline + 1);
    rest.remove_prefix(line.size());
    const auto key = line.find(kKey);
    // The size check comes before the index, for a line that ends right after the key.
    if (key == std::string_view::npos || key + kKey.size() >= line.size() || line[key + kKey.size()] != '!') {
      fixed += line;
      continue;
    }
    // The line break is set aside so that the closing quote lands before it: "publickey: !ab" with
    // CRLF becomes "publickey: "!ab"" with CRLF.
    std::string_view end;
    if (line.ends_with("\r\n")) {
      end = "\r\n";
    } else if (line.ends_with("\n")) {
      end = "\n";
    }
    const std::string_view text = line.substr(0, line.size() - end.size());
    const auto value = key + kKey.size();
    fixed.append(text.substr(0, value)).append("\"").append(text.substr(value)).append("\"").append(end);
    changed = true;
  }
  if (!changed) return false;
  return storage.StoreRaw(RegFile(), fixed).has_value();
}

Result<std::string> EnsureID(storage::Storage& storage) {
  // Runs again only after a repair that changed the file. A repaired value starts with a quote and
  // not with '!', so the next repair finds nothing to change and the loop ends.
  for (;;) {
    // Declared inside the loop, so nothing from a failed load is carried into the next attempt.
    reg::Data data;
    if (auto loaded = storage.Load(RegFile(), data); !loaded) {
      if (fixupRegData(storage)) continue;
      return platform::Fail(errors::Wrap(loaded.error(), "loading agent ID", "ensuring ID"));
    }
    bool made = false;
    if (data.ID.empty()) {
      data.ID = platform::NewUUID();
      made = true;
    }
    if (data.Resource.empty()) {
      data.Resource = platform::NewUUID();
      made = true;
    }
    // Written once for both IDs, and not at all when both were there already.
    if (made) {
      if (auto stored = storage.Store(RegFile(), data); !stored) {
        return platform::Fail(errors::Wrap(stored.error(), "storing id", "ensuring ID"));
      }
    }
    return data.ID;
  }
}

Manager::Manager(std::shared_ptr<storage::Storage> storage, std::shared_ptr<log::Logger> logger)
    : storage_(std::move(storage)), logger_(std::move(logger)) {}

reg::Data Manager::GetRegistration() const {
  std::lock_guard lock(mu_);
  return regData_;
}

Result<std::string> Manager::loadRawRegData() const {
  logger_->Debugf("loading raw registration data");
  auto raw = storage_->LoadRaw(RegFile());
  if (!raw) return platform::Fail(errors::Wrap(raw.error(), "loading raw registration data"));
  return std::move(*raw);
}

Result<reg::Data> Manager::loadRegData() const {
  logger_->Debugf("loading registration data");
  reg::Data data;
  if (auto loaded = storage_->Load(RegFile(), data); !loaded) {
    return platform::Fail(errors::Wrap(loaded.error(), "loading registration data"));
  }
  return data;
}

// Takes no lock itself; loadAndMigrateRegistration calls it with mu_ held. The caller's data is
// left as it is, since the version is set on a copy.
Result<void> Manager::storeRegData(const reg::Data& data) {
  logger_->Debugf("storing registration data");
  reg::Data copy = data.Clone();
  copy.Version = reg::kDataVersion;
  if (auto stored = storage_->Store(RegFile(), copy); !stored) {
    return platform::Fail(errors::Wrap(stored.error(), "storing registration data"));
  }
  // Comes after the store, so a failed write leaves the registration in memory as it was.
  regData_ = std::move(copy);
  return {};
}

Result<reg::Data> Manager::loadAndMigrateRegistration() {
  std::lock_guard lock(mu_);
  reg::Data data = PLATFORM_TRY(loadRegData());
  // Current data is returned without rewriting the file.
  if (data.Version == reg::kDataVersion) return data;
  // Data from a newer layout is refused rather than stored back in this one.
  if (data.Version > reg::kDataVersion) {
    return platform::Failf("version of registration is too high (%v)", data.Version);
  }
  logger_->Infof("%s", kMigrating);
  logger_->Infof("%s from version 0 to 1", kMigrating);
  auto raw = loadRawRegData();
  if (!raw) return platform::Fail(errors::Wrap(raw.error(), kMigrating));
  auto old = platform::FromYaml<dataV0>(*raw);
  if (!old) return platform::Fail(errors::Wrap(old.error(), "converting zmq gateway metadata", kMigrating));
  // Moves the old gateway section to {"zmq_gateway": {"addresses": [...], "public_key": "..."}}.
  // The new keys have underscores, while the old file has "publickey".
  if (const auto& gateway = old->Registration.ZeroMQGateway) {
    data.Registration.Metadata = {
        {"zmq_gateway", {{"addresses", gateway->Addresses}, {"public_key", gateway->PublicKey}}}};
  }
  if (const auto& client = old->Registration.ZeroMQClient) {
    data.Registration.ClientMetadata = {{"zmq_agent_public_key", client->PublicKey}};
  }
  // Needed for the returned data, because storeRegData sets the version on its own copy only.
  data.Version = reg::kDataVersion;
  // Read-only storage does not fail the migration: the caller still gets the migrated data, but
  // the file stays old, so the next load migrates again.
  if (storage_->ReadOnly()) {
    logger_->Warnf("%s: registration data cannot be stored: storage is read-only", kMigrating);
  } else if (auto stored = storeRegData(data); !stored) {
    return platform::Fail(errors::Wrap(stored.error(), kMigrating));
  }
  logger_->Infof("%s successfully completed", kMigrating);
  return data;
}

// Reads KEY=value lines in any order. Lines without exactly one '=' and unknown keys are skipped,
// missing keys leave the default, and a repeated key takes the last value. A malformed number
// fails the whole parse.
Result<kit::Version> ParseInstallerVersion(std::string_view content) {
  kit::Version version;
  for (std::string_view line : Split(content, '\n')) {
    // Without this, "7\r" would be refused as a number, and a build would end in '-'.
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto pieces = Split(line, '=');
    if (pieces.size() != 2) continue;
    const std::string_view key = pieces[0];
    std::int64_t* number = key == "MAJOR_VERSION"   ? &version.Major
                           : key == "MINOR_VERSION" ? &version.Minor
                           : key == "PATCH_VERSION" ? &version.Patch
                                                    : nullptr;
    if (key == "BUILD_NUMBER") {
      version.Build = cleanBuild(pieces[1]);
    } else if (number != nullptr) {
      *number = PLATFORM_TRY(ParseNumber(pieces[1]));
    }
  }
  return version;
}

Result<kit::Version> ParseServerVersion(std::string_view text) {
  const auto pieces = Split(text, '.');
  if (pieces.size() != 4) return platform::Failf("wrong version format, got %s, but should be x.y.z.k", text);
  kit::Version version;
  version.Build = cleanBuild(pieces[3]);
  version.Patch = PLATFORM_TRY(ParseNumber(pieces[2]));
  version.Minor = PLATFORM_TRY(ParseNumber(pieces[1]));
  version.Major = PLATFORM_TRY(ParseNumber(pieces[0]));
  return version;
}

std::optional<kit::Version> Manager::installerVersion() const {
  const std::string path = fs::DataFile(kInstallerVersionFile);
  logger_->Debugf("%v from file %s", kLoadingInstallerVersion, path);
  // Checked apart from the load so that a missing file gets its own warning text.
  if (!storage_->Exists(path)) {
    logger_->Warnf("%v: %v", kLoadingInstallerVersion, "file with version doesn't exist");
    return std::nullopt;
  }
  auto content = storage_->LoadRaw(path);
  if (!content) {
    logger_->Warnf("%v: %v", kLoadingInstallerVersion, content.error());
    return std::nullopt;
  }
  auto version = ParseInstallerVersion(*content);
  if (!version) {
    logger_->Warnf("%v: %v", kLoadingInstallerVersion, version.error());
    return std::nullopt;
  }
  return *version;
}

std::optional<kit::Version> Manager::agentVersionFromString(std::string_view text) const {
  logger_->Debugf("%v from string %s", kConvertingServerVersion, text);
  auto version = ParseServerVersion(text);
  if (!version) {
    logger_->Warnf("%v: %v", kConvertingServerVersion, version.error());
    return std::nullopt;
  }
  return *version;
}

}  // namespace ovmera::etc
