// The records of the management server's agent-manager API, version 2, as the agent core writes and reads
// them: the registration request, the registered agent, agent and unit metadata, software versions, host
// platform and network, unattended updates, unit configurations, connection events and gateway states.
//
// Absent and present are kept apart where the API does: an optional value or list that is absent is null (or
// left out), a present one may be empty. Records with rules check themselves with Validate, which reports the
// first broken rule as a plain error; the two metadata records with Patch take over another's present fields.
//
//   v2::AgentRegistrationRequest request = ...;
//   if (auto ok = request.Validate(); !ok) return Fail(ok.error());   // "invalid agent registration request:
//   ..."
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovmera/pkg/api/api.h"
#include "platform/error.h"
#include "platform/record.h"

namespace ovmera::api::v2 {

using api::Bytes;
using api::RFC1123ZTime;
using api::TextValue;
using api::TimeWindow;
using api::TimeZone;
using platform::Field;
using platform::Inline;
using platform::Result;

// ---- Enumerations: texts with a closed set of values

struct OSFamily : TextValue {
  using TextValue::TextValue;
  // The inherited constructors know nothing of this set of values; only Validate compares the text
  // with it. A record can therefore hold an unsupported family until it is validated, and the same
  // goes for the enumerations below.
  Result<void> Validate() const;
};
struct Architecture : TextValue {
  using TextValue::TextValue;
  Result<void> Validate() const;
};
struct GatewayType : TextValue {
  using TextValue::TextValue;
  Result<void> Validate() const;
};
// Its errors do not name the type, unlike those of the other enumerations here, so a caller has to
// say what was being checked.
struct AgentUpdateChannelType : TextValue {
  using TextValue::TextValue;
  Result<void> Validate() const;
};
// Applies to the Tarvish unit as a whole. The status of a single TarvishService is a plain string
// and is not held to this set.
struct TarvishStatus : TextValue {
  using TextValue::TextValue;
  Result<void> Validate() const;
};
struct DranskComponentName : TextValue {
  using TextValue::TextValue;
  Result<void> Validate() const;
};

// ---- Software

struct SoftwareVersion {
  // May be empty, and Format then leaves it out; if given, it has at most 64 bytes.
  std::string ReleaseName;
  std::string ReleaseId;
  std::string BuildNumber;
  static constexpr bool kFoldKeys = true;
  // Ties each key to a member through a pointer. The strings are the names the API uses and need
  // not match the members, as "build" for BuildNumber shows: renaming a member leaves the format
  // alone, while editing a string changes it. A new member has to be listed here to become part of
  // the record's description.
  static constexpr auto Fields() {
    return platform::Fields(Field("release_name", &SoftwareVersion::ReleaseName).OmitEmpty(),
                            Field("release_id", &SoftwareVersion::ReleaseId),
                            Field("build", &SoftwareVersion::BuildNumber));
  }
  Result<void> Validate() const;
  // "1.12.0-beta+1624": the release id, "-" and the name when there is one, "+" and the build.
  std::string Format() const;
};

// Pairs the installed version with the latest one available. The two are validated separately and
// not compared, so an equal or older Latest is no error.
struct SoftwareVersionPair {
  SoftwareVersion Current;
  // Null means that no newer version is stated, which is valid; a present one has to pass the same
  // rules as Current.
  std::optional<SoftwareVersion> Latest;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    // The first entry carries two spellings, "current" as its key and "Current" through Named.
    return platform::Fields(Field("current", &SoftwareVersionPair::Current).Named("Current"),
                            Field("latest", &SoftwareVersionPair::Latest));
  }
  Result<void> Validate() const;
};

// Carries a unit's own metadata as bytes, together with a format and a schema version. It has no
// Validate, and the checks of the software around it do not look inside, so whoever reads Meta has
// to be ready for unexpected content.
struct AgentUnitMetadata {
  std::int64_t SchemaVer = 0;
  std::string Format;
  Bytes Meta;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("schema_ver", &AgentUnitMetadata::SchemaVer),
                            Field("format", &AgentUnitMetadata::Format),
                            Field("meta", &AgentUnitMetadata::Meta));
  }
};

// Has no Validate of its own: AgentSoftwareBase::Validate goes through the units and checks the
// length of Name and the rules of Version. Metadata is not examined there, and neither repeated
// nor empty names are errors.
struct SoftwareUnit {
  std::string Name;
  SoftwareVersionPair Version;
  std::optional<AgentUnitMetadata> Metadata;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("name", &SoftwareUnit::Name), Field("version", &SoftwareUnit::Version),
                            Field("meta", &SoftwareUnit::Metadata));
  }
};

