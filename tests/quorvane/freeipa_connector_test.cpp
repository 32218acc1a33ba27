// The FreeIPA connector against a real 389 Directory Server seeded as a FreeIPA directory: live, staged and
// preserved users, nested groups and a group larger than the connector's list limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "dirsrv.h"
#include "platform/context.h"
#include "platform/io.h"
#include "quorvane/internal/ds/freeipa/connector.h"
#include "quorvane/internal/ds/ldap/errors.h"
#include "quorvane/internal/ds/model/errors.h"
#include "sevrane/netx/httpx/httpxtest/roots_file.h"
#include "skelmar/skelmar.h"
#include "slapd.h"

namespace quorvane::ds::freeipa {
namespace {

using namespace std::chrono_literals;
using dirlink::fixtures::DirsrvServer;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using testing::UnorderedElementsAre;

// The name the tests expect back in every FQDN field and as the domain part that Login accepts. It
// comes from the connection settings, as the seed stores it in no attribute of its own.
constexpr const char* kFQDN = "ipa.example";
constexpr const char* kSuffix = "dc=ipa,dc=example";
constexpr const char* kBindDN = "uid=binder,cn=sysaccounts,cn=etc,dc=ipa,dc=example";
constexpr const char* kBindPassword = "binder-secret";
constexpr int kBigGroupMembers = 1001;  // one over the connector's list limit

// UserDN("ann") gives "uid=ann,cn=users,cn=accounts,dc=ipa,dc=example". Nothing is escaped, so a
// uid must hold no character that is special in a DN.
std::string UserDN(const std::string& uid, const std::string& container = "cn=users,cn=accounts") {
  return "uid=" + uid + "," + container + "," + kSuffix;
}
std::string GroupDN(const std::string& cn) {
  return "cn=" + cn + ",cn=groups,cn=accounts," + kSuffix;
}
// Both the seed and the logins derive the password from the uid ("ann" has "ann-password"), so
// accounts that share a uid share the password too.
std::string Password(const std::string& uid) {
  return uid + "-password";
}

// Builds the record of one container below the suffix. rdns must begin with "cn=", which substr(3)
// skips: in "cn=users,cn=accounts" the comma is at 8, so 8 - 3 = 5 characters give "users".
// Without a comma, as in "cn=etc", the rest of the string is the name.
std::string Container(const std::string& rdns) {
  const std::string cn =
      rdns.substr(3, rdns.find(',') == std::string::npos ? std::string::npos : rdns.find(',') - 3);
  return "dn: " + rdns + "," + kSuffix + "\nobjectClass: top\nobjectClass: nsContainer\ncn: " + cn + "\n\n";
}

// Filled by position in Seed, so the order of the fields matters. An entry that gives no container
// lands among the live users.
struct User {
  std::string uid;
  std::string id;
  std::string given;
  std::string sn;
  // Each line must end with its own newline: UserLDIF adds just one more after it, and that one
  // has to be the blank line that separates this record from the next.
  std::string extra;  // further attribute lines
  std::string container = "cn=users,cn=accounts";
};

// Returns one user record, blank line included. The cn is the given name and surname joined ("Ann
// Archer"), which the tests expect as FullName, and the mail address and the Kerberos principal
// follow from the uid. number serves as both uidNumber and gidNumber.
std::string UserLDIF(const User& u, int number) {
  std::ostringstream o;
  o << "dn: " << UserDN(u.uid, u.container) << "\n"
    << "objectClass: top\nobjectClass: person\nobjectClass: organizationalperson\nobjectClass: "
       "inetorgperson\n"
    << "objectClass: inetuser\nobjectClass: posixaccount\nobjectClass: krbprincipalaux\nobjectClass: "
       "ipaobject\n"
    << "uid: " << u.uid << "\nipaUniqueID: " << u.id << "\ncn: " << u.given << " " << u.sn
    << "\ngivenName: " << u.given << "\nsn: " << u.sn << "\nmail: " << u.uid << "@ipa.example\n"
    << "krbPrincipalName: " << u.uid << "@IPA.EXAMPLE\nuidNumber: " << number << "\ngidNumber: " << number
    << "\nhomeDirectory: /home/" << u.uid << "\nuserPassword: " << Password(u.uid) << "\n"
    << u.extra << "\n";
  return o.str();
}

// Members are full DNs, so users and groups can be mixed. With user_group false the record gets
// neither the IPA classes nor an ipaUniqueID, and id is ignored.
std::string GroupLDIF(const std::string& cn, const std::string& id, const std::vector<std::string>& members,
                      bool user_group = true) {
  std::ostringstream o;
  o << "dn: " << GroupDN(cn) << "\nobjectClass: top\nobjectClass: groupofnames\n";
  if (user_group) o << "objectClass: ipausergroup\nobjectClass: ipaobject\nipaUniqueID: " << id << "\n";
  o << "cn: " << cn << "\n";
  for (const auto& m : members) o << "member: " << m << "\n";
  return o.str() + "\n";
}

// Returns the whole directory content as one LDIF text. The order counts: a container comes before
// whatever lies below it, since LDAP refuses an entry whose parent does not exist. The suffix
// entry itself is only modified here, so it has to exist before the seed is loaded.
std::string Seed() {
  std::string ldif;
  for (const char* c :
       {"cn=accounts", "cn=users,cn=accounts", "cn=groups,cn=accounts", "cn=many,cn=accounts", "cn=etc",
        "cn=sysaccounts,cn=etc", "cn=provisioning", "cn=accounts,cn=provisioning",
        "cn=staged users,cn=accounts,cn=provisioning", "cn=deleted users,cn=accounts,cn=provisioning"}) {
    ldif += Container(c);
  }
  ldif += std::string("dn: ") + kBindDN +
          "\nobjectClass: account\nobjectClass: simplesecurityobject\nuid: binder\n" +
          "userPassword: " + kBindPassword + "\n\n";
  // The bind account reads everything, the account lock included (an operational attribute).
  ldif += std::string("dn: ") + kSuffix +
          "\nchangetype: modify\nadd: aci\naci: (targetattr=\"*\")(version 3.0; " +
          "acl \"readers\"; allow (read, search, compare) userdn=\"ldap:///" + kBindDN + "\";)\naci: " +
          "(targetattr=\"nsAccountLock\")(version 3.0; acl \"lock readers\"; allow (read, search, compare) " +
          "userdn=\"ldap:///" + kBindDN + "\";)\n\n";
  // Each account stands for one case: bob is locked, carol's password has expired, dave's lock
  // value is no valid boolean, lonely is in no group, the twins share a login in two containers,
  // and frank lies among the deleted users.
  const std::vector<User> users = {
      // A staged namesake first, so that it is also the first entry the server returns.
      {"ann", "autogenerate", "Ann", "Staged", "", "cn=staged users,cn=accounts,cn=provisioning"},
      {"ann", "id-ann", "Ann", "Archer", "displayName: Ann A.\nkrbPasswordExpiration: 20990101000000Z\n"},
      {"bob", "id-bob", "Bob", "Baker", "nsAccountLock: TRUE\n"},
      {"carol", "id-carol", "Carol", "Cooper", "krbPasswordExpiration: 20000101000000Z\n"},
      {"dave", "id-dave", "Dave", "Doe", "nsAccountLock: yes\n"},
      {"erin", "id-erin", "Erin", "Evans", ""},
      {"lonely", "id-lonely", "Lone", "Wolf", ""},
      {"twin", "id-twin-1", "Twin", "One", ""},
      {"twin", "id-twin-2", "Twin", "Two", "", "cn=many,cn=accounts"},
      {"frank", "id-frank", "Frank", "Gone", "nsAccountLock: TRUE\n",
       "cn=deleted users,cn=accounts,cn=provisioning"},
  };
  // The ten users above get 2000 to 2009 and the members of the big group 10000 to 11000, so the
  // two ranges do not meet.
  int number = 2000;
  for (const auto& u : users) ldif += UserLDIF(u, number++);
  std::vector<std::string> big;
  // Creates member0 to member1000 with full names such as "Member 0". Besides filling the big
  // group, they give the search for "Member" far more hits than its limit of 10.
  for (int i = 0; i < kBigGroupMembers; ++i) {
    const std::string uid = "member" + std::to_string(i);
    ldif += UserLDIF({uid, "id-" + uid, "Member", std::to_string(i), "", "cn=many,cn=accounts"}, 10000 + i);
    big.push_back(UserDN(uid, "cn=many,cn=accounts"));
  }
  // erin is a direct member of leads and of plain, and reaches engineers only through leads.
  ldif += GroupLDIF("leads", "id-leads", {UserDN("erin")});
  ldif += GroupLDIF("engineers", "id-engineers",
                    {UserDN("ann"), UserDN("bob"), UserDN("carol"), GroupDN("leads")});
  // A plain group of names is no user group: its members reach "outer" only through it.
  ldif += GroupLDIF("plain", "", {UserDN("erin")}, false);
  ldif += GroupLDIF("outer", "id-outer", {GroupDN("plain")});
  // Has no member attribute at all, unlike outer, whose one member is not a user group. The
  // connector answers the two differently.
  ldif += GroupLDIF("empty", "id-empty", {});
  ldif += GroupLDIF("big", "id-big", big);
  return ldif;
}

// Points to the server that DirsrvEnvironment owns; null before it is up and after it is torn
// down.
DirsrvServer* server = nullptr;

// Keeps one seeded server for the whole run, because seeding more than a thousand entries for each
// test would be slow. Tests therefore share the directory, and one that changed it would change
// what later tests see.
class DirsrvEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    server_ = std::make_unique<DirsrvServer>(kSuffix, Seed());
    // Set only once the constructor has returned, so the pointer stays null if the server does not
    // come up.
    server = server_.get();
  }
  void TearDown() override {
    // Cleared before the server is destroyed, so the pointer never refers to a dead object.
    server = nullptr;
    server_.reset();
  }

