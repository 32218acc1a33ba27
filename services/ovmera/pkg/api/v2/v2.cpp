/*
 * Tests records against their rules and stops at the first one broken, returning it as an error;
 * the file also holds two Patch methods and the text form of a version. A containing record calls
 * Validate on the records it holds and usually puts its own label in front of their error, so a
 * message reads from the outermost record down to the broken field. Enumerations share CheckEnum,
 * several lists share CheckEach, and addresses go through ParseCIDR and IsIP. Validate changes
 * nothing and Patch checks nothing, so a patched record has to be validated again to know that it
 * still keeps the rules.
 */
#include "ovmera/pkg/api/v2/v2.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "platform/format.h"
#include "platform/http/url.h"

namespace ovmera::api::v2 {
namespace {

using platform::Failf;

// Limit for release names and unit names, counted in bytes, so a name with multi-byte characters
// reaches it with fewer than 64 letters. The limit itself is allowed: 64 bytes pass, 65 fail.
constexpr std::size_t kMaxNameLength = 64;
// Shared by the distribution type and the deployment tag, so a change here moves both limits.
constexpr std::size_t kMaxTagLength = 128;
// A unit of this name makes a registration carry a ZeroMQ public key. The comparison is exact, so
// "Brimwald" does not count.
constexpr std::string_view kBrimwald = "brimwald";

// The checks of an enumeration: no value, or one outside its set. An empty label leaves the label out.
struct EnumRule {
  std::string_view label;
  std::string_view empty;  // message for no value
  // Used as a format with the value as its one argument, so it needs exactly one placeholder.
  std::string_view other;  // message for a value outside the set, given the value
};

// N is deduced, so sets of different sizes share this code. The set is searched before the value
// is tested for emptiness; the message for no value is reached because no set lists an empty text.
// Matching is exact: "LINUX" passes as an OSFamily, while "linux" gives "invalid Operating System
// family: unsupported family 'linux'".
template <std::size_t N>
Result<void> CheckEnum(const std::string& value, const std::array<std::string_view, N>& values,
                       const EnumRule& rule) {
  if (std::find(values.begin(), values.end(), value) != values.end()) return {};
  const std::string message =
      value.empty() ? std::string(rule.empty) : platform::Sprintf(std::string(rule.other), value);
  // Without a label the message stands alone, for a caller that adds its own context.
  if (rule.label.empty()) return platform::Fail(platform::Error::New(message));
  return Failf("%s: %s", rule.label, message);
}

// inet_pton returns 1 for a well-formed address, 0 for bad text and -1 for an unsupported family,
// hence the comparison with 1 instead of a truth test. The 16 bytes are what an IPv6 address
// needs, and the 4 of an IPv4 address fit too; the content is not used.
bool IsIP(const std::string& text) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// An address with a prefix length: "192.0.2.1/24", "2001:db8::/32".
Result<void> ParseCIDR(const std::string& text) {
  const auto slash = text.find('/');
  if (slash != std::string::npos) {
    const std::string address = text.substr(0, slash);
    const std::string_view prefix = std::string_view(text).substr(slash + 1);
    unsigned char buffer[16];
    // Stays -1 when neither family accepts the address, which the final test relies on.
    int bits = -1;
    if (inet_pton(AF_INET, address.c_str(), buffer) == 1) {
      bits = 32;
    } else if (inet_pton(AF_INET6, address.c_str(), buffer) == 1) {
      bits = 128;
    }
    int length = -1;
    // Three digits are enough for 128 and keep the number well within an int. The digit test also
    // keeps out a minus sign, which from_chars would accept, so its result needs no check of its
    // own.
    const bool digits =
        !prefix.empty() && prefix.size() <= 3 &&
        std::all_of(prefix.begin(), prefix.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) std::from_chars(prefix.data(), prefix.data() + prefix.size(), length);
    if (bits > 0 && length >= 0 && length <= bits) return {};
  }
  // Every failure ends here, a missing slash included, so the message quotes the whole input and
  // not the part that was wrong.
  return Failf("invalid CIDR address: %s", text);
}

}  // namespace

// ---- Enumerations

Result<void> OSFamily::Validate() const {
  // UNKNOWN is a valid family, while an empty text is not.
  static constexpr std::array<std::string_view, 5> kValues = {"LINUX", "MACOSX", "SOLARIS", "UNKNOWN",
                                                              "WINDOWS"};
  return CheckEnum(Value, kValues,
                   {"invalid Operating System family", "no family", "unsupported family '%v'"});
}

Result<void> Architecture::Validate() const {
  // Unlike the families, this set has no UNKNOWN, so a host platform with another architecture
  // fails its own Validate.
  static constexpr std::array<std::string_view, 4> kValues = {"ARM", "ARM64", "X64", "X86"};
  return CheckEnum(Value, kValues,
                   {"invalid Operating System target hardware architecture", "no architecture",
                    "unsupported architecture '%v'"});
}

Result<void> GatewayType::Validate() const {
  static constexpr std::array<std::string_view, 2> kValues = {"APN", "ZMQ"};
  return CheckEnum(Value, kValues, {"invalid Agent Gateway type", "no type", "unsupported type '%v'"});
}

Result<void> AgentUpdateChannelType::Validate() const {
  static constexpr std::array<std::string_view, 2> kValues = {"STABLE", "CURRENT"};
  // The empty label leaves the context to the caller: through the update attributes, "BETA" is
  // reported as "update channel: unsupported 'BETA'".
  return CheckEnum(Value, kValues, {"", "not specified", "unsupported '%s'"});
}

Result<void> TarvishStatus::Validate() const {
  static constexpr std::array<std::string_view, 4> kValues = {"HEALTHY", "DEGRADED", "UPDATING",
                                                              "CONFIGURING"};
  return CheckEnum(Value, kValues, {"invalid Tarvish status", "no status", "unsupported status '%v'"});
}

Result<void> DranskComponentName::Validate() const {
  static constexpr std::array<std::string_view, 3> kValues = {"ANTIVIRUS_ENGINE", "BRAKMOOR",
                                                              "VULNERABILITY_ASSESSMENT"};
  return CheckEnum(Value, kValues,
                   {"invalid Dransk agent unit component name", "no name", "unsupported name '%v'"});
}

// ---- Software

Result<void> SoftwareVersion::Validate() const {
  constexpr std::string_view kLabel = "invalid software version";
  // Format writes the release id and the build number without looking whether they are empty, so
  // both are demanded here. The release name is the optional part and has only a length limit.
  if (ReleaseId.empty()) return Failf("%s: no release id", kLabel);
  if (BuildNumber.empty()) return Failf("%s: no build number", kLabel);
  if (ReleaseName.size() > kMaxNameLength) {
    return Failf("%s: length of '%s' release name exceeds maximum allowed length of %d symbols", kLabel,
                 ReleaseName, kMaxNameLength);
  }
  return {};
}

// Without a release name its "-" goes too: id "1.12.0" and build "1624" give "1.12.0+1624".
// Nothing is checked here, so an empty build leaves a text ending in "+".
std::string SoftwareVersion::Format() const {
  std::string text = ReleaseId;
  if (!ReleaseName.empty()) text += "-" + ReleaseName;
  return text + "+" + BuildNumber;
}

Result<void> SoftwareVersionPair::Validate() const {
  constexpr std::string_view kLabel = "invalid software version pair";
  // The installed version has to be valid in every case, the latest one only if it is present.
  if (auto r = Current.Validate(); !r)
    return Failf("%s: invalid currently installed software: %w", kLabel, r.error());
  if (Latest) {
    if (auto r = Latest->Validate(); !r)
      return Failf("%s: invalid the latest available software: %w", kLabel, r.error());
  }
  return {};
}

// Adds no label for the record itself; callers do. A registration whose core version lacks a
// release id ends up with "agent software: Agent Core version: invalid software version pair:
// invalid currently installed software: invalid software version: no release id" after the
// request's own label.
Result<void> AgentSoftwareBase::Validate() const {
  if (auto r = AgentCoreVersion.Validate(); !r) return Failf("Agent Core version: %w", r.error());
  for (const auto& unit : AgentUnits) {
    // The length comes before the version, so the name quoted in the "unit (...)" message below
    // has at most 64 bytes.
    if (unit.Name.size() > kMaxNameLength) {
      return Failf("length of '%s' unit name exceeds maximum allowed length of %d symbols", unit.Name,
                   kMaxNameLength);
    }
    if (auto r = unit.Version.Validate(); !r) return Failf("unit (%v): %w", unit.Name, r.error());
  }
  if (auto r = Metadata.Validate(); !r) return Failf("metadata: %w", r.error());
  if (DistributionType) {
    // Absent and empty differ: no distribution type passes, a present but empty one fails.
    if (DistributionType->empty()) return Failf("empty distribution type");
    if (DistributionType->size() > kMaxTagLength) {
      return Failf("length of '%s' distribution type exceeds maximum allowed length of %d symbols",
                   *DistributionType, kMaxTagLength);
    }
  }
  return {};
}

Result<void> AgentSoftwareOut::Validate() const {
  // Hands the error of the shared part on unchanged, without a prefix.
  PLATFORM_TRY(Base.Validate());
  // With no unattended update there is nothing to turn on, so the flag has to be false.
  if (!UnattendedUpdate) {
    if (UpdateAutomatically) return Failf("automatic update flag: incorrect value (%v)", UpdateAutomatically);
    return {};
  }
  // The flag appears twice, here and in the update attributes, and both must agree. The comparison
  // comes first, so a mismatch is reported even if the attributes break a rule of their own.
  if (UpdateAutomatically != UnattendedUpdate->In.Automatic) {
    return Failf("automatic update flag: incorrect value (%v)", UpdateAutomatically);
  }
  if (auto r = UnattendedUpdate->Validate(); !r) return Failf("unattended update: %w", r.error());
  return {};
}

Result<void> UnattendedAgentUpdateAttributesIn::Validate() const {
  if (auto r = UpdateChannel.Validate(); !r) return Failf("update channel: %w", r.error());
  if (MaintenanceWindow) {
    if (auto r = MaintenanceWindow->Validate(); !r) return Failf("maintenance window: %w", r.error());
  }
  return {};
}

// ---- Agent metadata

Result<void> AgentMetadata::Validate() const {
  constexpr std::string_view kLabel = "invalid agent metadata";
  // Passing true demands complete unit metadata. A partial record, meant for Patch, has to be
  // validated directly with false, as it could fail here.
  if (BackupAgentUnit) {
    if (auto r = BackupAgentUnit->Validate(true); !r) return Failf("%s: %w", kLabel, r.error());
  }
  if (TarvishUnit) {
    if (auto r = TarvishUnit->Validate(true); !r) return Failf("%s: %w", kLabel, r.error());
  }
  if (DranskAgentUnit) {
    if (auto r = DranskAgentUnit->Validate(); !r) return Failf("%s: %w", kLabel, r.error());
  }
  return {};
}

Result<void> BackupAgentUnitMetadata::Validate(bool complete) const {
  constexpr std::string_view kLabel = "invalid backup agent unit metadata";
  // Tests whether the flag is present, not what it says: a present false passes.
  if (complete && !InsideVM) return Failf("%s: no 'inside VM' flag", kLabel);
  if (TESSLORN) {
    if (auto r = TESSLORN->Validate(); !r) return Failf("%s: %w", kLabel, r.error());
  }
  return {};
}

// Values are replaced whole, never merged: a present Components list takes the place of the old
// one even if it is empty, and TESSLORN is swapped as one record. An absent field keeps the old
// value, so Patch cannot set a field back to absent.
void BackupAgentUnitMetadata::Patch(const BackupAgentUnitMetadata& other) {
  if (other.Components) Components = other.Components;
  if (other.Features) Features = other.Features;
  if (other.LockdownMode) LockdownMode = other.LockdownMode;
  if (other.ParallelBackupCount) ParallelBackupCount = other.ParallelBackupCount;
  if (other.InsideVM) InsideVM = other.InsideVM;
  if (other.VMHostType) VMHostType = other.VMHostType;
  if (other.ESXAddress) ESXAddress = other.ESXAddress;
  if (other.TESSLORN) TESSLORN = other.TESSLORN;
}

Result<void> Tesslorn::Validate() const {
  constexpr std::string_view kLabel = "invalid Tesslorn";
  if (DiskDeviceModel.empty()) return Failf("%s: no disk device model name", kLabel);
  if (DiskDeviceName.empty()) return Failf("%s: no disk device name", kLabel);
  if (DiskDeviceCapacity == 0) return Failf("%s: zero disk device size", kLabel);
  if (Size == 0) return Failf("%s: zero TESSLORN size", kLabel);
  return {};
}

Result<void> TarvishStorageTier::Validate() const {
  // Capacity is unsigned, so zero is the one value this can catch.
  if (Capacity == 0) return Failf("%s: non-positive capacity", "invalid Tarvish storage tier");
  return {};
}

Result<void> TarvishApplication::Validate() const {
  constexpr std::string_view kLabel = "invalid Tarvish application";
  if (Name.empty()) return Failf("%s: no name", kLabel);
  if (Version.empty()) return Failf("%s: no version", kLabel);
  return {};
}

Result<void> TarvishService::Validate() const {
  constexpr std::string_view kLabel = "invalid Tarvish service";
  if (Name.empty()) return Failf("%s: no name", kLabel);
  if (Status.empty()) return Failf("%s: no status", kLabel);
  return {};
}

namespace {

// Each element's own rules, reported with what ("storage tier") and its position from 0.
template <class T>
Result<void> CheckEach(std::string_view label, std::string_view what, const std::vector<T>& items) {
  // An empty list passes, as the loop does not run. If the second storage tier has no capacity,
  // the text is "invalid Tarvish unit metadata: storage tier 1: invalid Tarvish storage tier:
  // non-positive capacity".
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (auto r = items[i].Validate(); !r) return Failf("%s: %s %d: %w", label, what, i, r.error());
  }
  return {};
}

}  // namespace