// ---- Agent metadata

struct TarvishStorageTier {
  // Not examined by Validate, so a tier may be unnamed or have an empty name.
  std::optional<std::string> Name;
  std::uint64_t Capacity = 0;
  // Zero is valid here, unlike for Capacity, and Validate does not relate the two.
  std::uint64_t Usage = 0;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("name", &TarvishStorageTier::Name),
                            Field("capacity", &TarvishStorageTier::Capacity),
                            Field("usage", &TarvishStorageTier::Usage));
  }
  Result<void> Validate() const;
};

// Both texts have to be filled in, but Version is free text and does not follow the rules of
// SoftwareVersion.
struct TarvishApplication {
  std::string Name;
  std::string Version;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("name", &TarvishApplication::Name),
                            Field("version", &TarvishApplication::Version));
  }
  Result<void> Validate() const;
};

struct TarvishService {
  std::string Name;
  // Free text that must not be empty; any other wording passes.
  std::string Status;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("name", &TarvishService::Name), Field("status", &TarvishService::Status));
  }
  Result<void> Validate() const;
};

// Every field is optional so that one type can serve as a full description and as a set of
// changes. Validate(true) demands all eight fields, Validate(false) checks only those present, and
// Patch carries present fields from one record into another.
struct TarvishMetadataIn {
  std::optional<std::string> ModelName;
  std::optional<TarvishStatus> Status;
  std::optional<SoftwareVersionPair> Version;
  // Null and empty lists mean different things. In a patch, null leaves the old list alone and an
  // empty one replaces it, leaving no entries; in Validate(true), null fails and empty passes.
  // This goes for the two lists below as well.
  std::optional<std::vector<TarvishStorageTier>> Storage;
  std::optional<std::vector<TarvishApplication>> Applications;
  std::optional<std::vector<TarvishService>> Services;
  // Null means not stated. A present zero is rejected in both modes of Validate, so zero cannot be
  // used to say "unknown"; the same is true of RAM.
  std::optional<std::uint32_t> CPUCoreNumber;
  std::optional<std::uint64_t> RAM;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("model_name", &TarvishMetadataIn::ModelName),
                            Field("status", &TarvishMetadataIn::Status),
                            Field("version", &TarvishMetadataIn::Version),
                            Field("storage", &TarvishMetadataIn::Storage).KeepNull(),
                            Field("applications", &TarvishMetadataIn::Applications).KeepNull(),
                            Field("services", &TarvishMetadataIn::Services).KeepNull(),
                            Field("cpu", &TarvishMetadataIn::CPUCoreNumber).KeepNull(),
                            Field("ram", &TarvishMetadataIn::RAM).KeepNull());
  }
  // complete: absent fields are errors too.
  Result<void> Validate(bool complete) const;
  // Takes over the fields present in other, except the CPU cores and the RAM.
  void Patch(const TarvishMetadataIn& other);
};

// Adds the time of the last update to the metadata. In is listed with Inline and has no key of its
// own, so a key added here must differ from those of TarvishMetadataIn.
struct TarvishMetadataOut {
  TarvishMetadataIn In;
  RFC1123ZTime UpdatedAt;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Inline(&TarvishMetadataOut::In),
                            Field("last_update_time", &TarvishMetadataOut::UpdatedAt));
  }
  // UpdatedAt takes no part in the check, not even when complete is true.
  Result<void> Validate(bool complete) const { return In.Validate(complete); }
  // Patches the inner record only. UpdatedAt keeps its old value whatever other holds, so a caller
  // that wants a new time has to set it.
  void Patch(const TarvishMetadataOut& other) { In.Patch(other.In); }
};

struct Tesslorn {
  std::string DiskDeviceModel;
  std::string DiskDeviceName;
  std::uint64_t DiskDeviceCapacity = 0;
  // Zero is accepted, unlike for DiskDeviceCapacity and Size, which Validate requires to be above
  // zero.
  std::uint64_t DiskDeviceFreeSpace = 0;
  std::uint64_t Size = 0;
  bool PasswordProtected = false;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    // Several keys are shorter than their members or named differently: DiskDeviceName is
    // "disk_name", DiskDeviceCapacity is "disk_size" and Size is "tesslorn_size".
    return platform::Fields(
        Field("disk_device_model", &Tesslorn::DiskDeviceModel), Field("disk_name", &Tesslorn::DiskDeviceName),
        Field("disk_size", &Tesslorn::DiskDeviceCapacity),
        Field("free_space", &Tesslorn::DiskDeviceFreeSpace), Field("tesslorn_size", &Tesslorn::Size),
        Field("password_protected", &Tesslorn::PasswordProtected));
  }
  Result<void> Validate() const;
};

