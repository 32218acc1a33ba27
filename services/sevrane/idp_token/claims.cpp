#include "sevrane/idp_token/claims.h"

#include <chrono>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/format.h"
#include "platform/record.h"
#include "platform/text.h"

namespace sevrane::idp_token {

using platform::Failf;
using platform::Result;

const platform::Error ErrTokenExpired = platform::Error::New("Authorization token expired");
const platform::Error ErrTokenNotValidYet = platform::Error::New("Token is not valid yet");

Result<void> Claims::Valid() const { return ValidWithTime(std::chrono::system_clock::now()); }

Result<void> Claims::ValidWithTime(platform::Time t) const {
  const std::int64_t now = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  if (ExpiresAt == 0 || ExpiresAt < now) return platform::Fail(ErrTokenExpired);
  if (NotBefore != 0 && NotBefore > now) return platform::Fail(ErrTokenNotValidYet);
  return {};
}

namespace {

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool VerifyText(const std::string& claim, std::string_view cmp, bool required) {
  if (claim.empty()) return !required;
  return ConstantTimeEqual(claim, cmp);
}

}  // namespace

bool StandardClaims::VerifyAudience(std::string_view cmp, bool required) const {
  return VerifyText(Audience, cmp, required);
}
bool StandardClaims::VerifyIssuer(std::string_view cmp, bool required) const { return VerifyText(Issuer, cmp, required); }
bool StandardClaims::VerifyExpiresAt(std::int64_t now, bool required) const {
  return ExpiresAt == 0 ? !required : now <= ExpiresAt;
}
bool StandardClaims::VerifyIssuedAt(std::int64_t now, bool required) const {
  return IssuedAt == 0 ? !required : now >= IssuedAt;
}
bool StandardClaims::VerifyNotBefore(std::int64_t now, bool required) const {
  return NotBefore == 0 ? !required : now >= NotBefore;
}

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

ordered_json PolicyJson(const AccessPolicy& p) {
  ordered_json o = ordered_json::object();
  const auto text = [&](const char* key, const std::string& v) {
    if (!v.empty()) o[key] = v;
  };
  const auto list = [&](const char* key, const std::vector<std::string>& v) {
    if (!v.empty()) o[key] = v;
  };
  text("tid", p.TenantID);
  text("rs", p.ResourceServerID);
  text("rn", p.ResourceNamespace);
  text("rp", p.ResourcePath);
  text("role", p.Role);
  list("allow", p.AllowPermissions);
  list("deny", p.DenyPermissions);
  return o;
}

// Decoders of one value; a JSON null leaves the field as it is.
Result<void> Read(const json& v, std::string& out, std::string_view key) {
  if (v.is_null()) return {};
  if (!v.is_string()) return Failf("cannot read %q: not a text", key);
  out = v.get<std::string>();
  return {};
}

template <class Int>
Result<void> Read(const json& v, Int& out, std::string_view key) {
  if (v.is_null()) return {};
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    const auto n = v.get<std::int64_t>();
    if (n >= std::numeric_limits<Int>::min() && n <= std::numeric_limits<Int>::max()) {
      out = Int(n);
      return {};
    }
  } else if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<Int>::max())) {
    out = Int(v.get<std::uint64_t>());
    return {};
  }
  return Failf("cannot read %q: not an integer of its range", key);
}

Result<void> Read(const json& v, std::vector<std::string>& out, std::string_view key) {
  if (v.is_null()) return {};
  if (!v.is_array()) return Failf("cannot read %q: not a list", key);
  out.clear();
  for (const auto& item : v) {
    std::string s;
    PLATFORM_TRY(Read(item, s, key));
    out.push_back(std::move(s));
  }
  return {};
}

// Calls field(lower-case key, value) for every member of an object.
template <class F>
Result<void> ForEachMember(const json& o, std::string_view what, F field) {
  if (!o.is_object()) return Failf("cannot read %s: not an object", what);
  for (const auto& [key, value] : o.items()) PLATFORM_TRY(field(platform::text::ToLower(key), value));
  return {};
}

Result<void> Read(const json& v, AccessPolicy& p, std::string_view) {
  return ForEachMember(v, "access policy", [&](const std::string& k, const json& value) -> Result<void> {
    if (k == "tid") return Read(value, p.TenantID, k);
    if (k == "rs") return Read(value, p.ResourceServerID, k);
    if (k == "rn") return Read(value, p.ResourceNamespace, k);
    if (k == "rp") return Read(value, p.ResourcePath, k);
    if (k == "role") return Read(value, p.Role, k);
    if (k == "allow") return Read(value, p.AllowPermissions, k);
    if (k == "deny") return Read(value, p.DenyPermissions, k);
    return {};
  });
}

Result<void> Read(const json& v, std::vector<AccessPolicy>& out, std::string_view key) {
  if (v.is_null()) return {};
  if (!v.is_array()) return Failf("cannot read %q: not a list", key);
  out.clear();
  for (const auto& item : v) {
    AccessPolicy p;
    PLATFORM_TRY(Read(item, p, key));
    out.push_back(std::move(p));
  }
  return {};
}

}  // namespace

std::string MarshalClaims(const Claims& c) {
  ordered_json o = ordered_json::object();
  const auto text = [&](const char* key, const std::string& v) {
    if (!v.empty()) o[key] = v;
  };
  const auto number = [&](const char* key, std::int64_t v) {
    if (v != 0) o[key] = v;
  };
  text("uid", c.Uid);
  text("aid", c.Aid);
  text("aud", c.Audience);
  number("exp", c.ExpiresAt);
  text("jti", c.Id);
  number("iat", c.IssuedAt);
  text("iss", c.Issuer);
  number("nbf", c.NotBefore);
  text("sub", c.Subject);
  if (!c.Scope.empty()) {
    ordered_json list = ordered_json::array();
    for (const auto& p : c.Scope) list.push_back(PolicyJson(p));
    o["scope"] = std::move(list);
  }
  o["ver"] = c.Version;
  return platform::DumpJson(o);
}

Result<Claims> UnmarshalClaims(std::string_view text) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return Failf("claims are not JSON");
  Claims c;
  PLATFORM_TRY(ForEachMember(doc, "claims", [&](const std::string& k, const json& v) -> Result<void> {
    if (k == "uid") return Read(v, c.Uid, k);
    if (k == "aid") return Read(v, c.Aid, k);
    if (k == "aud") return Read(v, c.Audience, k);
    if (k == "exp") return Read(v, c.ExpiresAt, k);
    if (k == "jti") return Read(v, c.Id, k);
    if (k == "iat") return Read(v, c.IssuedAt, k);
    if (k == "iss") return Read(v, c.Issuer, k);
    if (k == "nbf") return Read(v, c.NotBefore, k);
    if (k == "sub") return Read(v, c.Subject, k);
    if (k == "scope") return Read(v, c.Scope, k);
    if (k == "ver") return Read(v, c.Version, k);
    return {};
  }));
  return c;
}

}  // namespace sevrane::idp_token