 private:
  std::unique_ptr<DirsrvServer> server_;
};

// Returns a fresh copy of working settings: plain LDAP on loopback with the bind account. Tests
// change their copy to provoke failures. It dereferences server, so it may only be called while
// the server is up.
model::ConnectionConfig Config() {
  model::ConnectionConfig c;
  c.FQDN = kFQDN;
  c.Controller = "127.0.0.1";
  c.Port = server->port();
  c.BindDN = kBindDN;
  c.BindPassword = kBindPassword;
  c.Timeout = 30s;
  return c;
}

class FreeIPATest : public testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, which keeps Config from
  // dereferencing a null server.
  void SetUp() override { ASSERT_NE(server, nullptr) << "389 Directory Server did not start"; }

  const platform::Context ctx = platform::Context::Background();
  Connector connector{skelmar::New(skelmar::Options{.Level = skelmar::LevelDebug, .Writer = nullptr})};
};

// Tells whether err stands for the given LDAP result. An error that KnownError does not recognise
// yields false.
bool IsKind(const platform::Error& err, const platform::Error& kind) {
  const auto known = ldap::KnownError(err);
  return known && known->SameAs(kind);
}

TEST_F(FreeIPATest, RecognisesThe389Server) {
  auto info = connector.VendorInfo(ctx, Config());
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->VendorName, "389 Project");
  // Functional levels are an Active Directory notion, so both are expected to be empty for this
  // server.
  EXPECT_EQ(info->ForestFunctionality, "");
  EXPECT_EQ(info->DomainFunctionality, "");
  auto ok = connector.ValidateVendor(ctx, Config());
  EXPECT_TRUE(ok) << ok.error().Message();
}

