// The Active Directory and Samba connectors against a real Samba domain controller (one per test run, see
// tests/fixtures/samba.h). The operations the two share run through both connectors; the vendor check and
// the forest's domains tell them apart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "platform/format.h"
#include "quorvane/internal/ds/ad/connector.h"
#include "quorvane/internal/ds/ad/schema.h"
#include "quorvane/internal/ds/ldap/client.h"
#include "quorvane/internal/ds/ldap/errors.h"
#include "quorvane/internal/ds/model/errors.h"
#include "quorvane/internal/ds/samba/connector.h"
#include "samba.h"
#include "sevrane/netx/httpx/httpxtest/roots_file.h"
#include "skelmar/skelmar.h"
#include "skelmar/skelmartest/discard.h"
#include "slapd.h"

namespace quorvane::ds {
namespace {

using namespace std::chrono_literals;
using dirlink::fixtures::SambaDC;
using platform::Context;
using testing::HasSubstr;
using testing::StartsWith;

SambaDC* dc = nullptr;

class SambaEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    skelmar::Options quiet;
    quiet.Writer = skelmar::skelmartest::NewDiscard();
    ldap::SetLogger(skelmar::New(quiet));  // the plain-bind warning is not under test
    server_ = std::make_unique<SambaDC>();
    dc = server_.get();
  }
  void TearDown() override {
    dc = nullptr;
    server_.reset();
  }

 private:
  std::unique_ptr<SambaDC> server_;
};

[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new SambaEnvironment);

model::ConnectionConfig Config() {
  model::ConnectionConfig c;
  c.Port = SambaDC::kPort;
  c.FQDN = SambaDC::kRealm;
  c.Controller = SambaDC::kHost;
  c.BindDN = SambaDC::kAdmin;
  c.BindPassword = SambaDC::kAdminPassword;
  c.Timeout = 20s;
  return c;
}

std::shared_ptr<skelmar::Skelmar> Quiet() {
  skelmar::Options o;
  o.Writer = skelmar::skelmartest::NewDiscard();
  o.Level = skelmar::LevelDebug;  // the debug lines are built, and go nowhere
  return skelmar::New(o);
}

struct Kind {
  const char* name;
  std::function<std::unique_ptr<Connector>()> make;
};

void PrintTo(const Kind& kind, std::ostream* os) {
  *os << kind.name;
}

class BothConnectors : public testing::TestWithParam<Kind> {
 protected:
  BothConnectors() : connector_(GetParam().make()) {}
  Connector& c() { return *connector_; }
  const Context& ctx() const { return ctx_; }

  model::SearchResult Find(std::string_view name) {
    auto found = c().Search(ctx_, name, true, 0, Config());
    EXPECT_TRUE(found.has_value()) << (found ? "" : found.error().Message());
    EXPECT_EQ(found ? found->size() : 0u, 1u) << name;
    return found && !found->empty() ? found->front() : model::SearchResult{};
  }

 private:
  std::unique_ptr<Connector> connector_;
  Context ctx_ = Context::Background();
};

INSTANTIATE_TEST_SUITE_P(Connectors, BothConnectors,
                         testing::Values(Kind{"AD", [] { return std::make_unique<ad::Connector>(Quiet()); }},
                                         Kind{"Samba",
                                              [] { return std::make_unique<samba::Connector>(Quiet()); }}),
                         [](const auto& info) { return std::string(info.param.name); });

std::set<std::string> Names(const std::vector<model::SearchResult>& results) {
  std::set<std::string> out;
  for (const auto& r : results) out.insert(platform::Sprintf("%s:%s", model::Code(r.Type), r.Name));
  return out;
}

template <class T>
std::set<std::string> LogonNames(const std::vector<T>& users) {
  std::set<std::string> out;
  for (const auto& u : users) out.insert(u.LogonName);
  return out;
}