// Serves as a full description and as a set of changes, like TarvishMetadataIn, but asks for less:
// even Validate(true) requires only InsideVM, and the other seven fields may stay null.
struct BackupAgentUnitMetadata {
  std::optional<std::vector<std::string>> Components;
  std::optional<std::vector<std::string>> Features;
  // Has three states. In a patch, false turns the mode off, true turns it on and null leaves it as
  // it was, which a plain bool could not express. InsideVM works the same way.
  std::optional<bool> LockdownMode;
  std::optional<std::uint64_t> ParallelBackupCount;
  std::optional<bool> InsideVM;
  std::optional<std::string> VMHostType;
  std::optional<std::string> ESXAddress;
  // Checked in both modes of Validate if present. A patch replaces it as a whole, so a changed
  // record has to carry all its values and not just the new ones.
  std::optional<Tesslorn> TESSLORN;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("components", &BackupAgentUnitMetadata::Components).KeepNull(),
                            Field("features", &BackupAgentUnitMetadata::Features).KeepNull(),
                            Field("lockdown_mode", &BackupAgentUnitMetadata::LockdownMode),
                            Field("parallel_backup_count", &BackupAgentUnitMetadata::ParallelBackupCount),
                            Field("inside_vm", &BackupAgentUnitMetadata::InsideVM),
                            Field("vm_host_type", &BackupAgentUnitMetadata::VMHostType),
                            Field("esx_address", &BackupAgentUnitMetadata::ESXAddress),
                            Field("tesslorn", &BackupAgentUnitMetadata::TESSLORN));
  }
  Result<void> Validate(bool complete) const;
  // Takes over every field present in other.
  void Patch(const BackupAgentUnitMetadata& other);
};

// Only the name is held to a rule. UpdateTime is not checked, and Version may be empty.
struct DranskComponent {
  DranskComponentName Name;
  RFC1123ZTime UpdateTime;
  std::string Version;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("name", &DranskComponent::Name),
                            Field("update_time", &DranskComponent::UpdateTime),
                            Field("version", &DranskComponent::Version).OmitEmpty());
  }
  Result<void> Validate() const;
};

struct DranskAgentMetadata {
  // Has to be present for Validate to pass. An empty list is the way to state that there are no
  // components.
  std::optional<std::vector<DranskComponent>> Components;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("components", &DranskAgentMetadata::Components).KeepNull());
  }
  Result<void> Validate() const;
};

// Each kind of unit has its own optional part, and a record with none of them is valid. Parts that
// are present are checked as complete descriptions, in the order backup, Tarvish, Dransk, which
// decides the error reported when more than one is broken.
struct AgentMetadata {
  std::optional<TarvishMetadataOut> TarvishUnit;
  std::optional<BackupAgentUnitMetadata> BackupAgentUnit;
  std::optional<DranskAgentMetadata> DranskAgentUnit;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("tarvish", &AgentMetadata::TarvishUnit),
                            Field("backup", &AgentMetadata::BackupAgentUnit),
                            Field("dransk", &AgentMetadata::DranskAgentUnit));
  }
  Result<void> Validate() const;
};

// ---- Agent software and updates

struct UnattendedAgentUpdateAttributesIn {
  // Has to name a supported channel even if Automatic is false.
  AgentUpdateChannelType UpdateChannel;
  // Inside an AgentSoftwareOut this must equal the UpdateAutomatically flag there, so the two have
  // to be changed together.
  bool Automatic = false;
  // Null passes; a present window is checked by its own Validate.
  std::optional<TimeWindow> MaintenanceWindow;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(
        Field("update_channel", &UnattendedAgentUpdateAttributesIn::UpdateChannel),
        Field("automatic", &UnattendedAgentUpdateAttributesIn::Automatic),
        Field("maintenance_window", &UnattendedAgentUpdateAttributesIn::MaintenanceWindow));
  }
  Result<void> Validate() const;
};