// The settings carry the other server's own administrator, so the bind succeeds and the refusal
// comes from the vendor check. A failed bind would read "open connect failed: " instead.
TEST_F(FreeIPATest, RefusesAnotherServer) {
  dirlink::fixtures::SlapdServer slapd;
  model::ConnectionConfig c = Config();
  c.Port = slapd.port();
  c.BindDN = dirlink::fixtures::SlapdServer::kAdminDN;
  c.BindPassword = dirlink::fixtures::SlapdServer::kAdminPassword;
  auto ok = connector.ValidateVendor(ctx, c);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().Message(), "FreeIPA: invalid vendor type");

  // The TLS settings of the registration reach the connection: LDAPS with the pinned root CA (a system root
  // of the process) gets as far as the root entry, a foreign root CA not even to the bind.
  sevrane::httpx::httpxtest::ScopedRootsFile roots(slapd.path("ca.pem"));
  // Only the transport settings change from here on. Getting the same vendor error again therefore
  // shows that both the TLS handshake and the bind went through.
  c.Port = slapd.ldaps_port();
  c.UseSSL = true;
  c.ServerName = dirlink::fixtures::SlapdServer::kServerName;
  c.RootCAData = slapd.ca_pem();
  auto secure = connector.ValidateVendor(ctx, c);
  ASSERT_FALSE(secure);
  EXPECT_EQ(secure.error().Message(), "FreeIPA: invalid vendor type");
  // The root CA is the sole difference from the call before, so the failure to open the connection
  // is due to it.
  c.RootCAData = slapd.other_ca_pem();
  auto foreign = connector.ValidateVendor(ctx, c);
  ASSERT_FALSE(foreign);
  EXPECT_THAT(foreign.error().Message(), StartsWith("open connect failed: "));
}