TEST_P(BothConnectors, UserByLoginReadsTheAccount) {
  auto alice = c().UserByLogin(ctx(), "alice", Config());
  ASSERT_TRUE(alice.has_value()) << alice.error().Message();
  EXPECT_THAT(alice->ID, StartsWith("S-1-5-21-"));
  EXPECT_EQ(alice->FQDN, SambaDC::kRealm);
  EXPECT_EQ(alice->LogonName, "alice");
  EXPECT_EQ(alice->FullName, "Alice Archer");
  EXPECT_EQ(alice->FirstName, "Alice");
  EXPECT_EQ(alice->LastName, "Archer");
  EXPECT_EQ(alice->DisplayName, "Alice Archer");
  EXPECT_EQ(alice->DistinguishedName, SambaDC::UserDN("Alice Archer"));
  EXPECT_EQ(alice->Email, "alice@corp.example.test");
  EXPECT_FALSE(alice->Disabled);
  // The provisioned policy: passwords expire 42 days after they are set.
  EXPECT_EQ(alice->PasswordExpirationStatus, ad::kPasswordExpires);
  const auto left = alice->PasswordExpiration - std::chrono::system_clock::now();
  EXPECT_GT(left, 24h * 41);
  EXPECT_LT(left, 24h * 43);

  auto by_id = c().UserByID(ctx(), alice->ID, Config());
  ASSERT_TRUE(by_id.has_value()) << by_id.error().Message();
  EXPECT_EQ(by_id->LogonName, "alice");
  EXPECT_EQ(by_id->DistinguishedName, alice->DistinguishedName);

  auto dave = c().UserByLogin(ctx(), "dave", Config());
  ASSERT_TRUE(dave.has_value()) << dave.error().Message();
  EXPECT_TRUE(dave->Disabled);
}

TEST_P(BothConnectors, MissingUsersAndGroups) {
  // "*" and "(" reach the directory escaped: no wildcard finds alice, no parenthesis breaks the filter.
  for (const char* login : {"nobody", "ali*", "alice)(sAMAccountName=*"}) {
    auto user = c().UserByLogin(ctx(), login, Config());
    ASSERT_FALSE(user.has_value()) << login;
    EXPECT_TRUE(platform::Is(user.error(), model::ErrUserNotFound)) << user.error().Message();
    EXPECT_TRUE(platform::Is(user.error(), model::ErrNotFound));
    EXPECT_EQ(user.error().Message(), "AD: search users: user not found");
  }
  const std::string unknown_sid = "S-1-5-21-1-2-3-99999";
  auto user = c().UserByID(ctx(), unknown_sid, Config());
  ASSERT_FALSE(user.has_value());
  EXPECT_TRUE(platform::Is(user.error(), model::ErrUserNotFound));
  for (const auto& call : std::vector<std::function<platform::Error()>>{
           [&] { return c().GroupByID(ctx(), unknown_sid, Config()).error(); },
           [&] { return c().MembersByGroupID(ctx(), unknown_sid, Config()).error(); },
           [&] { return c().UsersByGroupID(ctx(), unknown_sid, Config()).error(); }}) {
    const platform::Error err = call();
    EXPECT_TRUE(platform::Is(err, model::ErrGroupNotFound)) << err.Message();
    EXPECT_EQ(err.Message(), "AD: search group: group not found");
  }
}

