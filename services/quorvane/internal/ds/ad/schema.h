// How the Active Directory connector reads directory entries: the record of one entry (objectSchema) filled
// by a table of attribute readers, the collectors that searches hand their entries to, the text forms of
// security identifiers, account-control flags and 100-nanosecond timestamps, and the filters the connector
// sends. Everything here is pure; the connector's operations (connector.h) put it on the wire.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/time.h"
#include "quorvane/internal/ds/ldap/client.h"
#include "quorvane/internal/ds/model/records.h"

namespace quorvane::ds::ad {

// The password-expiry states this connector sets.
inline constexpr model::PasswordExpirationStatus kPasswordExpires = 1;  // at PasswordExpiration
inline constexpr model::PasswordExpirationStatus kPasswordNeverExpires = 2;
inline constexpr model::PasswordExpirationStatus kPasswordExpired = 3;

// sAMAccountType of a normal user account.
inline constexpr std::string_view kUserAccountType = "805306368";

// The decimal text of an account's userAccountControl flags.
struct userAccountControl {
  static constexpr std::uint64_t kFlagAccountDisable = 0x2;
  static constexpr std::uint64_t kFlagDontExpirePassword = 0x10000;
  static constexpr std::uint64_t kFlagPasswordExpired = 0x800000;

  std::string value;

  // Whether flag is set; fails with "parse user account control value: %w" when value is not an unsigned
  // decimal number.
  platform::Result<bool> checkFlag(std::uint64_t flag) const;
  // kPasswordNeverExpires, else kPasswordExpired, else kPasswordExpires.
  platform::Result<model::PasswordExpirationStatus> passwordExpirationStatus() const;
};

// The decimal text of a signed count of 100-nanosecond units (pwdLastSet from 1601-01-01 UTC; maxPwdAge as a
// negative span).
struct timestamp {
  std::string value;

  // Whole seconds, the sub-second digits cut off towards zero; "failed to convert timestamp: %w".
  platform::Result<std::int64_t> seconds() const;
  // An optional "-" and ASCII digits only.
  bool validate() const;
};

// The maxPwdAge digits (after a leading "-") that mean: passwords never expire.
inline constexpr std::string_view kNeverExpiresMaxPwdAge = "9223372036854775808";

// When a password set at pwdLastSet expires under the policy maxPwdAge. A date before the earliest time the
// record can hold (pwdLastSet 0, "must change at next logon", gives one in 1601) is given as that earliest
// time, which lies in the past all the same.
platform::Result<platform::Time> pwdExpDate(const timestamp& pwdLastSet, const timestamp& maxPwdAge);

// The bytes of an objectSid value.
struct SID {
  std::string_view bytes;
  // "S-1-5-21-...": revision, 48-bit authority, then the counted sub-authorities; empty for a value that is
  // too short or not a multiple of 4 bytes long.
  std::string String() const;
};

// One directory entry as the connector reads it. A field whose attribute the entry lacks stays empty.
struct objectSchema {
  std::string sid;
  std::string login;  // sAMAccountName
  std::string name;
  std::string givenName;
  std::string sn;
  std::string displayName;
  std::string distinguishedName;
  std::string ncName;
  std::string userPrincipalName;
  std::string email;
  std::string objectCategory;
  std::set<std::string> objectClass;
  std::string accountType;  // sAMAccountType
  userAccountControl uac;
  timestamp maxPwdAge;
  timestamp pwdLastSet;
  std::string primaryGroupID;
  std::string dnsRoot;
  std::string netBIOSName;

  bool isUser() const { return accountType == kUserAccountType; }
  bool isGroup() const { return objectClass.contains("group"); }

  // The user record with the domain's FQDN and password policy; failures as the account-control and
  // timestamp readers give them.
  platform::Result<model::UserInformation> userInfo(std::string_view fqdn, const timestamp& maxPwdAge) const;
  model::GroupInformation groupInfo(std::string_view fqdn) const;
};

// Applies the reader of attribute name (exact, case-sensitive) to schema; other names are ignored.
void readAttribute(objectSchema& schema, const ldap::Attribute& attribute);

// A search visitor that reads every entry into an objectSchema, with the attributes it asks for.
class collector : public ldap::SearchResult {
 public:
  explicit collector(std::vector<std::string> attributes);
  std::vector<std::string> Attributes() const override { return attributes; }
  void ReadEntry(const ldap::Entry& entry) override;

  std::vector<std::string> attributes;
  std::set<std::string> expect;
  std::vector<objectSchema> schemas;
};

// Users.
struct usersSearchResult : collector {
  usersSearchResult();
  // The user records of every entry, in arrival order; the first failure stops.
  platform::Result<std::vector<model::UserInformation>> info(std::string_view fqdn,
                                                             const timestamp& maxPwdAge) const;
};

// Groups.
struct groupsSearchResult : collector {
  groupsSearchResult();
};

// Users and groups together: group members, the wide search and the forest's domains.
struct searchResult : collector {
  searchResult();
  // Users and groups as search results, in arrival order; other entries are dropped.
  std::vector<model::SearchResult> model(std::string_view fqdn) const;
};

// The domain's password policy.
struct domainInfoResult : collector {
  domainInfoResult();
};

// The login's domain (its crossRef entry).
struct domainSearchResult : collector {
  domainSearchResult();
  // The first entry's domain.
  model::DomainInformation Info() const;
};

// The root entry's description of the server.
class vendorInfoSearchResult final : public ldap::SearchResult {
 public:
  std::vector<std::string> Attributes() const override;
  // Each field takes the first value of its attribute, once.
  void ReadEntry(const ldap::Entry& entry) override;

  model::VendorInfo info;
};

// Filters (every value escaped for the filter).
std::string userBySIDFilter(std::string_view sid);
std::string userByLoginFilter(std::string_view login);
std::string userByPrincipalNameFilter(std::string_view upn);
std::string groupBySIDFilter(std::string_view sid);
std::string membersFilter(std::string_view group_dn);
std::string usersOfGroupFilter(std::string_view group_dn);
// Groups that list user (and each of others) as a member: kind 1 security groups, 2 distribution groups,
// anything else both; in_chain follows nested groups.
std::string userGroupsFilter(int kind, bool in_chain, const objectSchema& user,
                             const std::vector<objectSchema>& others = {});
inline constexpr std::string_view kDomainPolicyFilter = "(objectClass=domain)";
std::string domainFilter(std::string_view base_dn);
// Enabled users and security groups whose names resolve ambiguously to query; without exact, names that begin
// with it.
std::string wideSearchFilter(std::string_view query, bool exact);
inline constexpr std::string_view kForestDomainsFilter = "(&(nETBIOSName=*)(dnsRoot=*))";
// Where crossRef entries live: "cn=Partitions,cn=Configuration," and the domain's base DN.
std::string partitionsDN(std::string_view base_dn);

// The short logon name in login, checked against the domain: "DOMAIN\name" (NetBIOS name, letter case
// ignored), "name@dns.root" (letter case ignored), or a bare name. ErrUnexpectedUsernameFormat otherwise.
platform::Result<std::string> userFullNameCheck(std::string_view login,
                                                const model::DomainInformation& domain);

}  // namespace quorvane::ds::ad
