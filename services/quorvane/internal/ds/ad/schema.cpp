#include "quorvane/internal/ds/ad/schema.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>

#include "platform/fold.h"
#include "platform/format.h"
#include "quorvane/internal/ds/ldap/filter.h"
#include "quorvane/internal/ds/model/errors.h"

namespace quorvane::ds::ad {

using platform::Error;
using platform::Errorf;
using platform::Fail;
using platform::Failf;
using platform::Result;

namespace {

template <class T>
Result<T> ParseDecimal(std::string_view text) {
  T value{};
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec == std::errc::invalid_argument || ptr != end) {
    return Failf("parse %q: invalid syntax", text);
  }
  if (ec == std::errc::result_out_of_range) return Failf("parse %q: value out of range", text);
  return value;
}

}  // namespace

Result<bool> userAccountControl::checkFlag(std::uint64_t flag) const {
  auto flags = ParseDecimal<std::uint64_t>(value);
  if (!flags) return Failf("parse user account control value: %w", flags.error());
  return (*flags & flag) != 0;
}

Result<model::PasswordExpirationStatus> userAccountControl::passwordExpirationStatus() const {
  auto never = checkFlag(kFlagDontExpirePassword);
  if (!never) return Failf("get status DontExpirePassword: %w", never.error());
  if (*never) return kPasswordNeverExpires;
  auto expired = checkFlag(kFlagPasswordExpired);
  if (!expired) return Failf("get status PasswordExpired: %w", expired.error());
  return *expired ? kPasswordExpired : kPasswordExpires;
}

Result<std::int64_t> timestamp::seconds() const {
  constexpr std::size_t kSubSecondDigits = 7;
  if (value.size() <= kSubSecondDigits) return 0;
  const std::string_view whole = std::string_view(value).substr(0, value.size() - kSubSecondDigits);
  // "-" alone: less than a second before zero, which cuts to 0 like any other fraction.
  if (whole == "-") return 0;
  auto parsed = ParseDecimal<std::int64_t>(whole);
  if (!parsed) return Failf("failed to convert timestamp: %w", parsed.error());
  return *parsed;
}