// The fields follow one pattern: absence is an error only if complete is true, while a present
// value is checked in both modes. Testing for absence first also guards the dereference in the
// branch after it.
Result<void> TarvishMetadataIn::Validate(bool complete) const {
  constexpr std::string_view kLabel = "invalid Tarvish unit metadata";
  // A present but empty name gets the message of a missing one, even when complete is false.
  if ((complete && !ModelName) || (ModelName && ModelName->empty()))
    return Failf("%s: no model name", kLabel);
  if (!Status) {
    if (complete) return Failf("%s: no status", kLabel);
  } else if (auto r = Status->Validate(); !r) {
    return Failf("%s: %w", kLabel, r.error());
  }
  if (!Version) {
    if (complete) return Failf("%s: no version", kLabel);
  } else if (auto r = Version->Validate(); !r) {
    return Failf("%s: %w", kLabel, r.error());
  }
  // A present list without elements satisfies complete; only a null one does not.
  if (!Storage) {
    if (complete) return Failf("%s: no storage tiers", kLabel);
  } else {
    PLATFORM_TRY(CheckEach(kLabel, "storage tier", *Storage));
  }
  if (!Applications) {
    if (complete) return Failf("%s: no applications", kLabel);
  } else {
    PLATFORM_TRY(CheckEach(kLabel, "application", *Applications));
  }
  if (!Services) {
    if (complete) return Failf("%s: no services", kLabel);
  } else {
    PLATFORM_TRY(CheckEach(kLabel, "service", *Services));
  }
  // This asks whether a count is present; the branch below asks whether it is zero. The same holds
  // for the RAM.
  if (!CPUCoreNumber) {
    if (complete) return Failf("%s: no provisioned CPU cores", kLabel);
  } else if (*CPUCoreNumber == 0) {
    return Failf("%s: zero CPU cores provisioned", kLabel);
  }
  if (!RAM) {
    if (complete) return Failf("%s: no provisioned RAM", kLabel);
  } else if (*RAM == 0) {
    return Failf("%s: zero amount of RAM provisioned", kLabel);
  }
  return {};
}

