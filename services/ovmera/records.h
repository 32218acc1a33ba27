// The records of the agent core's local API, as its handlers write them and its command line, the units and
// the native clients read them. Each record is one JSON object with its keys in the declared order; members
// are read by exact key first and, failing that, without regard to letter case, so the unit list's elements
// ("Name", "OnDemandStart", ...) read as `Unit` records too.
//
//   ovmera::Status status{.version = "1.12.0", ..., .uptime = ovmera::UptimeText(since), ...};
//   std::string body = platform::ToJsonText(status);
//   auto unit = platform::ParseJson<ovmera::Unit>(body);
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ovmera/internal/reg/reg.h"
#include "ovmera/pkg/api/api.h"
#include "platform/duration.h"
#include "platform/record.h"
#include "platform/time.h"

namespace ovmera {

using platform::Field;

// The state of the managed units as a whole: "ready", "standby" or "mixed".
struct State : api::TextValue {
  using TextValue::TextValue;
};
inline const State kStateReady{"ready"};
inline const State kStateStandby{"standby"};
inline const State kStateMixed{"mixed"};

// One unit's state: "stopped", "starting", "running", "ready" or "failed".
struct UnitState : api::TextValue {
  using TextValue::TextValue;
};

// The time since start cut to whole seconds: "26h3m4s", "3m0s", "45s".
std::string UptimeText(std::chrono::nanoseconds uptime);
// A moment as the status reply shows it: RFC 1123 in local time with a numeric zone.
std::string StartTimeText(platform::Time at);

struct Status {
  std::string version;
  std::string build;
  std::string runtime;
  std::string uptime;
  std::string startTime;
  std::string location;
  std::int64_t pid = 0;
  ovmera::State state;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("version", &Status::version), Field("build", &Status::build),
                            Field("runtime", &Status::runtime), Field("uptime", &Status::uptime),
                            Field("startTime", &Status::startTime), Field("location", &Status::location),
                            Field("pid", &Status::pid), Field("state", &Status::state));
  }
};

struct Proxy {
  std::string http;
  std::string https;
  std::string noProxy;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("http", &Proxy::http), Field("https", &Proxy::https),
                            Field("noProxy", &Proxy::noProxy));
  }
};

struct AgentEnvironment {
  std::string homeDirectory;
  std::string workingDirectory;
  std::string logDirectory;
  std::string tempDirectory;
  std::string configPath;
  std::string ipcPath;
  Proxy proxy;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    using A = AgentEnvironment;
    return platform::Fields(
        Field("homeDirectory", &A::homeDirectory), Field("workingDirectory", &A::workingDirectory),
        Field("logDirectory", &A::logDirectory), Field("tempDirectory", &A::tempDirectory),
        Field("configPath", &A::configPath), Field("ipcPath", &A::ipcPath), Field("proxy", &A::proxy));
  }
};

struct UnitEnvironment {
  std::string workingDirectory;
  std::string libraryDirectory;
  std::string logDirectory;
  std::string configDirectory;
  std::string tempDirectory;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    using U = UnitEnvironment;
    return platform::Fields(
        Field("workingDirectory", &U::workingDirectory), Field("libraryDirectory", &U::libraryDirectory),
        Field("logDirectory", &U::logDirectory), Field("configDirectory", &U::configDirectory),
        Field("tempDirectory", &U::tempDirectory));
  }
};

struct Environment {
  AgentEnvironment agent;
  std::map<std::string, UnitEnvironment> units;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("agent", &Environment::agent),
                            Field("units", &Environment::units).OmitEmpty());
  }
};

struct Healthcheck {
  platform::Duration timeout{};
  platform::Duration interval{};
  std::int64_t maxFailures = 0;
  std::string endpoint;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(
        Field("timeout", &Healthcheck::timeout), Field("interval", &Healthcheck::interval),
        Field("maxFailures", &Healthcheck::maxFailures), Field("endpoint", &Healthcheck::endpoint));
  }
};