TEST_P(BothConnectors, GroupsAndDirectMembers) {
  const auto engineers = Find("engineers");
  const auto staff = Find("staff");
  const auto empty = Find("empty");
  ASSERT_EQ(engineers.Type, model::DomainObjectType::kGroup);

  auto group = c().GroupByID(ctx(), engineers.ID, Config());
  ASSERT_TRUE(group.has_value()) << group.error().Message();
  EXPECT_EQ(group->Name, "engineers");
  EXPECT_EQ(group->ID, engineers.ID);
  EXPECT_EQ(group->FQDN, SambaDC::kRealm);
  EXPECT_EQ(group->DistinguishedName, SambaDC::UserDN("engineers"));

  // Direct members only: staff holds carol and the group engineers, not engineers' members.
  auto members = c().MembersByGroupID(ctx(), staff.ID, Config());
  ASSERT_TRUE(members.has_value()) << members.error().Message();
  EXPECT_EQ(Names(*members), (std::set<std::string>{"group:engineers", "user:Carol Cooper"}));
  auto users = c().UsersByGroupID(ctx(), staff.ID, Config());
  ASSERT_TRUE(users.has_value()) << users.error().Message();
  EXPECT_EQ(LogonNames(*users), std::set<std::string>{"carol"});
  users = c().UsersByGroupID(ctx(), engineers.ID, Config());
  ASSERT_TRUE(users.has_value()) << users.error().Message();
  EXPECT_EQ(LogonNames(*users), (std::set<std::string>{"alice", "bob"}));

  members = c().MembersByGroupID(ctx(), empty.ID, Config());
  ASSERT_FALSE(members.has_value());
  EXPECT_TRUE(platform::Is(members.error(), model::ErrDomainObjectsNotFound)) << members.error().Message();
  users = c().UsersByGroupID(ctx(), empty.ID, Config());
  ASSERT_FALSE(users.has_value());
  EXPECT_TRUE(platform::Is(users.error(), model::ErrUsersNotFound)) << users.error().Message();
}

TEST_P(BothConnectors, GroupsOfAUserAreItsDirectSecurityGroups) {
  auto alice = c().UserByLogin(ctx(), "alice", Config());
  ASSERT_TRUE(alice.has_value());
  // Not the distribution group newsletter, not staff (through engineers), not Domain Users (primary group).
  auto groups = c().GroupsByUserID(ctx(), alice->ID, Config());
  ASSERT_TRUE(groups.has_value()) << groups.error().Message();
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ(groups->front().Name, "engineers");

  auto dave = c().UserByLogin(ctx(), "dave", Config());
  ASSERT_TRUE(dave.has_value());
  auto none = c().GroupsByUserID(ctx(), dave->ID, Config());
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().SameAs(model::ErrGroupsNotFound)) << none.error().Message();
}

TEST_P(BothConnectors, WideSearch) {
  struct Case {
    const char* query;
    bool exact;
    std::set<std::string> want;
  } cases[] = {
      {"ali", false, {"user:Alice Archer"}},
      {"alice", true, {"user:Alice Archer"}},
      {"ali", true, {}},                   // an exact match sends no wildcard
      {"bob", false, {"user:Bob Baker"}},  // no displayName: named by name
      {"engineers", false, {"group:engineers"}},
      {"dave", false, {}},        // disabled
      {"newsletter", false, {}},  // a distribution group
      {"*", false, {}},           // a literal star, not a wildcard
      {"a)(|(cn=*", false, {}},
  };
  for (const auto& q : cases) {
    auto found = c().Search(ctx(), q.query, q.exact, 0, Config());
    ASSERT_TRUE(found.has_value()) << q.query << ": " << found.error().Message();
    EXPECT_EQ(Names(*found), q.want) << q.query;
    for (const auto& r : *found) EXPECT_EQ(r.FQDN, SambaDC::kRealm);
  }
  auto alice = c().Search(ctx(), "alice", true, 0, Config());
  ASSERT_TRUE(alice.has_value());
  ASSERT_EQ(alice->size(), 1u);
  EXPECT_EQ(alice->front().LogonName, "alice");
  EXPECT_EQ(alice->front().Email, "alice@corp.example.test");

  // Samba does not apply the size limit of a search request, so exceeding one is left to the LDAP client's
  // own tests against slapd.
}