// If other holds only a status UPDATING, the status changes and the model name, version and lists
// stay as they were. Present lists replace the old ones whole.
void TarvishMetadataIn::Patch(const TarvishMetadataIn& other) {
  if (other.ModelName) ModelName = other.ModelName;
  if (other.Status) Status = other.Status;
  if (other.Version) Version = other.Version;
  if (other.Storage) Storage = other.Storage;
  if (other.Applications) Applications = other.Applications;
  if (other.Services) Services = other.Services;
}

Result<void> DranskComponent::Validate() const {
  if (auto r = Name.Validate(); !r) return Failf("%s: %w", "invalid Dransk agent unit component", r.error());
  return {};
}

Result<void> DranskAgentMetadata::Validate() const {
  constexpr std::string_view kLabel = "invalid Dransk agent unit metadata";
  // There is no complete switch here: the list has to be present in every case, though it may be
  // empty.
  if (!Components) return Failf("%s: no components", kLabel);
  return CheckEach(kLabel, "component", *Components);
}

// ---- Host

Result<void> HostPlatform::Validate() const {
  constexpr std::string_view kLabel = "invalid host platform";
  if (Name.empty()) return Failf("%s: no Operating System name", kLabel);
  if (auto r = Family.Validate(); !r) return Failf("%s: %w", kLabel, r.error());
  if (auto r = Arch.Validate(); !r) return Failf("%s: %w", kLabel, r.error());
  return {};
}