struct UnattendedAgentUpdateAttributesOut {
  UnattendedAgentUpdateAttributesIn In;
  // Not examined by Validate, and marked OmitEmpty since it may be empty.
  std::string InheritedFromTenantID;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(
        Inline(&UnattendedAgentUpdateAttributesOut::In),
        Field("inherited_from_tenant_id", &UnattendedAgentUpdateAttributesOut::InheritedFromTenantID)
            .OmitEmpty());
  }
  Result<void> Validate() const { return In.Validate(); }
};

// The part that registration and registered agent share: AgentSoftwareIn and AgentSoftwareOut both
// hold it as Base, so a new field or rule here affects both directions.
struct AgentSoftwareBase {
  SoftwareVersionPair AgentCoreVersion;
  // Null is valid, an empty text is not, and a present one has at most 128 bytes.
  std::optional<std::string> DistributionType;
  std::vector<SoftwareUnit> AgentUnits;
  // Not optional, but a value with no unit parts set passes, so an agent without such units needs
  // no special handling.
  AgentMetadata Metadata;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("core_version", &AgentSoftwareBase::AgentCoreVersion),
                            Field("distribution_type", &AgentSoftwareBase::DistributionType),
                            Field("units", &AgentSoftwareBase::AgentUnits).OmitEmpty(),
                            Field("meta", &AgentSoftwareBase::Metadata));
  }
  Result<void> Validate() const;
};

struct AgentSoftwareIn {
  AgentSoftwareBase Base;
  // Free to be either value here. Only AgentSoftwareOut ties its flag to the unattended update
  // attributes.
  bool UpdateAutomatically = false;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Inline(&AgentSoftwareIn::Base),
                            Field("auto_update", &AgentSoftwareIn::UpdateAutomatically));
  }
  Result<void> Validate() const { return Base.Validate(); }
};

// Says twice whether updates are automatic, in UpdateAutomatically and in UnattendedUpdate.
// Validate accepts true only if UnattendedUpdate is present with Automatic true; with false,
// UnattendedUpdate may be null or have Automatic false.
struct AgentSoftwareOut {
  AgentSoftwareBase Base;
  bool UpdateAutomatically = false;
  std::optional<UnattendedAgentUpdateAttributesOut> UnattendedUpdate;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Inline(&AgentSoftwareOut::Base),
                            Field("auto_update", &AgentSoftwareOut::UpdateAutomatically),
                            Field("unattended_update", &AgentSoftwareOut::UnattendedUpdate));
  }
  Result<void> Validate() const;
};

// ---- Host

struct HostPlatform {
  // Family, Arch and Name are what Validate looks at; the numbers below pass with any value.
  OSFamily Family;
  Architecture Arch;
  std::string Name;
  // Null keeps "not stated" apart from a real 0 in the five optional numbers.
  std::optional<std::uint64_t> Capabilities;
  std::optional<std::uint64_t> ProductType;
  std::optional<std::uint64_t> ServicePack;
  std::optional<std::uint64_t> StockKeepingUnit;
  std::optional<std::uint64_t> SuiteMask;
  // The version numbers are not optional, so a version that was not set cannot be told from 0.
  std::uint32_t MajorVersion = 0;
  std::uint32_t MinorVersion = 0;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(
        Field("family", &HostPlatform::Family), Field("arch", &HostPlatform::Arch),
        Field("name", &HostPlatform::Name), Field("caps", &HostPlatform::Capabilities),
        Field("product_type", &HostPlatform::ProductType), Field("service_pack", &HostPlatform::ServicePack),
        Field("sku", &HostPlatform::StockKeepingUnit), Field("suite_mask", &HostPlatform::SuiteMask),
        Field("version_major", &HostPlatform::MajorVersion),
        Field("version_minor", &HostPlatform::MinorVersion));
  }
  Result<void> Validate() const;
};

// Needs at least one entry in CIDRNotations, each an address with its prefix length. MACAddress
// may be empty and its form is not checked.
struct NetworkInterface {
  std::vector<std::string> CIDRNotations;
  std::string MACAddress;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("cidr_notations", &NetworkInterface::CIDRNotations),
                            Field("mac_address", &NetworkInterface::MACAddress).OmitEmpty());
  }
  Result<void> Validate() const;
};

