/*
 * Feeds hand-built LDAP entries to the FreeIPA schema code and checks the records, filters and
 * refusals that come out. Most mapping tests follow the path of a real search: ReadEntry collects
 * an entry in a collector, then info() or model() turns the collected records into directory
 * records. The filter, login, vendor and DN checks are plain functions and are called directly,
 * mostly from tables of cases. The last test goes through Connector instead and uses a local port
 * that refuses connections, to tell apart what is decided before and after the connection attempt.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "platform/context.h"
#include "quorvane/internal/ds/freeipa/connector.h"
#include "quorvane/internal/ds/freeipa/detail/schema.h"
#include "quorvane/internal/ds/model/errors.h"

namespace quorvane::ds::freeipa::detail {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// The extra attributes are appended behind the defaults and replace none of them, so tests pass
// names that the base entry lacks, such as displayName or nsAccountLock. The second mail value is
// there to show which of several values a single-valued field takes.
ldap::Entry UserEntry(std::vector<ldap::Attribute> extra = {}) {
  ldap::Entry e{"uid=ann,cn=users,cn=accounts,dc=ipa,dc=example",
                {{"ipaUniqueID", {"u-1"}},
                 {"uid", {"ann"}},
                 {"cn", {"Ann Lee"}},
                 {"givenName", {"Ann"}},
                 {"sn", {"Lee"}},
                 {"mail", {"ann@ipa.example", "other@ipa.example"}},
                 {"objectClass", {"top", "person", "inetorgperson"}},
                 {"memberOf", {"cn=a,dc=x", "cn=b,dc=x"}}}};
  for (auto& a : extra) e.Attributes.push_back(std::move(a));
  return e;
}

// A failed mapping is reported with EXPECT_TRUE, since the fatal ASSERT macros need a function
// that returns void. The empty record returned then keeps front() from being called on a failed
// result.
model::UserInformation ReadUser(const ldap::Entry& entry) {
  usersSearchResult users;
  users.ReadEntry(entry);
  auto info = users.info("ipa.example");
  EXPECT_TRUE(info) << info.error().Message();
  return info ? info->front() : model::UserInformation{};
}

TEST(EntryToSchema, ExpectedNamesOnlyAndExactly) {
  // The set leaves out "uid" and "description" although the entry has both, and spells
  // "ipaUniqueID" unlike the entry does. This separates an attribute that was not asked for from
  // one whose name merely differs in letter case.
  const std::set<std::string, std::less<>> expected = {"ipaUniqueID", "cn", "objectClass", "member"};
  const ldap::Entry entry{"cn=g,dc=x",
                          {{"ipauniqueid", {"lower"}},
                           {"cn", {"first", "second"}},
                           {"uid", {"not expected"}},
                           {"objectClass", {"ipausergroup", "groupofnames"}},
                           {"member", {"uid=a,dc=x", "uid=b,dc=x"}},
                           {"description", {"unknown"}}}};
  const auto o = entryToSchema(entry, expected);
  EXPECT_EQ(o.id, "");  // letter case differs
  EXPECT_EQ(o.dn, "");  // "DN" not asked for
  EXPECT_EQ(o.cn, "first");
  EXPECT_EQ(o.uid, "");
  EXPECT_TRUE(o.isGroup());
  EXPECT_FALSE(o.isUser());
  EXPECT_THAT(o.members, ElementsAre("uid=a,dc=x", "uid=b,dc=x"));

  // "DN" is no attribute of the entry. Adding it to the expected names makes the mapping copy the
  // entry's own distinguished name, while the rest of the set is unchanged.
  auto with_dn = expected;
  with_dn.insert("DN");
  EXPECT_EQ(entryToSchema(entry, with_dn).dn, "cn=g,dc=x");
}

TEST(UserInfo, Record) {
  const auto u =
      ReadUser(UserEntry({{"displayName", {"Ann L."}}, {"krbPrincipalName", {"ann@IPA.EXAMPLE"}}}));
  EXPECT_EQ(u.ID, "u-1");
  EXPECT_EQ(u.FQDN, "ipa.example");
  EXPECT_EQ(u.LogonName, "ann");
  EXPECT_EQ(u.FullName, "Ann Lee");
  EXPECT_EQ(u.FirstName, "Ann");
  EXPECT_EQ(u.LastName, "Lee");
  EXPECT_EQ(u.DisplayName, "Ann L.");
  EXPECT_EQ(u.DistinguishedName, "uid=ann,cn=users,cn=accounts,dc=ipa,dc=example");
  EXPECT_EQ(u.Email, "ann@ipa.example");
  EXPECT_FALSE(u.Disabled);
  // Without krbPasswordExpiration the time keeps its default value, and the status is 1, the same
  // as for an expiry that lies ahead.
  EXPECT_EQ(u.PasswordExpiration, platform::Time{});
  EXPECT_EQ(u.PasswordExpirationStatus, 1);
  EXPECT_EQ(u.ParentID, "");
  // Without a display name the common name stands in.
  EXPECT_EQ(ReadUser(UserEntry()).DisplayName, "Ann Lee");
}

TEST(UserInfo, LockAndExpiry) {
  using namespace std::chrono;
  // In these rows the status follows the expiry alone, while Disabled follows either input: an
  // expiry in 2000 disables an unlocked account and gives status 3, and a lock with an expiry in
  // 2099 disables the account but leaves status 1.
  struct Case {
    const char* lock;
    const char* expiry;
    bool disabled;
    int status;
  } cases[] = {
      {"", "", false, 1},
      {"TRUE", "", true, 1},
      {"True", "", true, 1},
      {"t", "", true, 1},
      {"1", "", true, 1},
      {"FALSE", "", false, 1},
      {"f", "", false, 1},
      {"0", "", false, 1},
      {"", "20000101000000Z", true, 3},
      {"", "20990101000000Z", false, 1},
      {"true", "20990101000000Z", true, 1},
  };
  for (const auto& c : cases) {
    std::vector<ldap::Attribute> extra;
    // An empty string in the table leaves the attribute off the entry altogether, so those rows
    // test a missing attribute and not one with an empty value.
    if (*c.lock) extra.push_back({"nsAccountLock", {c.lock}});
    if (*c.expiry) extra.push_back({"krbPasswordExpiration", {c.expiry}});
    const auto u = ReadUser(UserEntry(extra));
    EXPECT_EQ(u.Disabled, c.disabled) << c.lock << " " << c.expiry;
    EXPECT_EQ(u.PasswordExpirationStatus, c.status) << c.lock << " " << c.expiry;
  }
  // Month, day, hour, minute and second are 01, 02, 03, 04 and 05, all different, so two fields
  // swapped by the parser would change the result.
  const auto u = ReadUser(UserEntry({{"krbPasswordExpiration", {"20990102030405Z"}}}));
  EXPECT_EQ(u.PasswordExpiration, sys_days(year(2099) / 1 / 2) + 3h + 4min + 5s);
}

TEST(UserInfo, UnreadableValuesFail) {
  // The expiry rows break one rule each: the digits-only layout, the closing Z, a day that exists
  // (30 February), an hour below 24, and UTC without an offset. The lock row with a trailing blank
  // shows that the value is not trimmed.
  struct Case {
    ldap::Attribute attribute;
    const char* error;
  } cases[] = {
      {{"nsAccountLock", {"yes"}}, R"(parsing "yes": invalid syntax)"},
      {{"nsAccountLock", {"TRUE "}}, R"(parsing "TRUE ": invalid syntax)"},
      {{"krbPasswordExpiration", {"2099-01-01"}}, "parse search result: "},
      {{"krbPasswordExpiration", {"20990101000000"}}, "parse search result: "},
      {{"krbPasswordExpiration", {"20990230000000Z"}}, "parse search result: "},
      {{"krbPasswordExpiration", {"20990101240000Z"}}, "parse search result: "},
      {{"krbPasswordExpiration", {"20990101000000+0100"}}, "parse search result: "},
  };
  for (const auto& c : cases) {
    usersSearchResult users;
    // ReadEntry returns nothing, so an unreadable value surfaces only when info() maps the record.
    users.ReadEntry(UserEntry({c.attribute}));
    auto info = users.info("ipa.example");
    ASSERT_FALSE(info) << c.attribute.Values[0];
    EXPECT_THAT(info.error().Message(), testing::StartsWith(c.error));
  }
}

TEST(SearchModel, UsersGroupsAndOthers) {
  // The four entries are a user, a group, one with both classes and one with neither. The
  // collector keeps their order, which is why the results can be checked by index.
  searchResult objects;
  objects.ReadEntry({"uid=ann,dc=x",
                     {{"ipaUniqueID", {"u-1"}},
                      {"uid", {"ann"}},
                      {"cn", {"Ann Lee"}},
                      {"mail", {"ann@x"}},
                      {"objectClass", {"person"}}}});
  objects.ReadEntry({"cn=ops,dc=x",
                     {{"ipaUniqueID", {"g-1"}},
                      {"cn", {"ops"}},
                      {"displayName", {"Operations"}},
                      {"objectClass", {"ipausergroup", "groupofnames"}}}});
  objects.ReadEntry({"cn=both,dc=x",
                     {{"ipaUniqueID", {"b-1"}},
                      {"uid", {"both"}},
                      {"cn", {"both cn"}},
                      {"displayName", {"Both"}},
                      {"objectClass", {"ipausergroup", "person"}}}});
  objects.ReadEntry(
      {"cn=host,dc=x", {{"ipaUniqueID", {"h-1"}}, {"cn", {"host"}}, {"objectClass", {"ipahost"}}}});
  const auto results = objects.model("x.example");
  ASSERT_EQ(results.size(), 4u);
  // A user's name is its display name only.
  EXPECT_EQ(results[0].Type, model::DomainObjectType::kUser);
  EXPECT_EQ(results[0].Name, "");
  EXPECT_EQ(results[0].LogonName, "ann");
  EXPECT_EQ(results[0].Email, "ann@x");
  EXPECT_EQ(results[1].Type, model::DomainObjectType::kGroup);
  // A group is named by its cn, even though this entry also has the display name "Operations".
  EXPECT_EQ(results[1].Name, "ops");
  EXPECT_EQ(results[1].ID, "g-1");
  // With both classes present, person decides: the entry counts as a user and takes the display
  // name "Both", not the cn.
  EXPECT_EQ(results[2].Type, model::DomainObjectType::kUser);
  EXPECT_EQ(results[2].Name, "Both");
  // An entry of neither class is still returned with its ID, but its cn "host" does not become its
  // name.
  EXPECT_EQ(results[3].Type, model::DomainObjectType::kUnspecified);
  EXPECT_EQ(results[3].Name, "");
  EXPECT_EQ(results[3].ID, "h-1");
  EXPECT_EQ(results[3].FQDN, "x.example");
}

TEST(VendorInfo, FirstValueWins) {
  vendorInfoSearchResult root;
  // A vendorName without values does not count as the first one. The second entry therefore still
  // fills the field with "389 Project", and "later" from the third no longer changes it.
  root.ReadEntry({"", {{"vendorName", {}}, {"vendorVersion", {"2.3"}}}});
  root.ReadEntry({"", {{"vendorName", {"389 Project", "other"}}, {"domainFunctionality", {"7"}}}});
  root.ReadEntry({"", {{"vendorName", {"later"}}, {"forestFunctionality", {"6"}}}});
  EXPECT_EQ(root.info().VendorName, "389 Project");
  EXPECT_EQ(root.info().DomainFunctionality, "7");
  EXPECT_EQ(root.info().ForestFunctionality, "6");
}

TEST(CheckVendor, OnlyA389ServerWithoutFunctionalityLevels) {
  EXPECT_TRUE(checkVendor({"389 Project", "", ""}));
  // One functionality level is enough to refuse a server with the right vendor name, and the name
  // itself is compared with letter case, so "389 project" is refused too.
  for (const model::VendorInfo& refused :
       {model::VendorInfo{"389 Project", "7", ""}, model::VendorInfo{"389 Project", "", "7"},
        model::VendorInfo{"", "7", "7"}, model::VendorInfo{"389 project", "", ""},
        model::VendorInfo{"OpenLDAP", "", ""}}) {
    auto r = checkVendor(refused);
    ASSERT_FALSE(r) << refused.VendorName;
    EXPECT_EQ(r.error().Message(), "FreeIPA: invalid vendor type");
  }
}

TEST(FilterWideSearch, PrefixOrExactWithEscapedQuery) {
  EXPECT_EQ(filterWideSearch("jo", false),
            "(&(|(displayName=jo*)(givenName=jo*)(cn=jo*)(uid=jo*)(sn=jo*))"
            "(|(&(objectClass=person)(!(nsaccountlock=TRUE)))(objectClass=ipausergroup)))");
  EXPECT_EQ(filterWideSearch("jo", true),
            "(&(|(displayName=jo)(givenName=jo)(cn=jo)(uid=jo)(sn=jo))"
            "(|(&(objectClass=person)(!(nsaccountlock=TRUE)))(objectClass=ipausergroup)))");
  // An asterisk typed by the user is escaped to \2a and matches literally; the wildcard of a
  // prefix search is added after the escaping. The byte C3 alone is incomplete UTF-8 and is
  // written as \c3, and escaped parentheses keep the query inside its own clause.
  EXPECT_THAT(filterWideSearch("a*b", true), HasSubstr("(cn=a\\2ab)"));
  EXPECT_THAT(filterWideSearch("\xC3", false), HasSubstr("(uid=\\c3*)"));
  EXPECT_THAT(filterWideSearch("x)(uid=*", true), HasSubstr("(sn=x\\29\\28uid=\\2a)"));
}

TEST(UserFullNameCheck, Forms) {
  // An empty name is a successful result here and differs from nullptr, which marks a refusal.
  // "ann@" is refused because its empty domain is not the fqdn.
  struct Case {
    const char* login;
    const char* name;  // nullptr: refused
  } cases[] = {
      {"ann", "ann"},       {"ann@ipa.example", "ann"},     {"ann@IPA.Example", "ann"},
      {"@ipa.example", ""}, {"ann@other.example", nullptr}, {"ann@ipa.example@ipa.example", nullptr},
      {"ann@", nullptr},
  };
  for (const auto& c : cases) {
    auto r = userFullNameCheck(c.login, "ipa.example");
    if (c.name != nullptr) {
      ASSERT_TRUE(r) << c.login << ": " << r.error().Message();
      EXPECT_EQ(*r, c.name);
    } else {
      ASSERT_FALSE(r) << c.login;
      // The kind must stay recognisable to platform::Is although the message wraps it with the
      // login as it was typed.
      EXPECT_TRUE(platform::Is(r.error(), model::ErrUserNotFound));
      EXPECT_EQ(r.error().Message(), "search user \"" + std::string(c.login) + "\" failed: user not found");
    }
  }
}

TEST(IsActiveEntry, ProvisioningSubtreeIsNotLive) {
  const std::string base = "dc=ipa,dc=example";
  // The comparison ignores letter case and blanks around "," and "=". Escaped separators inside
  // the uid value do not form a provisioning component, the container itself counts as active
  // because only entries below it are excluded, and a provisioning subtree of another base does
  // not matter.
  struct Case {
    const char* dn;
    bool active;
  } cases[] = {
      {"uid=ann,cn=users,cn=accounts,dc=ipa,dc=example", true},
      {"uid=ann,cn=staged users,cn=accounts,cn=provisioning,dc=ipa,dc=example", false},
      {"uid=ann,cn=deleted users,cn=accounts,cn=provisioning,dc=ipa,dc=example", false},
      {"UID=ann, CN=Deleted Users,CN=Accounts, CN = Provisioning,DC=IPA,DC=Example", false},
      {"uid=cn\\=provisioning\\,dc\\=ipa,cn=users,dc=ipa,dc=example", true},
      {"cn=provisioning,dc=ipa,dc=example", true},
      {"uid=ann,cn=provisioning,dc=other,dc=example", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isActiveEntry(c.dn, base), c.active) << c.dn;
}

TEST(Connector, WithoutServer) {
  Connector connector(nullptr);
  model::ConnectionConfig config;
  config.FQDN = "ipa.example";
  config.Controller = "127.0.0.1";
  config.Port = 1;  // nothing listens
  config.BindDN = "uid=admin,cn=users,cn=accounts,dc=ipa,dc=example";
  config.BindPassword = "x";
  const platform::Context ctx = platform::Context::Background();
  // The forest's domains come from the configured FQDN, so this call succeeds although no server
  // can be reached.
  auto domains = connector.ForestDomains(ctx, config);
  ASSERT_TRUE(domains);
  EXPECT_THAT(*domains, ElementsAre("ipa.example"));

  // A foreign domain is refused before any connection is tried.
  auto login = connector.Login(ctx, "ann@other.example", "pw", config);
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().Message(), R"(search user "ann@other.example" failed: user not found)");

  // A login without a domain passes the name check, so this call gets as far as the connection and
  // fails there.
  auto opened = connector.Login(ctx, "ann", "pw", config);
  ASSERT_FALSE(opened);
  EXPECT_THAT(opened.error().Message(), testing::StartsWith("open connect failed: "));
  auto vendor = connector.ValidateVendor(ctx, config);
  ASSERT_FALSE(vendor);
  EXPECT_THAT(vendor.error().Message(), testing::StartsWith("open connect failed: "));
  // UserByID reports the same connection failure under a different prefix than Login and
  // ValidateVendor do.
  auto user = connector.UserByID(ctx, "u-1", config);
  ASSERT_FALSE(user);
  EXPECT_THAT(user.error().Message(), testing::StartsWith("FreeIPA: failed to initialize LDAP-client: "));
}

}  // namespace
}  // namespace quorvane::ds::freeipa::detail
