// The agent core's registration records: `Data`, the contents of reg.yml (the agent and resource identifiers,
// the registration with the management server and the OAuth client it issued), the restricted fields of the
// registration request that metadata may not set, and the registration result the management server answers.
//
// reg.yml is a shared format: other programs read and change single keys of it, so every key is written
// (the two metadata objects only when they hold something) and the nesting stays as declared here.
//
//   reg::Data data = PLATFORM_TRY(platform::FromYaml<reg::Data>(text));
//   bool registered = !data.Registration.Server.empty();
//   reg::Data copy = data.Clone();   // shares nothing changeable with data
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ovmera/internal/kit/kit.h"
#include "ovmera/pkg/api/api.h"
#include "ovmera/pkg/api/v2/v2.h"
#include "platform/record.h"

namespace ovmera::reg {

using platform::Field;

// The current format version of reg.yml.
inline constexpr int kDataVersion = 1;

struct Unit {
  std::string Name;
  static constexpr auto Fields() { return platform::Fields(Field("name", &Unit::Name)); }
};

struct Registration {
  bool IsCloud = false;
  std::string Origin;
  std::string Server;  // empty: not registered
  std::string ClusterID;
  std::string TenantID;
  std::string TenantName;
  std::string TenantLocator;
  std::string DeploymentTag;
  std::string Apn;
  std::vector<Unit> Units;
  std::string EmergencyUpdateURL;
  std::string Timezone;
  std::optional<kit::Version> InstallerVersion;
  kit::RawJson Metadata;        // null when there is none
  kit::RawJson ClientMetadata;  // null when there is none
  // The secret a caller proposed for registering; sent to the management server, never written to the file.
  std::string OauthClientSecret;

  static constexpr auto Fields() {
    using R = Registration;
    return platform::Fields(
        Field("iscloud", &R::IsCloud), Field("origin", &R::Origin), Field("server", &R::Server),
        Field("clusterid", &R::ClusterID), Field("tenantid", &R::TenantID),
        Field("tenant_name", &R::TenantName), Field("tenant_locator", &R::TenantLocator),
        Field("deploymenttag", &R::DeploymentTag), Field("apn", &R::Apn), Field("units", &R::Units),
        Field("emergencyupdateurl", &R::EmergencyUpdateURL), Field("timezone", &R::Timezone),
        Field("installer_version", &R::InstallerVersion).KeepNull(),
        Field("metadata", &R::Metadata).OmitEmpty(),
        Field("client_metadata", &R::ClientMetadata).OmitEmpty());
  }
  // A copy whose units, metadata objects and installer version are its own.
  Registration Clone() const;
};

struct OauthIdp {
  std::string Addr;
  std::string Name;
  static constexpr auto Fields() {
    return platform::Fields(Field("addr", &OauthIdp::Addr), Field("name", &OauthIdp::Name));
  }
};

struct OauthClient {
  std::string ID;
  std::string Secret;
  static constexpr auto Fields() {
    return platform::Fields(Field("id", &OauthClient::ID), Field("secret", &OauthClient::Secret));
  }
};

struct Oauth {
  OauthIdp Idp;
  OauthClient Client;
  static constexpr auto Fields() {
    return platform::Fields(Field("idp", &Oauth::Idp), Field("client", &Oauth::Client));
  }
};

// The whole of reg.yml.
struct Data {
  int Version = 0;  // 0 for a file without the key
  reg::Registration Registration;
  reg::Oauth Oauth;
  std::string ID;
  std::string Resource;
  static constexpr auto Fields() {
    return platform::Fields(Field("version", &Data::Version), Field("registration", &Data::Registration),
                            Field("oauth", &Data::Oauth), Field("id", &Data::ID),
                            Field("resource", &Data::Resource));
  }
  // A copy whose registration section is cloned.
  Data Clone() const;
};

// The fields of the registration request that registration metadata may not set.
struct AgentRegistrationRequest {
  std::string AgentID;
  std::string ClusterID;
  std::string OAuthClientSecret;
  std::string Hostname;
  std::string HostID;
  api::v2::SoftwareVersionPair AgentCoreVersion;
  std::vector<api::v2::SoftwareUnit> AgentUnits;
  std::optional<api::v2::SoftwareVersion> InstallerVersion;
  std::string TenantID;
  api::v2::HostPlatform Platform;
  std::string DeploymentTag;
  bool DeliberateTenantChange = false;
  std::optional<api::TimeZone> TimeZone;
  std::vector<std::string> RedirectURIs;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    using R = AgentRegistrationRequest;
    return platform::Fields(
        PLATFORM_FIELD(R, AgentID, "id"), PLATFORM_FIELD(R, ClusterID, "cluster_id").OmitEmpty(),
        PLATFORM_FIELD(R, OAuthClientSecret, "oauth_client_secret").OmitEmpty(),
        PLATFORM_FIELD(R, Hostname, "hostname"), PLATFORM_FIELD(R, HostID, "host_id").OmitEmpty(),
        PLATFORM_FIELD(R, AgentCoreVersion, "core_version"),
        PLATFORM_FIELD(R, AgentUnits, "units").OmitEmpty(),
        PLATFORM_FIELD(R, InstallerVersion, "installer_version").KeepNull(),
        PLATFORM_FIELD(R, TenantID, "tenant_id").OmitEmpty(), PLATFORM_FIELD(R, Platform, "platform"),
        PLATFORM_FIELD(R, DeploymentTag, "deployment_tag").OmitEmpty(),
        PLATFORM_FIELD(R, DeliberateTenantChange, "deliberate_tenant_change").OmitEmpty(),
        PLATFORM_FIELD(R, TimeZone, "timezone"),
        PLATFORM_FIELD(R, RedirectURIs, "redirect_uris").OmitEmpty());
  }
};

struct ResultOAuth {
  std::string ClientId;
  std::string ClientSecret;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("client_id", &ResultOAuth::ClientId),
                            Field("client_secret", &ResultOAuth::ClientSecret));
  }
};

// The management server's answer to a registration; the members it does not hold become the registration's
// metadata.
struct AgentRegistrationResult {
  ResultOAuth OAuth;
  api::Tenant Tenant;
  std::vector<api::Service> Services;
  std::string RegistrationID;
  api::AgentGateway Gateway;
  api::Idp Idp;
  std::string EmergencyUpdateURL;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    using R = AgentRegistrationResult;
    return platform::Fields(Field("oauth", &R::OAuth), Field("tenant", &R::Tenant),
                            Field("services", &R::Services), Field("registration_id", &R::RegistrationID),
                            Field("gateway", &R::Gateway), Field("idp", &R::Idp),
                            Field("emergency_update_url", &R::EmergencyUpdateURL));
  }
};

// The ZeroMQ gateway as the registration metadata carries it.
struct ZeroMQGatewayMetadata {
  std::optional<api::v2::ZeroMQGateway> ZeroMQGateway;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("zmq_gateway", &ZeroMQGatewayMetadata::ZeroMQGateway));
  }
};

}  // namespace ovmera::reg