Result<void> NetworkInterface::Validate() const {
  if (CIDRNotations.empty()) return Failf("no CIDR notations");
  // Positions in these messages count from 1, here and in AgentNetwork, whereas CheckEach counts
  // from 0.
  for (std::size_t i = 0; i < CIDRNotations.size(); ++i) {
    if (auto r = ParseCIDR(CIDRNotations[i]); !r)
      return Failf("CIDR notations: item #%v: %w", i + 1, r.error());
  }
  return {};
}

Result<void> AgentNetwork::Validate() const {
  constexpr std::string_view kLabel = "agent host network";
  if (NetworkInterfaces.empty()) return Failf("%v: no network interface descriptions", kLabel);
  for (std::size_t i = 0; i < NetworkInterfaces.size(); ++i) {
    if (auto r = NetworkInterfaces[i].Validate(); !r) {
      return Failf("%v: network interface: item #%v: %w", kLabel, i + 1, r.error());
    }
  }
  // Having no servers is allowed. An entry has to be a bare IPv4 or IPv6 address, so one with a
  // prefix length fails.
  for (std::size_t i = 0; i < DNSServerIPAddresses.size(); ++i) {
    if (!IsIP(DNSServerIPAddresses[i])) {
      return Failf("%v: DNS server IP addresses: item #%v: invalid IP address representation %v", kLabel,
                   i + 1, DNSServerIPAddresses[i]);
    }
  }
  return {};
}