TEST_P(BothConnectors, LoginGivesTheAccountThatWasBound) {
  struct Case {
    const char* login;
    const char* password_of;
    const char* want;
  } cases[] = {
      {"alice@corp.example.test", "alice", "alice"},
      {"alice@CORP.Example.Test", "alice", "alice"},
      {"CORP\\alice", "alice", "alice"},
      {"corp\\ALICE", "alice", "alice"},
      // The principal name's prefix is not the account's name: the answer is the account.
      {"gwendolyn@corp.example.test", "gwen", "gwen"},
      {"gwen@corp.example.test", "gwen", "gwen"},  // the implicit principal name
      {"CORP\\gwen", "gwen", "gwen"},
  };
  for (const auto& l : cases) {
    auto got = c().Login(ctx(), l.login, SambaDC::UserPassword(l.password_of), Config());
    ASSERT_TRUE(got.has_value()) << l.login << ": " << got.error().Message();
    EXPECT_EQ(*got, l.want) << l.login;
  }
  // What the login gives finds the user it names.
  auto login = c().Login(ctx(), "gwendolyn@corp.example.test", SambaDC::UserPassword("gwen"), Config());
  ASSERT_TRUE(login.has_value());
  auto user = c().UserByLogin(ctx(), *login, Config());
  ASSERT_TRUE(user.has_value()) << user.error().Message();
  EXPECT_EQ(user->FullName, "Gwen Green");
}

TEST_P(BothConnectors, LoginRefusals) {
  struct Case {
    const char* login;
    std::string password;
  } refused[] = {
      {"alice@corp.example.test", "wrong-Pass-1"},
      {"CORP\\dave", SambaDC::UserPassword("dave")},              // disabled
      {"erin@corp.example.test", SambaDC::UserPassword("erin")},  // expired
      {"alice", SambaDC::UserPassword("alice")},                  // Samba takes no bare names in simple binds
  };
  for (const auto& r : refused) {
    auto got = c().Login(ctx(), r.login, r.password, Config());
    ASSERT_FALSE(got.has_value()) << r.login;
    EXPECT_THAT(got.error().Message(), StartsWith(platform::Sprintf("bind user %q failed: ", r.login)));
    auto kind = ldap::KnownError(got.error());
    ASSERT_TRUE(kind.has_value()) << got.error().Message();
    EXPECT_TRUE(kind->SameAs(ldap::ErrInvalidCredentials)) << got.error().Message();
  }

  for (const char* login : {"OTHER\\alice", "alice@other.test", "CORP\\alice@corp.example.test"}) {
    auto got = c().Login(ctx(), login, SambaDC::UserPassword("alice"), Config());
    ASSERT_FALSE(got.has_value()) << login;
    EXPECT_TRUE(platform::Is(got.error(), model::ErrUnexpectedUsernameFormat)) << got.error().Message();
    EXPECT_EQ(got.error().Message(),
              platform::Sprintf("search user %q failed: unexpected username format", login));
  }

  // A distinguished name binds, but names no account by its sAMAccountName: the login is refused rather than
  // answered with a name that finds nobody.
  const std::string dn = SambaDC::UserDN("Alice Archer");
  auto by_dn = c().Login(ctx(), dn, SambaDC::UserPassword("alice"), Config());
  ASSERT_FALSE(by_dn.has_value());
  EXPECT_TRUE(platform::Is(by_dn.error(), model::ErrUserNotFound)) << by_dn.error().Message();
  EXPECT_EQ(by_dn.error().Message(),
            platform::Sprintf("search user %q failed: AD: search users: user not found", dn));

  auto empty = c().Login(ctx(), "CORP\\alice", "", Config());
  ASSERT_FALSE(empty.has_value());
  EXPECT_THAT(empty.error().Message(), HasSubstr("empty password not allowed by the client"));

  // A configured domain that the directory does not hold.
  auto config = Config();
  config.FQDN = "other.test";
  auto other = c().Login(ctx(), "alice@other.test", SambaDC::UserPassword("alice"), config);
  ASSERT_FALSE(other.has_value());
  EXPECT_THAT(other.error().Message(),
              StartsWith("search domain \"other.test\" failed: AD: search failed: "));

  config = Config();
  config.BindPassword = "wrong-Pass-1";
  auto unbound = c().Login(ctx(), "CORP\\alice", SambaDC::UserPassword("alice"), config);
  ASSERT_FALSE(unbound.has_value());
  EXPECT_THAT(unbound.error().Message(),
              StartsWith("open connect failed: ldap.Open: initial bind for user "));
}