TEST_F(FreeIPATest, UserByID) {
  auto ann = connector.UserByID(ctx, "id-ann", Config());
  ASSERT_TRUE(ann) << ann.error().Message();
  EXPECT_EQ(ann->ID, "id-ann");
  EXPECT_EQ(ann->FQDN, kFQDN);
  EXPECT_EQ(ann->LogonName, "ann");
  EXPECT_EQ(ann->FullName, "Ann Archer");
  EXPECT_EQ(ann->FirstName, "Ann");
  EXPECT_EQ(ann->LastName, "Archer");
  EXPECT_EQ(ann->DisplayName, "Ann A.");
  EXPECT_EQ(ann->DistinguishedName, UserDN("ann"));
  EXPECT_EQ(ann->Email, "ann@ipa.example");
  EXPECT_FALSE(ann->Disabled);
  EXPECT_EQ(ann->PasswordExpirationStatus, 1);
  // The stored 20990101000000Z is midnight UTC on 1 January 2099, which equals the sys_days value
  // exactly.
  EXPECT_EQ(ann->PasswordExpiration, std::chrono::sys_days(std::chrono::year(2099) / 1 / 1));

  auto missing = connector.UserByID(ctx, "id-nobody", Config());
  ASSERT_FALSE(missing);
  // Is finds the kind beneath the context that the connector puts in front, as the full text on
  // the next line shows.
  EXPECT_TRUE(platform::Is(missing.error(), model::ErrUserNotFound));
  EXPECT_EQ(missing.error().Message(), "FreeIPA: search user: user not found");
}

TEST_F(FreeIPATest, LockAndExpiryAsStored) {
  auto bob = connector.UserByID(ctx, "id-bob", Config());
  ASSERT_TRUE(bob) << bob.error().Message();
  EXPECT_TRUE(bob->Disabled);
  // bob has no stored expiry, and that yields the same status 1 as ann's expiry in 2099.
  EXPECT_EQ(bob->PasswordExpirationStatus, 1);

  auto carol = connector.UserByID(ctx, "id-carol", Config());
  ASSERT_TRUE(carol) << carol.error().Message();
  // carol has no lock attribute: her password expiry in 2000 alone makes the connector report her
  // as disabled.
  EXPECT_TRUE(carol->Disabled);
  EXPECT_EQ(carol->PasswordExpirationStatus, 3);
  // No displayName is stored for carol, so the full name takes its place.
  EXPECT_EQ(carol->DisplayName, "Carol Cooper");

  auto dave = connector.UserByID(ctx, "id-dave", Config());
  // A lock value that cannot be parsed fails the whole lookup; dave is not passed off as an
  // unlocked user.
  ASSERT_FALSE(dave);
  EXPECT_EQ(dave.error().Message(), R"(FreeIPA: parsing "yes": invalid syntax)");
}

// The staged ann has the ID "autogenerate", so the ID tells which of the two entries was taken.
TEST_F(FreeIPATest, UserByLoginTakesTheLiveAccount) {
  auto ann = connector.UserByLogin(ctx, "ann", Config());
  ASSERT_TRUE(ann) << ann.error().Message();
  EXPECT_EQ(ann->ID, "id-ann");
  // None of these is a live login: UserByLogin takes no domain part, unlike Login, frank is among
  // the deleted users, and "*" must be matched literally, since as a filter wildcard it would
  // match every user.
  for (const char* login : {"ann@ipa.example", "frank", "nobody", "*"}) {
    auto missing = connector.UserByLogin(ctx, login, Config());
    ASSERT_FALSE(missing) << login;
    EXPECT_TRUE(platform::Is(missing.error(), model::ErrUserNotFound)) << missing.error().Message();
  }
}