// ---- Agent and registration

Result<void> AgentRegistrationRequest::Validate() const {
  constexpr std::string_view kLabel = "invalid agent registration request";
  if (AgentId.empty()) return Failf("%s: no agent id", kLabel);
  if (Hostname.empty()) return Failf("%s: no hostname", kLabel);
  if (auto r = Software.Base.Validate(); !r) return Failf("%s: agent software: %w", kLabel, r.error());
  if (InstallerVersion) {
    if (auto r = InstallerVersion->Validate(); !r)
      return Failf("%s: agent installer version: %w", kLabel, r.error());
  }
  if (auto r = Platform.Validate(); !r) return Failf("%s: %w", kLabel, r.error());
  if (DeploymentTag.size() > kMaxTagLength) {
    return Failf("%s: length of '%s' deployment tag exceeds maximum allowed length of %d symbols", kLabel,
                 DeploymentTag, kMaxTagLength);
  }
  // The unit list decides whether the key matters: one unit named brimwald makes it required, and
  // without such a unit the key is not looked at, whatever it holds.
  const auto& units = Software.Base.AgentUnits;
  if (std::any_of(units.begin(), units.end(), [](const SoftwareUnit& u) { return u.Name == kBrimwald; })) {
    if (ZmqPublicKey.empty()) return Failf("%s: no Brimwald agent unit public ZeroMQ key", kLabel);
    // Exactly two lengths are accepted, and the characters themselves are not examined.
    if (ZmqPublicKey.size() != 40 && ZmqPublicKey.size() != 41) {
      return Failf("%s: Brimwald agent unit public ZeroMQ key '%s' has unexpected length", kLabel,
                   ZmqPublicKey);
    }
  }
  if (TimeZone) {
    if (auto r = TimeZone->Validate(); !r) return Failf("%s: %w", kLabel, r.error());
  }
  return {};
}

// ---- Gateways and connections

Result<void> AgentGatewayState::Validate() const {
  constexpr std::string_view kLabel = "invalid Agent Gateway state";
  if (ID.empty()) return Failf("%s: no gateway id", kLabel);
  if (Location.empty()) return Failf("%s: no gateway location", kLabel);
  // The emptiness test above gives a missing location its own message instead of a parse error.
  // Here only success counts; the parsed URL is not kept.
  if (auto r = platform::http::ParseURL(Location); !r)
    return Failf("%s: invalid gateway location: %w", kLabel, r.error());
  if (auto r = Type.Validate(); !r) return Failf("%s: %w", kLabel, r.error());
  return {};
}

Result<void> AgentConnectionStateChangeEvent::Validate() const {
  constexpr std::string_view kLabel = "invalid connection state change event";
  if (AgentID.empty()) return Failf("%s: no agent id", kLabel);
  if (GatewayID.empty()) return Failf("%s: no Agent Gateway id", kLabel);
  return {};
}

// The errors carry no label, and the configuration records that contain this one pass them on
// unchanged.
Result<void> AgentUnitConfigurationAttributes::Validate() const {
  if (UnitName.empty()) return Failf("no agent unit name");
  if (Name.empty()) return Failf("no configuration name");
  return {};
}

}  // namespace ovmera::api::v2
