// The JSON documents of the directory REST API and their mapping to the service's records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/record.h"
#include "quorvane/internal/ds/model/records.h"

namespace quorvane::ds::http {

// Serves in both directions: ToSaveDSRequest reads it as a request body and FromRegistration fills
// it for the answer. A new member must also be listed in Fields() to take part in the JSON.
struct dsRegistrationSchema {
  std::string id;
  std::string domain;
  std::string controller;
  std::string directory_service;
  // The 16-bit type is also the range check: a body with port 70000 fails while it is decoded and
  // is answered with 400.
  std::uint16_t port = 0;
  std::string credentials_id;
  bool use_ssl = false;
  std::uint16_t timeout_sec = 0;
  std::string root_ca;
  bool insecure_skip_verify = false;
  std::string server_name;
  bool use_stored_ca = false;
  static constexpr auto Fields() {
    using S = dsRegistrationSchema;
    // The order here is the key order of the answer. Fields marked OmitEmpty vanish when empty or
    // false, so a plain registration shows no root_ca, insecure_skip_verify or server_name, while
    // use_ssl and use_stored_ca are written even when false.
    return platform::Fields(
        platform::Field("id", &S::id).OmitEmpty(), platform::Field("domain", &S::domain),
        platform::Field("controller", &S::controller),
        platform::Field("directory_service", &S::directory_service), platform::Field("port", &S::port),
        platform::Field("credentials_id", &S::credentials_id), platform::Field("use_ssl", &S::use_ssl),
        platform::Field("timeout_sec", &S::timeout_sec), platform::Field("root_ca", &S::root_ca).OmitEmpty(),
        platform::Field("insecure_skip_verify", &S::insecure_skip_verify).OmitEmpty(),
        platform::Field("server_name", &S::server_name).OmitEmpty(),
        platform::Field("use_stored_ca", &S::use_stored_ca));
  }
};

// Each member is optional so that a field left out of a PATCH can be told from one sent as zero,
// false or "". For example {"timeout_sec":0} sets the timeout to 0 s, while {} changes nothing and
// causes no update of the repository.
struct dsRegistrationUpdateSchema {
  std::optional<std::string> controller;
  std::optional<std::uint16_t> port;
  std::optional<std::string> credentials_id;
  std::optional<bool> use_ssl;
  std::optional<std::uint16_t> timeout_sec;
  std::optional<std::string> root_ca;
  std::optional<bool> insecure_skip_verify;
  std::optional<std::string> server_name;
  std::optional<bool> delete_ca;
  static constexpr auto Fields() {
    using S = dsRegistrationUpdateSchema;
    return platform::Fields(
        platform::Field("controller", &S::controller), platform::Field("port", &S::port),
        platform::Field("credentials_id", &S::credentials_id), platform::Field("use_ssl", &S::use_ssl),
        platform::Field("timeout_sec", &S::timeout_sec), platform::Field("root_ca", &S::root_ca),
        platform::Field("insecure_skip_verify", &S::insecure_skip_verify),
        platform::Field("server_name", &S::server_name), platform::Field("delete_ca", &S::delete_ca));
  }
};

// Body of the certificate query. The members have plain defaults, so a missing controller or
// server_name decodes as an empty string, and the request is then refused with 400.
struct sslHandshakeSchema {
  std::string controller;
  std::uint16_t port = 0;
  std::uint16_t timeout_sec = 0;
  bool insecure_skip_verify = false;
  std::string server_name;
  static constexpr auto Fields() {
    using S = sslHandshakeSchema;
    return platform::Fields(platform::Field("controller", &S::controller), platform::Field("port", &S::port),
                            platform::Field("timeout_sec", &S::timeout_sec),
                            platform::Field("insecure_skip_verify", &S::insecure_skip_verify),
                            platform::Field("server_name", &S::server_name));
  }
};

struct loginSchema {
  std::string username;
  std::string password;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("username", &loginSchema::username),
                            platform::Field("password", &loginSchema::password));
  }
};

struct accessPolicy {
  std::string role_id;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("role_id", &accessPolicy::role_id));
  }
};

// Names one object by id and lists the roles for it. The id has to be a JSON string; a number such
// as {"id":1} is refused with 400.
struct upsertAccessPolicy {
  std::string id;
  std::vector<accessPolicy> items;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("id", &upsertAccessPolicy::id),
                            platform::Field("items", &upsertAccessPolicy::items));
  }
};

// The kind by its code word; any other word is kind 0.
model::DS KindOf(std::string_view code);
model::SaveDSRequest ToSaveDSRequest(const dsRegistrationSchema& s);
// The id is a separate argument because the update body has no such field; it is moved into the
// record. Absent members of s stay absent there.
model::UpdateDSRegistrationRequest ToUpdateRequest(const dsRegistrationUpdateSchema& s, std::string id);
// The root CA text is left out of the result; only use_stored_ca tells that there is one.
dsRegistrationSchema FromRegistration(const model::RegisteredDS& reg);

// The compact JSON texts of the answers.
std::string CertificatesInfoJSON(const model::CertificatesInfo& info);
std::string SearchResultJSON(const std::vector<model::SearchResult>& results);
// Takes the same records as SearchResultJSON but keeps them in one list, in their given order,
// with the type written on each member.
std::string GroupMembersJSON(const std::vector<model::SearchResult>& members);
// Both views are copied into the JSON value, so they only need to stay valid during the call.
std::string LoginResponseJSON(std::string_view id, std::string_view username);

}  // namespace quorvane::ds::http