// Needs at least one interface, while the DNS servers may be missing.
struct AgentNetwork {
  std::vector<NetworkInterface> NetworkInterfaces;
  // Neither required nor checked, so its text need not be an IP address as far as Validate is
  // concerned.
  std::string Gateway;
  std::vector<std::string> DNSServerIPAddresses;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(
        Field("network_interfaces", &AgentNetwork::NetworkInterfaces),
        Field("gateway", &AgentNetwork::Gateway).OmitEmpty(),
        Field("dns_server_ip_addresses", &AgentNetwork::DNSServerIPAddresses).OmitEmpty());
  }
  Result<void> Validate() const;
};

// ---- Agent and registration

struct AgentRegistrationRequest {
  std::string AgentId;
  std::string ClusterId;
  std::string OAuthClientSecret;
  std::string Hostname;
  std::string HostId;
  AgentSoftwareIn Software;
  // A single version, whereas Agent holds a pair with the installed and the latest one.
  std::optional<SoftwareVersion> InstallerVersion;
  std::string TenantId;
  HostPlatform Platform;
  // Empty passes; the limit is 128 bytes.
  std::string DeploymentTag;
  bool DeliberateTenantChange = false;
  // Required only if AgentUnits has a unit named "brimwald", and then of 40 or 41 bytes.
  std::string ZmqPublicKey;
  // The type is written with its namespace because the member has the same name: a plain TimeZone
  // would mean the type at first and the member once the class is complete, which C++ does not
  // allow.
  std::optional<api::TimeZone> TimeZone;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    using R = AgentRegistrationRequest;
    // Software is listed with Inline, and AgentSoftwareIn lists Base the same way, so neither has
    // a key here. A new key must therefore not repeat one of theirs, such as "units", "meta" or
    // "auto_update".
    return platform::Fields(Field("id", &R::AgentId), Field("cluster_id", &R::ClusterId).OmitEmpty(),
                            Field("oauth_client_secret", &R::OAuthClientSecret).OmitEmpty(),
                            Field("hostname", &R::Hostname), Field("host_id", &R::HostId).OmitEmpty(),
                            Inline(&R::Software), Field("installer_version", &R::InstallerVersion).KeepNull(),
                            Field("tenant_id", &R::TenantId).OmitEmpty(), Field("platform", &R::Platform),
                            Field("deployment_tag", &R::DeploymentTag).OmitEmpty(),
                            Field("deliberate_tenant_change", &R::DeliberateTenantChange).OmitEmpty(),
                            Field("zmq_agent_public_key", &R::ZmqPublicKey).OmitEmpty(),
                            Field("timezone", &R::TimeZone));
  }
  Result<void> Validate() const;
};

// Plain data without rules: there is no Validate, and Agent::Validate does not look at it.
struct AgentTenant {
  std::string Id;
  std::string Name;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("id", &AgentTenant::Id), Field("name", &AgentTenant::Name));
  }
};

// The registered counterpart of AgentRegistrationRequest. It holds AgentSoftwareOut where the
// request has AgentSoftwareIn, and adds the tenant's name, the connection and enabled flags and
// the registration time.
struct Agent {
  std::string AgentId;
  std::string ClusterId;
  AgentTenant Tenant;
  std::string Hostname;
  std::string HostId;
  AgentSoftwareOut Software;
  HostPlatform Platform;
  std::string Name;
  bool Online = false;
  bool Enabled = false;
  RFC1123ZTime RegisteredAt;
  // Null when no network is described, which differs from a present one without interfaces:
  // AgentNetwork::Validate rejects the latter.
  std::optional<AgentNetwork> Network;
  std::optional<std::string> Comment;
  // Always present, so unlike in the request there is no null to test for.
  SoftwareVersionPair InstallerVersion;
  api::TimeZone Timezone;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("id", &Agent::AgentId), Field("cluster_id", &Agent::ClusterId).OmitEmpty(),
                            Field("tenant", &Agent::Tenant), Field("hostname", &Agent::Hostname),
                            Field("host_id", &Agent::HostId).OmitEmpty(), Inline(&Agent::Software),
                            Field("platform", &Agent::Platform), Field("name", &Agent::Name),
                            Field("online", &Agent::Online), Field("enabled", &Agent::Enabled),
                            Field("registration_date", &Agent::RegisteredAt),
                            Field("network", &Agent::Network), Field("comment", &Agent::Comment),
                            Field("installer_version", &Agent::InstallerVersion),
                            Field("timezone", &Agent::Timezone).OmitEmpty());
  }
  // Covers the software rules alone. A caller that depends on the platform or network has to call
  // Validate on those members itself.
  Result<void> Validate() const { return Software.Validate(); }
};