TEST_F(FreeIPATest, Login) {
  struct Case {
    const char* login;
    std::string password;
    const char* name;  // nullptr: refused
  } ok[] = {
      {"ann", Password("ann"), "ann"},
      {"ann@IPA.Example", Password("ann"), "ann"},
      {"carol", Password("carol"), "carol"},  // expiry is the directory's business
  };
  for (const auto& c : ok) {
    auto name = connector.Login(ctx, c.login, c.password, Config());
    ASSERT_TRUE(name) << c.login << ": " << name.error().Message();
    EXPECT_EQ(*name, c.name);
  }

  auto wrong = connector.Login(ctx, "ann", "wrong", Config());
  ASSERT_FALSE(wrong);
  EXPECT_THAT(wrong.error().Message(), StartsWith(R"(bind user "ann" failed: )"));
  EXPECT_TRUE(IsKind(wrong.error(), ldap::ErrInvalidCredentials)) << wrong.error().Message();

  // 389 refuses binds of locked accounts itself.
  auto locked = connector.Login(ctx, "bob", Password("bob"), Config());
  ASSERT_FALSE(locked);
  EXPECT_THAT(locked.error().Message(), StartsWith(R"(bind user "bob" failed: )"));

  // An LDAP simple bind with a DN and an empty password counts as unauthenticated, and a server
  // may answer it with success. An empty password must therefore end in an error.
  auto empty = connector.Login(ctx, "ann", "", Config());
  ASSERT_FALSE(empty);
  EXPECT_THAT(empty.error().Message(), StartsWith(R"(bind user "ann" failed: )"));

  // frank's password is the right one, yet he is refused at the search step because his entry lies
  // outside the live accounts.
  for (const char* login : {"nobody", "frank"}) {
    auto missing = connector.Login(ctx, login, Password(login), Config());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(platform::Is(missing.error(), model::ErrUserNotFound));
    EXPECT_EQ(missing.error().Message(), "search user by name \"" + std::string(login) +
                                             "\" failed: FreeIPA: search user: user not found");
  }

  // The password fits both twins, so only the ambiguity can cause the refusal. It is reported as
  // an unexpected state and not as a missing user.
  auto twins = connector.Login(ctx, "twin", Password("twin"), Config());
  ASSERT_FALSE(twins);
  EXPECT_FALSE(platform::Is(twins.error(), model::ErrNotFound));
  EXPECT_EQ(twins.error().Message(),
            R"(search user by name "twin" failed: FreeIPA: 2 users with login "twin": unexpected)");

  // The login and password are valid for ipa.example; the foreign domain part alone makes the user
  // unknown.
  auto foreign = connector.Login(ctx, "ann@other.example", Password("ann"), Config());
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(platform::Is(foreign.error(), model::ErrUserNotFound));
  EXPECT_EQ(foreign.error().Message(), R"(search user "ann@other.example" failed: user not found)");
}

// Turns results into a set such as {"user:ann", "group:leads"}, free of order. Duplicates
// collapse, so the live and the staged ann become one name.
std::set<std::string> Names(const std::vector<model::SearchResult>& results) {
  std::set<std::string> out;
  for (const auto& r : results) {
    out.insert(std::string(model::Code(r.Type)) + ":" +
               (r.Type == model::DomainObjectType::kUser ? r.LogonName : r.Name));
  }
  return out;
}