struct Unit {
  std::string name;
  bool external = false;
  bool onDemandStart = false;
  bool disabled = false;
  UnitState state;
  bool standby = false;
  std::string location;
  std::string registration;
  std::int64_t pid = 0;
  std::optional<std::vector<std::string>> routes;  // absent: null
  Healthcheck healthcheck;
  platform::Duration uptime{};
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("name", &Unit::name), Field("external", &Unit::external),
                            Field("onDemandStart", &Unit::onDemandStart), Field("disabled", &Unit::disabled),
                            Field("state", &Unit::state), Field("standby", &Unit::standby),
                            Field("location", &Unit::location).OmitEmpty(),
                            Field("registration", &Unit::registration), Field("pid", &Unit::pid).OmitEmpty(),
                            Field("routes", &Unit::routes).KeepNull(),
                            Field("healthcheck", &Unit::healthcheck), Field("uptime", &Unit::uptime));
  }
};

struct UnitStatus {
  bool inactive = false;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("inactive", &UnitStatus::inactive).OmitEmpty());
  }
};

struct Identity {
  std::string id;
  std::string resourceId;
  std::string oauth2ClientId;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("id", &Identity::id),
                            Field("resourceId", &Identity::resourceId).OmitEmpty(),
                            Field("oauth2ClientId", &Identity::oauth2ClientId).OmitEmpty());
  }
};

struct RegistrationRequest {
  bool cloud = false;
  std::string origin;
  std::string server;
  std::string clusterId;
  std::string tenantId;
  std::string deploymentTag;
  std::string oauthClientSecret;  // sent to the management server, never stored
  bool clean = false;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    using R = RegistrationRequest;
    return platform::Fields(
        Field("cloud", &R::cloud), Field("origin", &R::origin), Field("server", &R::server),
        Field("clusterId", &R::clusterId).OmitEmpty(), Field("tenantId", &R::tenantId),
        Field("deploymentTag", &R::deploymentTag).OmitEmpty(),
        Field("oauthClientSecret", &R::oauthClientSecret).OmitEmpty(), Field("clean", &R::clean).OmitEmpty());
  }
};

struct Registration {
  bool cloud = false;
  std::string origin;
  std::string server;  // empty: not registered
  std::string clusterId;
  std::string tenantId;
  std::string tenantName;
  std::string tenantLocator;
  std::string emergencyUpdateURL;
  std::string deploymentTag;
  std::vector<std::string> units;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    using R = Registration;
    return platform::Fields(Field("cloud", &R::cloud), Field("origin", &R::origin).OmitEmpty(),
                            Field("server", &R::server), Field("clusterId", &R::clusterId).OmitEmpty(),
                            Field("tenantId", &R::tenantId), Field("tenantName", &R::tenantName).OmitEmpty(),
                            Field("tenantLocator", &R::tenantLocator).OmitEmpty(),
                            Field("emergencyUpdateURL", &R::emergencyUpdateURL),
                            Field("deploymentTag", &R::deploymentTag).OmitEmpty(),
                            Field("units", &R::units).OmitEmpty());
  }
  // The registration section of reg.yml as the local API shows it.
  static Registration From(const reg::Registration& r);
};

struct ZeroMQGateway {
  std::vector<std::string> addresses;
  std::string publicKey;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("addresses", &ZeroMQGateway::addresses).OmitEmpty(),
                            Field("publicKey", &ZeroMQGateway::publicKey).OmitEmpty());
  }
  // The gateway under "zmq_gateway" of the registration metadata; empty when there is none. Metadata whose
  // gateway has another shape is an error.
  static platform::Result<ZeroMQGateway> FromMetadata(const nlohmann::json& metadata);
};

struct Location {
  std::string url;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() { return platform::Fields(Field("url", &Location::url)); }
};

struct StandbyRequest {
  bool standby = false;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() { return platform::Fields(Field("standby", &StandbyRequest::standby)); }
};