// Has no Validate, so an empty address list or key has to be handled by the code that uses it.
struct ZeroMQGateway {
  std::vector<std::string> Addresses;
  std::string PublicKey;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("addresses", &ZeroMQGateway::Addresses),
                            Field("public_key", &ZeroMQGateway::PublicKey));
  }
};

// ---- Gateways and connections

struct AgentGatewayState {
  std::string ID;
  GatewayType Type;
  // Has to parse as a URL; a missing location is reported separately from a malformed one.
  std::string Location;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("id", &AgentGatewayState::ID), Field("type", &AgentGatewayState::Type),
                            Field("location", &AgentGatewayState::Location));
  }
  Result<void> Validate() const;
};

// Only the two ids are required. The time, the flag and the version are taken as they are, so an
// event left at its defaults apart from the ids passes.
struct AgentConnectionStateChangeEvent {
  std::string AgentID;
  std::string GatewayID;
  // The braces value-initialize the time, so an event that never sets it still has a defined
  // value.
  platform::Time StateChangeTime{};
  bool Connected = false;
  std::int64_t Version = 0;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    using E = AgentConnectionStateChangeEvent;
    return platform::Fields(Field("agent_id", &E::AgentID), Field("gateway_id", &E::GatewayID),
                            Field("state_change_time", &E::StateChangeTime),
                            Field("connected", &E::Connected), Field("version", &E::Version));
  }
  Result<void> Validate() const;
};

// Wraps the events in a record with one key, "items". It has no Validate, so events have to be
// validated one by one.
struct AgentConnectionStateChangeEventList {
  std::vector<AgentConnectionStateChangeEvent> Items;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("items", &AgentConnectionStateChangeEventList::Items));
  }
};

// ---- Unit configurations

struct AgentUnitConfigurationAttributes {
  // Unit and configuration name are both required. These are the only rules of the configuration
  // records: the two types built around this one forward their Validate here.
  std::string UnitName;
  std::string Name;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("unit", &AgentUnitConfigurationAttributes::UnitName),
                            Field("name", &AgentUnitConfigurationAttributes::Name));
  }
  Result<void> Validate() const;
};

// Holds a checksum and the name of its algorithm as text. Nothing here computes it or compares it
// with a payload.
struct Checksum {
  std::string Value;
  std::string Algorithm;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("value", &Checksum::Value), Field("algorithm", &Checksum::Algorithm));
  }
};

struct AgentUnitConfigurationAttributesOut {
  AgentUnitConfigurationAttributes Attributes;
  std::string TenantId;
  std::string AgentId;
  std::string Id;
  // Qualified with v2 since the member shares the type's name; unqualified, the name would change
  // its meaning within the class.
  v2::Checksum Checksum;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    using A = AgentUnitConfigurationAttributesOut;
    return platform::Fields(Inline(&A::Attributes), Field("tenant_id", &A::TenantId),
                            Field("agent_id", &A::AgentId).OmitEmpty(), Field("id", &A::Id),
                            Field("checksum", &A::Checksum));
  }
  // Covers the unit and configuration names only; the ids and the checksum are not examined.
  Result<void> Validate() const { return Attributes.Validate(); }
};

struct Payload {
  Bytes Data;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() { return platform::Fields(Field("data", &Payload::Data).OmitEmpty()); }
};

// Adds the content to the attributes. Attributes is inlined here and inlines its own Attributes in
// turn, so "unit", "name", "tenant_id" and "payload" belong to one set of keys that must stay
// distinct.
struct AgentUnitConfigurationOut {
  AgentUnitConfigurationAttributesOut Attributes;
  v2::Payload Payload;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Inline(&AgentUnitConfigurationOut::Attributes),
                            Field("payload", &AgentUnitConfigurationOut::Payload));
  }
  // Passes through both layers of attributes to the two name checks. An empty payload is therefore
  // no error.
  Result<void> Validate() const { return Attributes.Validate(); }
};

struct AgentUnitConfigurationOutList {
  std::vector<AgentUnitConfigurationOut> Items;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    // Marked OmitEmpty, which the list of connection events is not, so readers should treat
    // missing items as no configurations.
    return platform::Fields(Field("items", &AgentUnitConfigurationOutList::Items).OmitEmpty());
  }
};

}  // namespace ovmera::api::v2