TEST_F(FreeIPATest, Search) {
  // Inexact queries match beginnings: "b" finds the group big but not member0, which merely
  // contains a b. Exact ones need the whole value, so "Arch" finds nobody. The last two queries
  // would widen the filter if their special characters were not escaped.
  struct Case {
    const char* query;
    bool exact;
    std::set<std::string> found;
  } cases[] = {
      // bob is locked; the staged ann is found as well, as the directory holds her.
      {"b", false, {"group:big"}},
      {"Ann", false, {"user:ann"}},
      {"Archer", true, {"user:ann"}},
      {"Arch", true, {}},
      {"eng", false, {"group:engineers"}},
      {"lea", false, {"group:leads"}},
      {"*", false, {}},
      {"x)(uid=*", false, {}},
  };
  for (const auto& c : cases) {
    auto found = connector.Search(ctx, c.query, c.exact, 50, Config());
    ASSERT_TRUE(found) << c.query << ": " << found.error().Message();
    auto names = Names(*found);
    // Taken out of both sets, so the rows for ann check that nothing else is found; her own hit is
    // checked by the exact search after the loop.
    names.erase("user:ann");  // live and staged ann may both match
    auto expected = c.found;
    expected.erase("user:ann");
    EXPECT_EQ(names, expected) << c.query;
  }
  auto ann = connector.Search(ctx, "ann", true, 50, Config());
  ASSERT_TRUE(ann) << ann.error().Message();
  ASSERT_FALSE(ann->empty());
  EXPECT_EQ(ann->front().Type, model::DomainObjectType::kUser);
  EXPECT_EQ(ann->front().FQDN, kFQDN);

  // More matches than the limit give an error, not a list cut to 10.
  auto limited = connector.Search(ctx, "Member", false, 10, Config());
  ASSERT_FALSE(limited);
  EXPECT_THAT(limited.error().Message(), StartsWith("FreeIPA: search failed: "));
  EXPECT_TRUE(IsKind(limited.error(), ldap::ErrResultSizeLimitExceeded)) << limited.error().Message();
}

TEST_F(FreeIPATest, MembersByGroupID) {
  auto members = connector.MembersByGroupID(ctx, "id-engineers", Config());
  ASSERT_TRUE(members) << members.error().Message();
  // erin belongs only through the nested group leads.
  EXPECT_EQ(Names(*members), (std::set<std::string>{"user:ann", "user:bob", "user:carol", "group:leads"}));

  // outer has a member, but plain is neither a user nor a user group. The result is an empty list
  // and no error, and erin, who is inside plain, does not appear.
  auto nested_only = connector.MembersByGroupID(ctx, "id-outer", Config());
  ASSERT_TRUE(nested_only) << nested_only.error().Message();
  EXPECT_TRUE(nested_only->empty());

  // A group without any member is an error, in contrast to outer above.
  auto empty = connector.MembersByGroupID(ctx, "id-empty", Config());
  ASSERT_FALSE(empty);
  EXPECT_TRUE(platform::Is(empty.error(), model::ErrDomainObjectsNotFound));
  EXPECT_EQ(empty.error().Message(), "FreeIPA: search objects as members of group: domain objects not found");

  auto unknown = connector.MembersByGroupID(ctx, "id-nothing", Config());
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(platform::Is(unknown.error(), model::ErrGroupNotFound));

  // With 1001 members the limit is exceeded, and the caller gets an error and no partial list.
  auto big = connector.MembersByGroupID(ctx, "id-big", Config());
  ASSERT_FALSE(big);
  EXPECT_THAT(big.error().Message(), StartsWith("FreeIPA: search objects failed: "));
  EXPECT_TRUE(IsKind(big.error(), ldap::ErrResultSizeLimitExceeded)) << big.error().Message();
}

TEST_F(FreeIPATest, UsersByGroupID) {
  auto users = connector.UsersByGroupID(ctx, "id-engineers", Config());
  ASSERT_TRUE(users) << users.error().Message();
  std::set<std::string> logins;
  // The suffix puts the Disabled flag into the compared name. Locked and expired members are
  // listed with the flag set, whereas Search leaves bob out.
  for (const auto& u : *users) logins.insert(u.LogonName + (u.Disabled ? "-disabled" : ""));
  EXPECT_EQ(logins, (std::set<std::string>{"ann", "bob-disabled", "carol-disabled"}));

  // The cases match those of MembersByGroupID: outer gives an empty list, a group without members
  // an error, here of the users' own kind.
  auto nested_only = connector.UsersByGroupID(ctx, "id-outer", Config());
  ASSERT_TRUE(nested_only) << nested_only.error().Message();
  EXPECT_TRUE(nested_only->empty());

  auto empty = connector.UsersByGroupID(ctx, "id-empty", Config());
  ASSERT_FALSE(empty);
  EXPECT_TRUE(platform::Is(empty.error(), model::ErrUsersNotFound));
  EXPECT_EQ(empty.error().Message(), "FreeIPA: search users as members of group: users not found");

  auto big = connector.UsersByGroupID(ctx, "id-big", Config());
  ASSERT_FALSE(big);
  EXPECT_THAT(big.error().Message(), StartsWith("FreeIPA: search users failed: "));
}