struct LogLevelUpdateOptions {
  std::string path;
  std::string level;
  bool noPropagate = false;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("path", &LogLevelUpdateOptions::path),
                            Field("level", &LogLevelUpdateOptions::level),
                            Field("noPropagate", &LogLevelUpdateOptions::noPropagate));
  }
};

struct UnitConfiguration {
  std::string name;
  std::optional<api::Bytes> data;  // absent: null; empty content: ""
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("name", &UnitConfiguration::name),
                            Field("data", &UnitConfiguration::data).KeepNull());
  }
};

// The identity provider's wire records.
struct OAuth2Client {
  std::string client_id;
  std::string client_secret;
  static constexpr auto Fields() {
    return platform::Fields(Field("client_id", &OAuth2Client::client_id),
                            Field("client_secret", &OAuth2Client::client_secret));
  }
};

struct OAuth2Token {
  std::string token_type;
  std::int64_t expires_in = 0;
  std::string refresh_token;
  std::string access_token;
  std::string id_token;
  static constexpr auto Fields() {
    return platform::Fields(Field("token_type", &OAuth2Token::token_type),
                            Field("expires_in", &OAuth2Token::expires_in),
                            Field("refresh_token", &OAuth2Token::refresh_token).OmitEmpty(),
                            Field("access_token", &OAuth2Token::access_token),
                            Field("id_token", &OAuth2Token::id_token).OmitEmpty());
  }
};

// The discovery document; every key is written, empty lists as [].
struct IdpServerMetadata {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string jwks_uri;
  std::string registration_endpoint;
  std::vector<std::string> response_types_supported;
  std::vector<std::string> subject_types_supported;
  std::vector<std::string> id_token_signing_alg_values_supported;
  std::vector<std::string> scopes_supported;
  std::vector<std::string> token_endpoint_auth_methods_supported;
  std::vector<std::string> claims_supported;
  static constexpr auto Fields() {
    using M = IdpServerMetadata;
    return platform::Fields(
        Field("issuer", &M::issuer), Field("authorization_endpoint", &M::authorization_endpoint),
        Field("token_endpoint", &M::token_endpoint), Field("jwks_uri", &M::jwks_uri),
        Field("registration_endpoint", &M::registration_endpoint),
        Field("response_types_supported", &M::response_types_supported),
        Field("subject_types_supported", &M::subject_types_supported),
        Field("id_token_signing_alg_values_supported", &M::id_token_signing_alg_values_supported),
        Field("scopes_supported", &M::scopes_supported),
        Field("token_endpoint_auth_methods_supported", &M::token_endpoint_auth_methods_supported),
        Field("claims_supported", &M::claims_supported));
  }
};

// One JSON Web Key: "kty" always, the other members only when set (base64url texts).
struct JSONWebKey {
  std::string kty;
  std::string use;
  std::string kid;
  std::string alg;
  std::string crv;
  std::string x;
  std::string y;
  std::string d;
  std::string n;
  std::string e;
  std::string k;
  std::vector<JSONWebKey> keys;
  static constexpr auto Fields() {
    using K = JSONWebKey;
    return platform::Fields(
        Field("kty", &K::kty), Field("use", &K::use).OmitEmpty(), Field("kid", &K::kid).OmitEmpty(),
        Field("alg", &K::alg).OmitEmpty(), Field("crv", &K::crv).OmitEmpty(), Field("x", &K::x).OmitEmpty(),
        Field("y", &K::y).OmitEmpty(), Field("d", &K::d).OmitEmpty(), Field("n", &K::n).OmitEmpty(),
        Field("e", &K::e).OmitEmpty(), Field("k", &K::k).OmitEmpty(), Field("keys", &K::keys).OmitEmpty());
  }
};

struct Jwks {
  std::vector<JSONWebKey> keys;
  static constexpr auto Fields() { return platform::Fields(Field("keys", &Jwks::keys)); }
};

}  // namespace ovmera