TEST_P(BothConnectors, OverLDAPSWithThePinnedRoot) {
  sevrane::httpx::httpxtest::ScopedRootsFile roots(dc->path("ca.pem"));
  auto config = Config();
  config.UseSSL = true;
  config.Port = 0;  // 636
  config.ServerName = SambaDC::kServerName;
  config.RootCAData = dc->ca_pem();
  auto user = c().UserByLogin(ctx(), "carol", config);
  ASSERT_TRUE(user.has_value()) << user.error().Message();
  EXPECT_EQ(user->FullName, "Carol Cooper");

  config.RootCAData = dirlink::fixtures::ReadFile(dc->path("other-ca.pem"));
  auto refused = c().UserByLogin(ctx(), "carol", config);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().Message(), StartsWith("AD: failed to initialize LDAP-client: "));
}

// Keeps what a logger writes.
class Capture final : public platform::io::WriteCloser {
 public:
  platform::Result<std::size_t> Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    text_ += data;
    return data.size();
  }
  platform::Result<void> Close() override { return {}; }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

TEST(SearchLog, NamesTheBaseAndTheFilterSent) {
  auto capture = std::make_shared<Capture>();
  skelmar::Options o;
  o.Writer = capture;
  o.Level = skelmar::LevelDebug;
  o.UseJSONFormat = true;
  ad::Connector connector(skelmar::New(o));
  ASSERT_TRUE(connector.Search(Context::Background(), "ali", false, 0, Config()).has_value());
  const std::string text = capture->Text();
  EXPECT_THAT(text, HasSubstr(R"("msg":"AD: search")"));
  EXPECT_THAT(text, HasSubstr(R"("dn":"dc=corp,dc=example,dc=test")"));
  EXPECT_THAT(text, HasSubstr(R"x("filter":"(&(anr=ali*)(|(&(sAMAccountType=805306368)(!()x"));
}

TEST(VendorChecks, TellActiveDirectoryFromSamba) {
  const auto ctx = Context::Background();
  ad::Connector ad(Quiet());
  samba::Connector samba(Quiet());
  auto info = ad.VendorInfo(ctx, Config());
  ASSERT_TRUE(info.has_value()) << info.error().Message();
  EXPECT_THAT(info->VendorName, StartsWith("Samba"));
  EXPECT_FALSE(info->ForestFunctionality.empty());
  EXPECT_FALSE(info->DomainFunctionality.empty());

  EXPECT_TRUE(samba.ValidateVendor(ctx, Config()).has_value());
  auto refused = ad.ValidateVendor(ctx, Config());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "AD: invalid vendor type");

  auto unreachable = Config();
  unreachable.Port = 1;
  unreachable.Timeout = 2s;
  for (auto* connector : std::initializer_list<Connector*>{&ad, &samba}) {
    auto err = connector->ValidateVendor(ctx, unreachable);
    ASSERT_FALSE(err.has_value());
    EXPECT_THAT(err.error().Message(), StartsWith("open connect failed: "));
  }
}

TEST(ForestDomains, FromThePartitionsOrTheConfiguration) {
  const auto ctx = Context::Background();
  auto listed = ad::Connector(Quiet()).ForestDomains(ctx, Config());
  ASSERT_TRUE(listed.has_value()) << listed.error().Message();
  EXPECT_EQ(*listed, std::vector<std::string>{SambaDC::kRealm});
  auto configured = samba::Connector(Quiet()).ForestDomains(ctx, Config());
  ASSERT_TRUE(configured.has_value());
  EXPECT_EQ(*configured, std::vector<std::string>{SambaDC::kRealm});
}

}  // namespace
}  // namespace quorvane::ds