TEST_F(FreeIPATest, GroupsAndGroupsOfAUser) {
  auto group = connector.GroupByID(ctx, "id-engineers", Config());
  ASSERT_TRUE(group) << group.error().Message();
  EXPECT_EQ(group->ID, "id-engineers");
  EXPECT_EQ(group->FQDN, kFQDN);
  EXPECT_EQ(group->Name, "engineers");
  EXPECT_EQ(group->DisplayName, "");  // user groups carry none
  EXPECT_EQ(group->DistinguishedName, GroupDN("engineers"));
  auto missing = connector.GroupByID(ctx, "id-nothing", Config());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "FreeIPA: search group: group not found");

  auto groups = connector.GroupsByUserID(ctx, "id-erin", Config());
  ASSERT_TRUE(groups) << groups.error().Message();
  // engineers is missing as well, although it contains leads: only direct memberships count.
  ASSERT_EQ(groups->size(), 1u);  // plain is no user group
  EXPECT_EQ(groups->front().Name, "leads");

  // A user without groups gives an error, not an empty list.
  auto none = connector.GroupsByUserID(ctx, "id-lonely", Config());
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().SameAs(model::ErrGroupsNotFound));

  // An unknown user is told apart from a known one without groups.
  auto nobody = connector.GroupsByUserID(ctx, "id-nobody", Config());
  ASSERT_FALSE(nobody);
  EXPECT_TRUE(platform::Is(nobody.error(), model::ErrUserNotFound));
}

// Eight threads make five calls each on one connector, half of them logins and half lookups. A
// bind changes the identity of its LDAP connection, so on a shared one ann's login could replace
// the bind account in the middle of a lookup of carol.
TEST_F(FreeIPATest, ConcurrentCallsShareNothing) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    // i is copied because the loop changes it while the threads run. The rest is captured by
    // reference, which holds because the threads are joined before the test returns.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        if (i % 2 == 0) {
          auto name = connector.Login(ctx, "ann", Password("ann"), Config());
          if (!name || *name != "ann") ++failures;
        } else {
          auto carol = connector.UserByID(ctx, "id-carol", Config());
          if (!carol || carol->LogonName != "carol" || !carol->Disabled) ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// With a wrong password for the bind account each directory call fails while connecting. Login
// fails too, although ann's own password is right, since the bind account has to search first.
TEST_F(FreeIPATest, ConnectionFailures) {
  model::ConnectionConfig c = Config();
  c.BindPassword = "wrong";
  auto user = connector.UserByID(ctx, "id-ann", c);
  ASSERT_FALSE(user);
  EXPECT_THAT(user.error().Message(), StartsWith("FreeIPA: failed to initialize LDAP-client: "));
  EXPECT_TRUE(IsKind(user.error(), ldap::ErrInvalidCredentials));
  auto login = connector.Login(ctx, "ann", Password("ann"), c);
  ASSERT_FALSE(login);
  EXPECT_THAT(login.error().Message(), StartsWith("open connect failed: "));
  auto vendor = connector.ValidateVendor(ctx, c);
  ASSERT_FALSE(vendor);
  EXPECT_THAT(vendor.error().Message(), StartsWith("open connect failed: "));
  // No directory is asked for the domains.
  auto domains = connector.ForestDomains(ctx, c);
  ASSERT_TRUE(domains);
  // The answer is the FQDN from the settings, so it succeeds even with the wrong bind password.
  EXPECT_THAT(*domains, ElementsAre(kFQDN));
}

}  // namespace
}  // namespace quorvane::ds::freeipa

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // GoogleTest takes ownership of the environment and deletes it. It must be registered before
  // RUN_ALL_TESTS, which starts the server ahead of the first test and stops it after the last.
  testing::AddGlobalTestEnvironment(new quorvane::ds::freeipa::DirsrvEnvironment);
  return RUN_ALL_TESTS();
}