bool timestamp::validate() const {
  std::string_view digits = value;
  if (digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<platform::Time> pwdExpDate(const timestamp& pwdLastSet, const timestamp& maxPwdAge) {
  constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
  const std::int64_t set = PLATFORM_TRY(pwdLastSet.seconds());
  const std::int64_t age = PLATFORM_TRY(maxPwdAge.seconds());
  // Both fit easily in 64 bits as seconds (at most about 9.2e11 each).
  const std::int64_t unix_seconds = set - age - kSecondsFrom1601To1970;
  using std::chrono::duration_cast;
  const std::int64_t lowest =
      duration_cast<std::chrono::seconds>(platform::Time::duration::min()).count() + 1;
  const std::int64_t highest =
      duration_cast<std::chrono::seconds>(platform::Time::duration::max()).count() - 1;
  return platform::Time(std::chrono::seconds(std::clamp(unix_seconds, lowest, highest)));
}

std::string SID::String() const {
  if (bytes.size() < 8 || bytes.size() % 4 != 0) return "";
  const auto byte = [this](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::string out = "S-";
  out.push_back(static_cast<char>('0' + byte(0)));
  std::uint64_t authority = 0;
  for (std::size_t i = 2; i < 8; ++i) authority = authority << 8 | byte(i);
  out += "-" + std::to_string(authority);
  const std::size_t count = byte(1);
  for (std::size_t n = 0; n < count; ++n) {
    const std::size_t at = 8 + 4 * n;
    std::uint32_t sub = 0;
    if (at + 4 <= bytes.size()) {
      sub = static_cast<std::uint32_t>(byte(at)) | static_cast<std::uint32_t>(byte(at + 1)) << 8 |
            static_cast<std::uint32_t>(byte(at + 2)) << 16 | static_cast<std::uint32_t>(byte(at + 3)) << 24;
    }
    out += "-" + std::to_string(sub);
  }
  return out;
}

namespace {

using Reader = void (*)(objectSchema&, const ldap::Attribute&);

std::string First(const ldap::Attribute& a) {
  return a.Values.empty() ? std::string() : a.Values.front();
}

const std::map<std::string, Reader, std::less<>>& Readers() {
  static const std::map<std::string, Reader, std::less<>> readers = {
      {"objectSid",
       [](objectSchema& s, const ldap::Attribute& a) {
         s.sid = a.Values.empty() ? std::string() : SID{a.Values.front()}.String();
       }},
      {"sAMAccountName", [](objectSchema& s, const ldap::Attribute& a) { s.login = First(a); }},
      {"name", [](objectSchema& s, const ldap::Attribute& a) { s.name = First(a); }},
      {"givenName", [](objectSchema& s, const ldap::Attribute& a) { s.givenName = First(a); }},
      {"sn", [](objectSchema& s, const ldap::Attribute& a) { s.sn = First(a); }},
      {"displayName", [](objectSchema& s, const ldap::Attribute& a) { s.displayName = First(a); }},
      {"distinguishedName",
       [](objectSchema& s, const ldap::Attribute& a) { s.distinguishedName = First(a); }},
      {"nCName", [](objectSchema& s, const ldap::Attribute& a) { s.ncName = First(a); }},
      {"userPrincipalName",
       [](objectSchema& s, const ldap::Attribute& a) { s.userPrincipalName = First(a); }},
      {"mail", [](objectSchema& s, const ldap::Attribute& a) { s.email = First(a); }},
      {"objectCategory", [](objectSchema& s, const ldap::Attribute& a) { s.objectCategory = First(a); }},
      {"objectClass",
       [](objectSchema& s, const ldap::Attribute& a) {
         s.objectClass = std::set<std::string>(a.Values.begin(), a.Values.end());
       }},
      {"sAMAccountType", [](objectSchema& s, const ldap::Attribute& a) { s.accountType = First(a); }},
      {"userAccountControl", [](objectSchema& s, const ldap::Attribute& a) { s.uac.value = First(a); }},
      {"maxPwdAge", [](objectSchema& s, const ldap::Attribute& a) { s.maxPwdAge.value = First(a); }},
      {"pwdLastSet", [](objectSchema& s, const ldap::Attribute& a) { s.pwdLastSet.value = First(a); }},
      {"primaryGroupID", [](objectSchema& s, const ldap::Attribute& a) { s.primaryGroupID = First(a); }},
      {"dnsRoot", [](objectSchema& s, const ldap::Attribute& a) { s.dnsRoot = First(a); }},
      {"nETBIOSName", [](objectSchema& s, const ldap::Attribute& a) { s.netBIOSName = First(a); }},
  };
  return readers;
}

// Built when the program starts, so that concurrent first searches only ever read the table.
[[maybe_unused]] const auto& readers_at_start = Readers();

}  // namespace

void readAttribute(objectSchema& schema, const ldap::Attribute& attribute) {
  const auto& readers = Readers();
  if (const auto it = readers.find(attribute.Name); it != readers.end()) it->second(schema, attribute);
}

Result<model::UserInformation> objectSchema::userInfo(std::string_view fqdn, const timestamp& policy) const {
  auto disabled = uac.checkFlag(userAccountControl::kFlagAccountDisable);
  if (!disabled) return Failf("get UAC status failed: %w", disabled.error());
  auto status = uac.passwordExpirationStatus();
  if (!status) return Failf("get password expiration status failed: %w", status.error());

  model::UserInformation u;
  u.ID = sid;
  u.FQDN = std::string(fqdn);
  u.LogonName = login;
  u.FullName = name;
  u.FirstName = givenName;
  u.LastName = sn;
  u.DisplayName = displayName;
  u.DistinguishedName = distinguishedName;
  u.Email = email;
  u.Disabled = *disabled;
  u.PasswordExpirationStatus = *status;
  if (*status == kPasswordNeverExpires) return u;

  if (!policy.validate()) {
    return Failf("password max age: %w", Errorf("incorrect timestamp value: %s", policy.value));
  }
  std::string_view age_digits = policy.value;
  if (age_digits.starts_with('-')) age_digits.remove_prefix(1);
  if (age_digits == kNeverExpiresMaxPwdAge) {
    u.PasswordExpirationStatus = kPasswordNeverExpires;
    return u;
  }
  if (!pwdLastSet.validate()) {
    return Failf("password last set: %w", Errorf("incorrect timestamp value: %s", pwdLastSet.value));
  }
  auto expiry = pwdExpDate(pwdLastSet, policy);
  if (!expiry) return Failf("get password expiration date failed: %w", expiry.error());
  u.PasswordExpiration = *expiry;
  if (*status == kPasswordExpired) u.Disabled = true;
  return u;
}

model::GroupInformation objectSchema::groupInfo(std::string_view fqdn) const {
  return model::GroupInformation{sid, std::string(fqdn), name, displayName, distinguishedName};
}

collector::collector(std::vector<std::string> names)
    : attributes(std::move(names)), expect(attributes.begin(), attributes.end()) {}

void collector::ReadEntry(const ldap::Entry& entry) {
  objectSchema schema;
  for (const auto& attribute : entry.Attributes) {
    if (expect.contains(attribute.Name)) readAttribute(schema, attribute);
  }
  schemas.push_back(std::move(schema));
}

usersSearchResult::usersSearchResult()
    : collector({"objectSid", "sAMAccountName", "name", "givenName", "sn", "displayName", "distinguishedName",
                 "mail", "userAccountControl", "pwdLastSet", "primaryGroupID"}) {}

Result<std::vector<model::UserInformation>> usersSearchResult::info(std::string_view fqdn,
                                                                    const timestamp& maxPwdAge) const {
  std::vector<model::UserInformation> out;
  out.reserve(schemas.size());
  for (const auto& schema : schemas) out.push_back(PLATFORM_TRY(schema.userInfo(fqdn, maxPwdAge)));
  return out;
}

groupsSearchResult::groupsSearchResult()
    : collector({"objectSid", "sAMAccountName", "name", "displayName", "distinguishedName"}) {}

searchResult::searchResult()
    : collector({"objectSid", "sAMAccountName", "name", "displayName", "objectCategory", "objectClass",
                 "sAMAccountType", "userPrincipalName", "mail", "dnsRoot"}) {}

std::vector<model::SearchResult> searchResult::model(std::string_view fqdn) const {
  std::vector<model::SearchResult> out;
  for (const auto& s : schemas) {
    model::SearchResult r;
    r.ID = s.sid;
    r.FQDN = std::string(fqdn);
    r.Email = s.email;
    if (s.isUser()) {
      r.Type = model::DomainObjectType::kUser;
      r.LogonName = s.login;
      r.Name = !s.displayName.empty() ? s.displayName : !s.name.empty() ? s.name : s.login;
    } else if (s.isGroup()) {
      r.Type = model::DomainObjectType::kGroup;
      r.Name = s.name;
    } else {
      continue;
    }
    out.push_back(std::move(r));
  }
  return out;
}

domainInfoResult::domainInfoResult() : collector({"maxPwdAge"}) {}

domainSearchResult::domainSearchResult() : collector({"nETBIOSName", "dnsRoot", "nCName"}) {}

model::DomainInformation domainSearchResult::Info() const {
  model::DomainInformation d;
  if (schemas.empty()) return d;
  const auto& s = schemas.front();
  d.ID = s.sid;
  d.FQDN = s.dnsRoot;
  d.DistinguishedName = s.ncName;
  d.NetBIOSName = s.netBIOSName;
  return d;
}

std::vector<std::string> vendorInfoSearchResult::Attributes() const {
  return {"vendorName", "forestFunctionality", "domainFunctionality"};
}

void vendorInfoSearchResult::ReadEntry(const ldap::Entry& entry) {
  for (const auto& a : entry.Attributes) {
    std::string* field = a.Name == "vendorName"            ? &info.VendorName
                         : a.Name == "forestFunctionality" ? &info.ForestFunctionality
                         : a.Name == "domainFunctionality" ? &info.DomainFunctionality
                                                           : nullptr;
    if (field != nullptr && field->empty()) *field = First(a);
  }
}

namespace {
constexpr std::string_view kUserAccount = "(sAMAccountType=805306368)";
constexpr std::string_view kSecurityGroup = "(groupType:1.2.840.113556.1.4.803:=2147483648)";
constexpr std::string_view kInChain = ":1.2.840.113556.1.4.1941:";

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto p : parts) out += p;
  return out;
}
}  // namespace

std::string userBySIDFilter(std::string_view sid) {
  return Join({"(&", kUserAccount, "(objectSID=", ldap::EscapeFilter(sid), "))"});
}

std::string userByLoginFilter(std::string_view login) {
  return Join({"(&", kUserAccount, "(sAMAccountName=", ldap::EscapeFilter(login), "))"});
}

std::string userByPrincipalNameFilter(std::string_view upn) {
  return Join({"(&", kUserAccount, "(userPrincipalName=", ldap::EscapeFilter(upn), "))"});
}

std::string groupBySIDFilter(std::string_view sid) {
  return Join({"(&(objectClass=group)(objectSID=", ldap::EscapeFilter(sid), "))"});
}

std::string membersFilter(std::string_view group_dn) {
  return Join(
      {"(&(|", kUserAccount, "(objectCategory=group))(memberOf=", ldap::EscapeFilter(group_dn), "))"});
}

std::string usersOfGroupFilter(std::string_view group_dn) {
  return Join({"(&", kUserAccount, "(memberOf=", ldap::EscapeFilter(group_dn), "))"});
}

std::string userGroupsFilter(int kind, bool in_chain, const objectSchema& user,
                             const std::vector<objectSchema>& others) {
  std::string out = "(&(objectCategory=group)";
  if (kind == 1) out += kSecurityGroup;
  if (kind == 2) out += Join({"(!", kSecurityGroup, ")"});
  out += "(|";
  const auto member = [&](const objectSchema& s) {
    out += "(member";
    if (in_chain) out += kInChain;
    out += "=" + ldap::EscapeFilter(s.distinguishedName) + ")";
  };
  member(user);
  for (const auto& s : others) member(s);
  out += "))";
  return out;
}

std::string domainFilter(std::string_view base_dn) {
  return Join({"(&(objectclass=Crossref)(nCName=", ldap::EscapeFilter(base_dn), "))"});
}

std::string wideSearchFilter(std::string_view query, bool exact) {
  // An exact match hands the name itself to ambiguous name resolution, without a wildcard after it.
  return Join({"(&(anr", exact ? "==" : "=", ldap::EscapeFilter(query), exact ? ")" : "*)", "(|(&",
               kUserAccount, "(!(userAccountControl:1.2.840.113556.1.4.803:=2)))", "(&(objectCategory=group)",
               kSecurityGroup, ")))"});
}

std::string partitionsDN(std::string_view base_dn) {
  return Join({"cn=Partitions,cn=Configuration,", base_dn});
}

Result<std::string> userFullNameCheck(std::string_view login, const model::DomainInformation& domain) {
  const std::size_t slash = login.find('\\');
  const std::size_t at = login.find('@');
  if (slash == std::string_view::npos && at == std::string_view::npos) return std::string(login);
  if (slash != std::string_view::npos && at != std::string_view::npos)
    return Fail(model::ErrUnexpectedUsernameFormat);
  if (slash != std::string_view::npos) {
    if (!platform::text::EqualFold(login.substr(0, slash), domain.NetBIOSName))
      return Fail(model::ErrUnexpectedUsernameFormat);
    return std::string(login.substr(slash + 1));
  }
  if (!platform::text::EqualFold(login.substr(at + 1), domain.FQDN))
    return Fail(model::ErrUnexpectedUsernameFormat);
  return std::string(login.substr(0, at));
}

}  // namespace quorvane::ds::ad
