/*
 * Turns raw LDAP entries into the model's records and holds the FreeIPA rules for filters, logins,
 * DNs and vendor checks. A collector names the attributes it wants, and its ReadEntry passes an
 * entry to entryToSchema, which fills an objectSchema through the kSetters table. That
 * intermediate form keeps values much as the server sent them; userInfo, groupInfo and searchModel
 * interpret them later, and only userInfo can fail. An attribute therefore has to be both in the
 * collector's list and in kSetters to reach a record. The vendor collector skips this path and
 * fills its record directly.
 */
#include "quorvane/internal/ds/freeipa/detail/schema.h"

#include <chrono>
#include <functional>
#include <unordered_map>

#include "platform/fold.h"
#include "platform/format.h"
#include "platform/text.h"
#include "quorvane/internal/ds/ldap/filter.h"
#include "quorvane/internal/ds/model/errors.h"

namespace quorvane::ds::freeipa::detail {

namespace {

using Values = std::vector<std::string>;
using Setter = void (*)(objectSchema&, const Values&);

// An attribute without values reads like a missing one, as an empty string. Of several values only
// the first is kept.
std::string First(const Values& values) {
  return values.empty() ? std::string() : values.front();
}

// Keyed by the attribute name exactly as the server writes it.
const std::unordered_map<std::string_view, Setter> kSetters = {
    {"ipaUniqueID", [](objectSchema& o, const Values& v) { o.id = First(v); }},
    {"uid", [](objectSchema& o, const Values& v) { o.uid = First(v); }},
    {"displayName", [](objectSchema& o, const Values& v) { o.displayName = First(v); }},
    {"cn", [](objectSchema& o, const Values& v) { o.cn = First(v); }},
    {"givenName", [](objectSchema& o, const Values& v) { o.givenName = First(v); }},
    {"sn", [](objectSchema& o, const Values& v) { o.sn = First(v); }},
    {"krbPrincipalName", [](objectSchema& o, const Values& v) { o.krbPrincipalName = First(v); }},
    {"mail", [](objectSchema& o, const Values& v) { o.email = First(v); }},
    {"krbPasswordExpiration", [](objectSchema& o, const Values& v) { o.krbPasswordExpiration = First(v); }},
    {"objectClass",
     [](objectSchema& o, const Values& v) { o.objectClass = std::set<std::string>(v.begin(), v.end()); }},
    {"nsAccountLock", [](objectSchema& o, const Values& v) { o.nsAccountLock = First(v); }},
    {"memberOf", [](objectSchema& o, const Values& v) { o.memberOf = v; }},
    {"member", [](objectSchema& o, const Values& v) { o.members = v; }},
};

// Not an attribute with a setter: the name is carried by the entry itself. Its presence in a
// collector's list tells entryToSchema to copy it.
constexpr std::string_view kDN = "DN";

// What is left out here stays empty in the schema. Without nsAccountLock and
// krbPasswordExpiration, userInfo would report locked and expired accounts as usable.
std::vector<std::string> UsersAttributes() {
  return {"ipaUniqueID",
          "uid",
          "DN",
          "cn",
          "givenName",
          "sn",
          "displayName",
          "krbPrincipalName",
          "mail",
          "objectClass",
          "memberOf",
          "nsAccountLock",
          "krbPasswordExpiration"};
}
// The class is not requested, since the search filter already settles it and groupInfo does not
// use it.
std::vector<std::string> GroupsAttributes() {
  return {"ipaUniqueID", "DN", "cn", "displayName", "member"};
}
// Serves mixed results: objectClass tells users from groups, and member gives the raw list that a
// group's membership is read from. Lock and expiry are not requested, so these items are not fit
// for userInfo.
std::vector<std::string> ObjectsAttributes() {
  return {"ipaUniqueID",      "uid",  "DN",          "displayName", "cn",
          "krbPrincipalName", "mail", "objectClass", "member"};
}

// True for an empty string, so callers have to check the length themselves.
bool Digits(std::string_view s) {
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Expects digits only, checked beforehand. The callers pass at most four, so the int cannot
// overflow; "2031" grows as 2, 20, 203, 2031.
int Number(std::string_view s) {
  int n = 0;
  for (const char c : s) n = n * 10 + (c - '0');
  return n;
}

// The RDNs of a distinguished name, each trimmed and in ASCII lower case, from the leaf up. Escaped commas
// stay inside their RDN.
std::vector<std::string> NormalizedRDNs(std::string_view dn) {
  // For example, "uid=Ivan, CN = Users" gives "uid=ivan" and "cn=users", so two spellings of one
  // name compare equal. An empty name gives one empty RDN, not an empty list.
  std::vector<std::string> out;
  std::string current;
  const auto flush = [&] {
    std::string rdn;
    for (std::size_t i = 0; i < current.size(); ++i) {
      // Spaces around "=" are no part of the type or value.
      if (current[i] == ' ' &&
          ((i + 1 < current.size() && current[i + 1] == '=') || (!rdn.empty() && rdn.back() == '='))) {
        continue;
      }
      rdn.push_back(current[i]);
    }
    const auto begin = rdn.find_first_not_of(' ');
    const auto end = rdn.find_last_not_of(' ');
    out.push_back(begin == std::string::npos ? std::string()
                                             : platform::text::ToLower(rdn.substr(begin, end - begin + 1)));
    current.clear();
  };
  for (std::size_t i = 0; i < dn.size(); ++i) {
    // The backslash and the character after it are copied together, so an escaped comma never
    // reaches the split below. Escapes are kept as written, not decoded.
    if (dn[i] == '\\' && i + 1 < dn.size()) {
      current.push_back(dn[i]);
      current.push_back(dn[++i]);
    } else if (dn[i] == ',') {
      flush();
    } else {
      current.push_back(dn[i]);
    }
  }
  // No comma follows the last RDN, so it has to be flushed here.
  flush();
  return out;
}

}  // namespace

// Attributes that were not asked for are skipped, and so are those without a setter. Names are
// compared with their letter case. If an attribute appears twice, the later one replaces the
// earlier.
objectSchema entryToSchema(const ldap::Entry& entry, const std::set<std::string, std::less<>>& expected) {
  objectSchema o;
  if (expected.contains(kDN)) o.dn = entry.DN;
  for (const auto& attribute : entry.Attributes) {
    if (!expected.contains(attribute.Name)) continue;
    const auto setter = kSetters.find(attribute.Name);
    if (setter != kSetters.end()) setter->second(o, attribute.Values);
  }
  return o;
}

// The set is built from the member, because the parameter has been moved from by then. This needs
// attributes_ to be declared before expected_ in the class, as members are initialized in
// declaration order.
schemaSearchResult::schemaSearchResult(std::vector<std::string> attributes)
    : attributes_(std::move(attributes)), expected_(attributes_.begin(), attributes_.end()) {}

void schemaSearchResult::ReadEntry(const ldap::Entry& entry) {
  items_.push_back(entryToSchema(entry, expected_));
}

usersSearchResult::usersSearchResult() : schemaSearchResult(UsersAttributes()) {}
groupsSearchResult::groupsSearchResult() : schemaSearchResult(GroupsAttributes()) {}
searchResult::searchResult() : schemaSearchResult(ObjectsAttributes()) {}

// Stops at the first user that cannot be converted and returns that error instead of a partial
// list.
platform::Result<std::vector<model::UserInformation>> usersSearchResult::info(std::string_view fqdn) const {
  std::vector<model::UserInformation> out;
  out.reserve(items().size());
  for (const auto& item : items()) out.push_back(PLATFORM_TRY(item.userInfo(fqdn)));
  return out;
}

std::vector<model::GroupInformation> groupsSearchResult::info(std::string_view fqdn) const {
  std::vector<model::GroupInformation> out;
  out.reserve(items().size());
  for (const auto& item : items()) out.push_back(item.groupInfo(fqdn));
  return out;
}

// Keeps the order in which the entries were read. No item can fail, as searchModel parses nothing.
std::vector<model::SearchResult> searchResult::model(std::string_view fqdn) const {
  std::vector<model::SearchResult> out;
  out.reserve(items().size());
  for (const auto& item : items()) out.push_back(item.searchModel(fqdn));
  return out;
}

// The two functionality levels are root attributes of Active Directory. They are requested so that
// checkVendor can turn away a server that reports them.
std::vector<std::string> vendorInfoSearchResult::Attributes() const {
  return {"vendorName", "forestFunctionality", "domainFunctionality"};
}

void vendorInfoSearchResult::ReadEntry(const ldap::Entry& entry) {
  for (const auto& attribute : entry.Attributes) {
    if (attribute.Values.empty()) continue;
    std::string* field = nullptr;
    if (attribute.Name == "vendorName") field = &info_.VendorName;
    if (attribute.Name == "forestFunctionality") field = &info_.ForestFunctionality;
    if (attribute.Name == "domainFunctionality") field = &info_.DomainFunctionality;
    // The first non-empty value wins, so a repeated attribute or a further entry does not
    // overwrite what is already known.
    if (field != nullptr && field->empty()) *field = attribute.Values.front();
  }
}

// Accepts a single form, in UTC and to the second: "20310228235959Z" is 28 February 2031,
// 23:59:59. Fractions and numeric offsets are refused.
platform::Result<platform::Time> parseGeneralizedTime(std::string_view value) {
  using namespace std::chrono;
  const auto bad = [&] {
    return platform::Failf("parsing time %q as a generalized time YYYYMMDDHHMMSSZ", value);
  };
  // The length is tested first, so back() and the fixed substr positions below are always within
  // the value.
  if (value.size() != 15 || value.back() != 'Z' || !Digits(value.substr(0, 14))) return bad();
  const year_month_day date{year(Number(value.substr(0, 4))),
                            month(static_cast<unsigned>(Number(value.substr(4, 2)))),
                            day(static_cast<unsigned>(Number(value.substr(6, 2))))};
  const int h = Number(value.substr(8, 2));
  const int m = Number(value.substr(10, 2));
  const int s = Number(value.substr(12, 2));
  // Digits alone do not make a date: "20310230000000Z" passes the check above and fails here, as
  // February has no 30th. The day must be known to be valid before it is converted to a time
  // point.
  if (!date.ok() || h > 23 || m > 59 || s > 59) return bad();
  return platform::Time(sys_days(date) + hours(h) + minutes(m) + seconds(s));
}

// An empty value means the attribute was absent, and so not locked. Any spelling outside the two
// lists is an error, so an unclear lock is never taken for an open account.
platform::Result<bool> parseAccountLock(std::string_view value) {
  if (value.empty()) return false;
  for (std::string_view form : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (value == form) return true;
  }
  for (std::string_view form : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (value == form) return false;
  }
  return platform::Failf("parsing %q: invalid syntax", value);
}

platform::Result<model::UserInformation> objectSchema::userInfo(std::string_view fqdn) const {
  model::UserInformation u;
  u.PasswordExpirationStatus = 1;  // not expired, or no expiry known
  if (!krbPasswordExpiration.empty()) {
    auto expiry = parseGeneralizedTime(krbPasswordExpiration);
    if (!expiry) return platform::Failf("parse search result: %w", expiry.error());
    u.PasswordExpiration = *expiry;
    // Judged against the clock at the moment of conversion, so the same entry can give a different
    // status later. An expiry equal to the current time does not yet count as expired.
    if (std::chrono::system_clock::now() > *expiry) u.PasswordExpirationStatus = 3;
  }
  const bool locked = PLATFORM_TRY(parseAccountLock(nsAccountLock));
  u.ID = id;
  u.FQDN = std::string(fqdn);
  u.LogonName = uid;
  u.FullName = cn;
  u.FirstName = givenName;
  u.LastName = sn;
  // Entries without a display name fall back to cn.
  u.DisplayName = displayName.empty() ? cn : displayName;
  u.DistinguishedName = dn;
  u.Email = email;
  // Either reason is enough: nsAccountLock "TRUE" with no expiry gives status 1 and still
  // Disabled.
  u.Disabled = locked || u.PasswordExpirationStatus == 3;
  return u;
}

// Nothing is parsed here, so it cannot fail. DisplayName stays empty when the entry has none,
// without the fallback to cn that users get.
model::GroupInformation objectSchema::groupInfo(std::string_view fqdn) const {
  return model::GroupInformation{
      .ID = id, .FQDN = std::string(fqdn), .Name = cn, .DisplayName = displayName, .DistinguishedName = dn};
}

// An entry that is neither user nor group comes back with only its identifier and domain filled
// in. The user block has to stay after the group block, because it overwrites the name and type
// set there.
model::SearchResult objectSchema::searchModel(std::string_view fqdn) const {
  model::SearchResult r;
  r.ID = id;
  r.FQDN = std::string(fqdn);
  if (isGroup()) {
    r.Name = cn;
    r.Email = email;
    r.Type = model::DomainObjectType::kGroup;
  }
  // An entry of both classes is a user.
  if (isUser()) {
    r.Name = displayName;
    r.LogonName = uid;
    r.Email = email;
    r.Type = model::DomainObjectType::kUser;
  }
  return r;
}

std::string filterWideSearch(std::string_view query, bool exact_match) {
  // Escaping comes before the star is added, so a * typed by the user is matched literally and
  // only the added one is a wildcard. For "iv" this gives iv*, a prefix match, or plain iv when
  // exact.
  const std::string v = ldap::EscapeFilter(query) + (exact_match ? "" : "*");
  std::string names;
  for (std::string_view attribute : {"displayName", "givenName", "cn", "uid", "sn"}) {
    names += "(" + std::string(attribute) + "=" + v + ")";
  }
  // An entry must match one of the names and also be either a person not marked as locked or a
  // user group. The lock condition applies to persons only.
  return "(&(|" + names + ")(|(&(objectClass=person)(!(nsaccountlock=TRUE)))(objectClass=ipausergroup)))";
}

platform::Result<std::string> userFullNameCheck(std::string_view login, std::string_view fqdn) {
  const auto at = login.find('@');
  if (at == std::string_view::npos) return std::string(login);
  if (!platform::text::EqualFold(login.substr(at + 1), fqdn)) {
    return platform::Failf("search user %q failed: %w", login, model::ErrUserNotFound);
  }
  return std::string(login.substr(0, at));
}

// Builds the RDNs of cn=provisioning under the base and compares them with the tail of the entry's
// name. For base dc=example,dc=org the last three RDNs count: cn=provisioning,dc=example,dc=org
// means staged or preserved, cn=accounts,dc=example,dc=org means live.
bool isActiveEntry(std::string_view dn, std::string_view base_dn) {
  const auto entry = NormalizedRDNs(dn);
  auto container = NormalizedRDNs(base_dn);
  container.insert(container.begin(), "cn=provisioning");
  // A name no longer than the container cannot lie below it. Without this check the iterator
  // arithmetic below could step before the start of the vector.
  if (entry.size() <= container.size()) return true;
  return !std::equal(container.begin(), container.end(),
                     entry.end() - static_cast<std::ptrdiff_t>(container.size()));
}

platform::Result<void> checkVendor(const model::VendorInfo& info) {
  // The vendor name must match exactly, and both functionality levels must be absent; an empty
  // vendor name is refused as well.
  if (info.VendorName != "389 Project" || !info.ForestFunctionality.empty() ||
      !info.DomainFunctionality.empty()) {
    return platform::Fail(platform::Error::New("FreeIPA: invalid vendor type"));
  }
  return {};
}

}  // namespace quorvane::ds::freeipa::detail
