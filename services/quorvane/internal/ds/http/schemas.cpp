/*
 * Turns the registration and update bodies of the REST API into the records the service takes, and
 * turns the service's answers back into JSON text. On the way in, KindOf reads the kind's code
 * word, and defaults such as an empty controller are filled in before the service sees the record.
 * On the way out, FromRegistration rebuilds the schema struct, while the JSON functions build
 * ordered_json values and hand them to platform::DumpJson. ordered_json keeps keys in insertion
 * order, so the order in which the code adds them is the order clients receive. The functions
 * share no state and can be called in any order.
 */
#include "quorvane/internal/ds/http/schemas.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "platform/time.h"

namespace quorvane::ds::http {

using nlohmann::ordered_json;

// The match is exact and case-sensitive, so "ad" finds its kind while "AD" falls through to
// kUnspecified. A kind missing from this list reads as unspecified even if model::Code has a word
// for it.
model::DS KindOf(std::string_view code) {
  for (auto kind : {model::DS::kAD, model::DS::kALDPro, model::DS::kFreeIPA, model::DS::kSamba}) {
    if (model::Code(kind) == code) return kind;
  }
  return model::DS::kUnspecified;
}

// An empty controller falls back to the domain: domain "corp.example" with controller "" is saved
// with Controller "corp.example". The schema's id and use_stored_ca are not passed on, so values
// sent for them have no effect here.
model::SaveDSRequest ToSaveDSRequest(const dsRegistrationSchema& s) {
  return model::SaveDSRequest{.FQDN = s.domain,
                              .Controller = s.controller.empty() ? s.domain : s.controller,
                              .DS = KindOf(s.directory_service),
                              .CredID = s.credentials_id,
                              .Port = s.port,
                              .UseSSL = s.use_ssl,
                              .Timeout = std::chrono::seconds(s.timeout_sec),
                              .RootCAPath = s.root_ca,
                              .InsecureSkipVerify = s.insecure_skip_verify,
                              .ServerName = s.server_name};
}

model::UpdateDSRegistrationRequest ToUpdateRequest(const dsRegistrationUpdateSchema& s, std::string id) {
  model::UpdateDSRegistrationRequest req{.ID = std::move(id),
                                         .Controller = s.controller,
                                         .CredID = s.credentials_id,
                                         .Port = s.port,
                                         .UseSSL = s.use_ssl,
                                         .RootCA = s.root_ca,
                                         .InsecureSkipVerify = s.insecure_skip_verify,
                                         .ServerName = s.server_name,
                                         .DeleteCA = s.delete_ca};
  // This tests presence, not value: a sent 0 becomes a timeout of 0 s, while an absent field
  // leaves req.Timeout as it was built. The other optionals need no such step because their type
  // does not change.
  if (s.timeout_sec) req.Timeout = std::chrono::seconds(*s.timeout_sec);
  return req;
}

// The certificate text is not given back: root_ca stays empty, and use_stored_ca reports whether
// the registration refers to a stored one. Parts of a second in the timeout are cut off by
// duration_cast.
dsRegistrationSchema FromRegistration(const model::RegisteredDS& reg) {
  return dsRegistrationSchema{.id = reg.ID,
                              .domain = reg.FQDN,
                              .controller = reg.Controller,
                              .directory_service = std::string(model::Code(reg.DS)),
                              .port = reg.Port,
                              .credentials_id = reg.CredID,
                              .use_ssl = reg.UseSSL,
                              .timeout_sec = static_cast<std::uint16_t>(
                                  std::chrono::duration_cast<std::chrono::seconds>(reg.Timeout).count()),
                              .root_ca = {},
                              .insecure_skip_verify = reg.InsecureSkipVerify,
                              .server_name = reg.ServerName,
                              .use_stored_ca = !reg.RootCACredID.empty()};
}

std::string CertificatesInfoJSON(const model::CertificatesInfo& info) {
  ordered_json certs = ordered_json::array();
  for (const auto& c : info.Certificates) {
    // A certificate without alternative names gets "san":null, not an empty array.
    ordered_json san = nullptr;
    if (!c.SAN.empty()) san = c.SAN;
    certs.push_back({{"subject_common_name", c.SubjectCommonName},
                     {"issuer_common_name", c.IssuerCommonName},
                     {"not_before", platform::FormatRFC3339Nano(c.NotBefore, platform::Zone::kUTC)},
                     {"not_after", platform::FormatRFC3339Nano(c.NotAfter, platform::Zone::kUTC)},
                     {"certificate_authority", c.CertificateAuthority},
                     {"san", san},
                     {"fingerprint", c.Fingerprint}});
  }
  return platform::DumpJson(ordered_json{{"verified", info.Verified}, {"certificates", certs}});
}

std::string SearchResultJSON(const std::vector<model::SearchResult>& results) {
  // Both lists start as arrays, so a search without hits still gives [] for each of them. Results
  // that are neither user nor group are dropped.
  ordered_json users = ordered_json::array();
  ordered_json groups = ordered_json::array();
  for (const auto& r : results) {
    if (r.Type == model::DomainObjectType::kUser) {
      users.push_back({{"id", r.ID},
                       {"logon_name", r.LogonName},
                       {"display_name", r.Name},
                       {"email", r.Email},
                       {"domain", r.FQDN}});
    } else if (r.Type == model::DomainObjectType::kGroup) {
      groups.push_back({{"id", r.ID}, {"name", r.Name}, {"email", r.Email}, {"domain", r.FQDN}});
    }
  }
  return platform::DumpJson(ordered_json{{"users", users}, {"groups", groups}});
}

std::string GroupMembersJSON(const std::vector<model::SearchResult>& members) {
  ordered_json out = ordered_json::array();
  for (const auto& m : members) {
    ordered_json member{{"type", model::Code(m.Type)}, {"name", m.Name}};
    // Added between name and email to keep the key order. An empty logon name leaves the key out,
    // whereas an empty email is still written as "".
    if (!m.LogonName.empty()) member["login"] = m.LogonName;
    member["email"] = m.Email;
    out.push_back(std::move(member));
  }
  return platform::DumpJson(out);
}

std::string LoginResponseJSON(std::string_view id, std::string_view username) {
  return platform::DumpJson(ordered_json{{"id", id}, {"username", username}});
}

}  // namespace quorvane::ds::http
