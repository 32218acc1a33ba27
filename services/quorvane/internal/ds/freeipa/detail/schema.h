// How the FreeIPA connector reads directory entries: the record of one entry, the search collectors, the
// mappings to the directory records, and the filters and checks that need no server.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/time.h"
#include "quorvane/internal/ds/ldap/client.h"
#include "quorvane/internal/ds/model/records.h"

namespace quorvane::ds::freeipa::detail {

// One entry as read; a field whose attribute is missing stays empty.
struct objectSchema {
  std::string id;  // ipaUniqueID
  std::string uid;
  std::string dn;  // only when "DN" is among the attributes asked for
  std::string displayName;
  std::string cn;
  std::string givenName;
  std::string sn;
  std::string krbPrincipalName;
  std::string email;  // mail
  std::string krbPasswordExpiration;
  std::set<std::string> objectClass;
  std::string nsAccountLock;
  std::vector<std::string> memberOf;
  std::vector<std::string> members;  // member

  bool isUser() const { return objectClass.contains("person"); }
  bool isGroup() const { return objectClass.contains("ipausergroup"); }

  // Fails on a password expiry that is no generalized time ("parse search result: ...") and on a lock that
  // is no boolean.
  platform::Result<model::UserInformation> userInfo(std::string_view fqdn) const;
  model::GroupInformation groupInfo(std::string_view fqdn) const;
  model::SearchResult searchModel(std::string_view fqdn) const;
};

// The record of an entry: its distinguished name when "DN" is expected, and the attributes whose names are
// expected and known, compared exactly (letter case included).
objectSchema entryToSchema(const ldap::Entry& entry, const std::set<std::string, std::less<>>& expected);

// Collects the entries of one search as records, in the order the server sent them.
class schemaSearchResult : public ldap::SearchResult {
 public:
  std::vector<std::string> Attributes() const override { return attributes_; }
  void ReadEntry(const ldap::Entry& entry) override;

  bool isEmpty() const { return items_.empty(); }
  const std::vector<objectSchema>& items() const { return items_; }

 protected:
  explicit schemaSearchResult(std::vector<std::string> attributes);

 private:
  std::vector<std::string> attributes_;
  std::set<std::string, std::less<>> expected_;
  std::vector<objectSchema> items_;
};

class usersSearchResult final : public schemaSearchResult {
 public:
  usersSearchResult();
  // Every record as a user; the first mapping failure ends it.
  platform::Result<std::vector<model::UserInformation>> info(std::string_view fqdn) const;
};

class groupsSearchResult final : public schemaSearchResult {
 public:
  groupsSearchResult();
  std::vector<model::GroupInformation> info(std::string_view fqdn) const;
};

class searchResult final : public schemaSearchResult {
 public:
  searchResult();
  std::vector<model::SearchResult> model(std::string_view fqdn) const;
};

// The server's root entry: the first value of each field wins.
class vendorInfoSearchResult final : public ldap::SearchResult {
 public:
  std::vector<std::string> Attributes() const override;
  void ReadEntry(const ldap::Entry& entry) override;
  const model::VendorInfo& info() const { return info_; }

 private:
  model::VendorInfo info_;
};

// "YYYYMMDDHHMMSSZ" in UTC.
platform::Result<platform::Time> parseGeneralizedTime(std::string_view value);
// The account lock: empty is unlocked; otherwise one of the twelve boolean forms.
platform::Result<bool> parseAccountLock(std::string_view value);

// The filter of the wide search: unlocked users and user groups whose display name, given name, common
// name, login or surname is the query (exact) or begins with it.
std::string filterWideSearch(std::string_view query, bool exact_match);

// The short name of a login: "name" as it is, or "name@domain" when domain is fqdn (letter case ignored).
platform::Result<std::string> userFullNameCheck(std::string_view login, std::string_view fqdn);

// Whether an entry belongs to the live accounts: staged and preserved (deleted) users lie under
// cn=provisioning of the base and are no accounts one can sign in with.
bool isActiveEntry(std::string_view dn, std::string_view base_dn);

// A 389 Directory Server names its vendor and, unlike Active Directory, has no functionality levels.
platform::Result<void> checkVendor(const model::VendorInfo& info);

}  // namespace quorvane::ds::freeipa::detail
