/*
 * Tests the directory service against a fake repository, secret store and connector, so neither a
 * database nor an LDAP server is needed. The fixture wires the fakes into one service; a test sets
 * the connector's callbacks or delay, calls the service, and then checks the kind of error
 * returned and what the fakes recorded. Registering already probes the connector, so tests that
 * count calls take their starting value afterwards. The tests about abandoned tasks depend on real
 * time, and their delays, timeouts and waits have to be changed together.
 */
#include "quorvane/internal/ds/service.h"

#include <gtest/gtest.h>

#include "platform/scope.h"

#include <chrono>
#include <thread>

#include "quorvane/internal/ds/dstest/fakes.h"
#include "quorvane/internal/ds/ldap/errors.h"
#include "quorvane/internal/ds/model/errors.h"
#include "skelmar/skelmartest/discard.h"

namespace quorvane::ds {
namespace {

using namespace std::chrono_literals;
using dstest::FakeConnector;
using dstest::MemoryRepository;
using dstest::MemorySecrets;

// SetUp stores the bind account under this key and Request refers to it, so a registration made
// from Request finds its password.
constexpr std::string_view kCred = "4b0e3c8a-0f61-4a8e-9d1b-3f4f2e6c7a10";

// The fakes are shared between the fixture and the service, so a test can change their behaviour
// or read their records while the service is using them.
struct DirectoryService : ::testing::Test {
  std::shared_ptr<MemoryRepository> repo = std::make_shared<MemoryRepository>();
  std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
  std::shared_ptr<FakeConnector> conn = std::make_shared<FakeConnector>();
  std::vector<model::DS> built;  // kinds asked of the factory
  std::shared_ptr<Service> svc;
  platform::Context ctx = platform::Context::Background();
  // Read only by Build, so a test that needs another bound sets it and then calls Build again
  // before registering.
  int max_abandoned = 0;

  void SetUp() override {
    secrets->Put(std::string(kCred), {"cn=bind,dc=corp,dc=example", "s3cret"});
    Build();
  }
  // Makes a new service over the same fakes; registrations and secrets already in them stay. The
  // one repository object also serves as the transaction manager.
  void Build() {
    svc = New({.Logger = skelmar::New({.Writer = skelmar::skelmartest::NewDiscard()}),
               .Repository = repo,
               .Transacter = repo,
               .SecretsClient = secrets,
               .SearchResultSizeLimit = 7,
               .Connectors = [this](model::DS kind, std::shared_ptr<skelmar::Skelmar>)
                   -> platform::Result<std::shared_ptr<Connector>> {
                 // The unspecified kind goes to the real factory so that tests see its true error;
                 // every other kind gets the shared fake.
                 if (kind == model::DS::kUnspecified) return NewConnector(kind, nullptr);
                 return conn;
               },
               .MaxAbandonedTasks = max_abandoned})
              .value();
  }
  static model::SaveDSRequest Request() {
    return {.FQDN = "corp.example",
            .Controller = "dc1.corp.example",
            .DS = model::DS::kAD,
            .CredID = std::string(kCred),
            .Port = 636,
            .UseSSL = true,
            .Timeout = 5s,
            .ServerName = "dc1.corp.example"};
  }
  // A failed assertion here ends only this helper, so the test goes on without a registration and
  // its later checks fail as well.
  void Register() { ASSERT_TRUE(svc->RegisterNewDS(ctx, Request())); }
};

// Each case leaves out exactly one of the three required parts, so the message has to name that
// part.
TEST(DirectoryServiceNew, NamesTheMissingSetting) {
  auto repo = std::make_shared<MemoryRepository>();
  auto secrets = std::make_shared<MemorySecrets>();
  struct Case {
    ServiceConfig config;
    std::string want;
  } cases[] = {
      {{.Repository = nullptr, .Transacter = repo, .SecretsClient = secrets}, "repository not initialized"},
      {{.Repository = repo, .Transacter = nullptr, .SecretsClient = secrets},
       "transaction manager not initialized"},
      {{.Repository = repo, .Transacter = repo, .SecretsClient = nullptr},
       "secrets' store client not initialized"},
  };
  for (auto& c : cases) {
    auto s = New(c.config);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), c.want);
    EXPECT_TRUE(platform::Is(s.error(), model::ErrNotInitialized));
  }
  // No logger and no connector factory are given here either, so those two are optional.
  EXPECT_TRUE(New({.Repository = repo, .Transacter = repo, .SecretsClient = secrets}));
}

TEST(DirectoryServiceNew, UnknownKinds) {
  // The value 7 lies outside the enumeration. It gets the same word as kUnspecified, and only the
  // number in brackets tells the two apart.
  for (auto [kind, want] :
       {std::pair{model::DS(7), "unknown directory service: unspecified (7)"},
        std::pair{model::DS::kUnspecified, "unknown directory service: unspecified (0)"}}) {
    auto c = NewConnector(kind, nullptr);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Message(), want);
    EXPECT_TRUE(platform::Is(c.error(), model::ErrUnknown));
  }
  // Every known kind can be built without a logger, and nothing is contacted at this point.
  for (auto kind : {model::DS::kAD, model::DS::kALDPro, model::DS::kFreeIPA, model::DS::kSamba}) {
    EXPECT_TRUE(NewConnector(kind, nullptr));
  }
}

// Each question turns the repository's empty answer into the same registration error, so callers
// need not know the storage's own.
TEST_F(DirectoryService, NoRegistration) {
  auto found = svc->Search(ctx, "smith", false);
  ASSERT_FALSE(found);
  EXPECT_TRUE(platform::Is(found.error(), model::ErrDSRegistrationNotFound));
  auto last = svc->LastDS(ctx);
  ASSERT_FALSE(last);
  EXPECT_TRUE(platform::Is(last.error(), model::ErrDSRegistrationNotFound));
  auto del = svc->UnregisterLastDS(ctx);
  ASSERT_FALSE(del);
  EXPECT_TRUE(platform::Is(del.error(), model::ErrDSRegistrationNotFound));
  // Without a registration there is no server to ask, so the connector must not have been used.
  EXPECT_EQ(conn->calls, 0);
}

TEST_F(DirectoryService, RegistrationLifecycle) {
  Register();
  // The registration carries only the key of the credentials; the service has to look them up
  // before it connects.
  EXPECT_EQ(conn->LastConfig().BindDN, "cn=bind,dc=corp,dc=example");
  EXPECT_EQ(conn->LastConfig().BindPassword, "s3cret");

  // A failing probe is reported before the active registration.
  conn->validate = [](auto&) -> platform::Result<void> {
    // Code 49 is LDAP's result for invalid credentials, which the service has to report as
    // ErrInvalidCredentials.
    return platform::Fail(ldap::NewProtocolError(49, "bind failed"));
  };
  auto probe_first = svc->RegisterNewDS(ctx, Request());
  ASSERT_FALSE(probe_first);
  EXPECT_TRUE(platform::Is(probe_first.error(), ldap::ErrInvalidCredentials));
  EXPECT_TRUE(probe_first.error().Message().starts_with("domain credentials probe: invalid credentials: "))
      << probe_first.error().Message();

  conn->validate = [](auto&) { return platform::Result<void>{}; };
  auto again = svc->RegisterNewDS(ctx, Request());
  ASSERT_FALSE(again);
  EXPECT_TRUE(platform::Is(again.error(), model::ErrDomainAlreadyExists));
  // Still only the first registration: neither the failed probe nor the refused duplicate wrote a
  // row.
  EXPECT_EQ(repo->saves, 1);

  ASSERT_TRUE(svc->UnregisterLastDS(ctx));
  auto last = svc->LastDS(ctx);
  ASSERT_TRUE(last);
  // LastDS still returns an ended registration and marks it inactive, while searching and
  // unregistering treat it as absent.
  EXPECT_FALSE(last->IsActive);
  auto found = svc->Search(ctx, "x", false);
  EXPECT_TRUE(platform::Is(found.error(), model::ErrDSRegistrationNotFound));
  EXPECT_TRUE(platform::Is(svc->UnregisterLastDS(ctx).error(), model::ErrDSRegistrationNotFound));
  Register();
  // Registering again after the end adds a second row and keeps the first as it is.
  EXPECT_EQ(repo->Rows().size(), 2u);
}

// Each request is broken in one place, and each has to fail before anything is saved.
TEST_F(DirectoryService, ProbeFailures) {
  auto req = Request();
  // The status code in the expected text comes from the secret store and must survive the
  // wrapping.
  req.CredID = "missing";
  auto no_cred = svc->ProbeDSConfiguration(ctx, req);
  ASSERT_FALSE(no_cred);
  EXPECT_EQ(no_cred.error().Message(),
            "domain credentials probe: get credentials failed with status code: 404");
  req = Request();
  req.DS = model::DS::kUnspecified;
  auto unknown = svc->ProbeDSConfiguration(ctx, req);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(),
            "domain credentials probe: unknown directory service: unspecified (0)");
  req = Request();
  // A CA that cannot be parsed has its own error, so it is not mistaken for a connection failure.
  req.RootCAData = "not a certificate";
  auto bad_ca = svc->ProbeDSConfiguration(ctx, req);
  ASSERT_FALSE(bad_ca);
  EXPECT_TRUE(platform::Is(bad_ca.error(), ErrInvalidRootCA));
  EXPECT_EQ(repo->saves, 0);
}

TEST_F(DirectoryService, LoginAndSearchTranslateLDAPKinds) {
  Register();
  conn->login = [](std::string_view, std::string_view) -> platform::Result<std::string> {
    // The wrapped error sits below the connector's own text. The service has to find the kind
    // through it and still keep that text in the message.
    return platform::Failf("AD: login failed: %w", ldap::NewProtocolError(49, "80090308: LdapErr"));
  };
  auto login = svc->Login(ctx, "alice", "wrong");
  ASSERT_FALSE(login);
  EXPECT_TRUE(platform::Is(login.error(), ldap::ErrInvalidCredentials));
  EXPECT_TRUE(login.error().Message().starts_with("invalid credentials: AD: login failed: "));

  std::uint16_t limit = 0;
  conn->search = [&](std::string_view, bool,
                     std::uint16_t l) -> platform::Result<std::vector<model::SearchResult>> {
    // Captured by reference so that the test can see which limit the service handed to the
    // connector.
    limit = l;
    return std::vector<model::SearchResult>{};
  };
  // The connector succeeds with an empty list, and the service turns that into a not-found error.
  auto none = svc->Search(ctx, "nobody", true);
  ASSERT_FALSE(none);
  EXPECT_TRUE(platform::Is(none.error(), model::ErrDomainObjectsNotFound));
  // The fixture's SearchResultSizeLimit of 7 has to arrive unchanged.
  EXPECT_EQ(limit, 7);

  conn->members = [](std::string_view) { return platform::Result<std::vector<model::SearchResult>>{}; };
  // An empty list of members, users or groups is an error as well, with a kind that fits the
  // question asked.
  auto members = svc->MembersByGroupID(ctx, "g1");
  EXPECT_TRUE(platform::Is(members.error(), model::ErrDomainObjectsNotFound));
  EXPECT_TRUE(platform::Is(svc->UsersByGroupID(ctx, "g1").error(), model::ErrUsersNotFound));
  EXPECT_TRUE(platform::Is(svc->GroupsByUserID(ctx, "u1").error(), model::ErrGroupsNotFound));
}

// A caller whose deadline passes gets its answer at once, although the connector is still working.
TEST_F(DirectoryService, CallerLeavesEarly) {
  Register();
  conn->delay = 1500ms;
  conn->search = [](std::string_view, bool,
                    std::uint16_t) -> platform::Result<std::vector<model::SearchResult>> {
    return std::vector<model::SearchResult>{{.ID = "late"}};
  };
  auto [c, cancel] = platform::WithTimeout(ctx, 200ms);
  const auto start = std::chrono::steady_clock::now();
  auto r = svc->Search(c, "smith", false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), platform::ErrDeadlineExceeded));
  // The connector needs 1.5 s and the caller gives up after 200 ms. A service that waited for the
  // connector would miss this limit of 1 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The task started about 200 ms before this wait, so its 1.5 s are over before the fixture is
  // torn down.
  std::this_thread::sleep_for(1500ms);  // the abandoned task ends alone
}

TEST_F(DirectoryService, AbandonedTasksAreBounded) {
  // Takes effect only through the Build that follows; the service made in SetUp has the default
  // bound.
  max_abandoned = 2;
  Build();
  Register();
  conn->delay = 800ms;
  conn->search = [](std::string_view, bool,
                    std::uint16_t) -> platform::Result<std::vector<model::SearchResult>> {
    return std::vector<model::SearchResult>{{.ID = "u", .Type = model::DomainObjectType::kUser}};
  };
  // Calls whose context has already ended start no task, and so abandon none.
  for (int i = 0; i < 3; ++i) {
    auto [c, cancel] = platform::WithCancel(ctx);
    cancel();
    // Three such calls are more than the bound of 2, so the third could be refused as one too many
    // if ended calls took places.
    EXPECT_TRUE(platform::Is(svc->Search(c, "never", false).error(), platform::ErrCanceled));
  }
  // Each caller leaves after 50 ms while its task runs for 800 ms, so after about 100 ms both
  // places are held by abandoned tasks.
  for (int i = 0; i < 2; ++i) {
    auto [c, cancel] = platform::WithTimeout(ctx, 50ms);
    EXPECT_FALSE(svc->Search(c, "slow", false));
  }
  // This call has no deadline of its own, so the refusal comes from the bound and not from the
  // context.
  auto busy = svc->Search(ctx, "slow", false);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(platform::Is(busy.error(), ErrTooManyTasks));
  // Longer than the 800 ms the tasks need, so both have ended and given back their places before
  // the delay is changed.
  std::this_thread::sleep_for(1200ms);
  conn->delay = 0ms;
  EXPECT_TRUE(svc->Search(ctx, "fast", false));
}

// Abandoned password checks take places of their own: past their bound logins are refused, while the other
// questions still have theirs.
TEST_F(DirectoryService, AbandonedLoginsLeaveTheOtherQuestionsTheirPlaces) {
  // With a bound of 4, two abandoned logins are enough for the next one to be refused, so password
  // checks may use only part of the whole.
  max_abandoned = 4;
  Build();
  Register();
  conn->delay = 800ms;
  conn->login = [](std::string_view user, std::string_view) -> platform::Result<std::string> {
    return std::string(user);
  };
  for (int i = 0; i < 2; ++i) {
    auto [c, cancel] = platform::WithTimeout(ctx, 50ms);
    EXPECT_FALSE(svc->Login(c, "nobody", "x"));
  }
  auto busy = svc->Login(ctx, "alice", "x");
  ASSERT_FALSE(busy);
  EXPECT_TRUE(platform::Is(busy.error(), ErrTooManyTasks));
  // Runs while logins are still being refused, which shows that the places of the other questions
  // are free.
  EXPECT_TRUE(svc->GroupByID(ctx, "g1"));
  // Once the abandoned checks have ended alone, logins are served again.
  platform::Result<std::string> again = busy;
  // Asks repeatedly instead of sleeping for a fixed time. The pauses alone allow 100 times 20 ms,
  // about 2 s, against the 800 ms a check takes.
  for (int i = 0; i < 100 && !again; ++i) {
    again = svc->Login(ctx, "alice", "x");
    if (!again) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(again.value_or(""), "alice");
}

TEST_F(DirectoryService, Updates) {
  Register();
  const auto reg = repo->Rows().back();
  // Registering has already called the connector, so later calls are counted from here.
  const int probes = conn->calls;

  // Equal to the registration: neither probed nor written.
  model::UpdateDSRegistrationRequest same{.ID = reg.ID,
                                          .Controller = reg.Controller,
                                          .CredID = reg.CredID,
                                          .Port = reg.Port,
                                          .UseSSL = reg.UseSSL,
                                          .Timeout = reg.Timeout};
  ASSERT_TRUE(svc->UpdateDS(ctx, same));
  EXPECT_EQ(conn->calls, probes);
  EXPECT_EQ(repo->updates, 0);

  // The same server name still probes and writes every field.
  ASSERT_TRUE(svc->UpdateDS(ctx, {.ID = reg.ID, .ServerName = reg.ServerName}));
  EXPECT_EQ(conn->calls, probes + 1);
  ASSERT_EQ(repo->updates, 1);
  // The request named only the server name; the service filled in the other fields from the
  // registration before writing.
  EXPECT_EQ(repo->last_update->Controller, reg.Controller);
  EXPECT_EQ(repo->last_update->Port, reg.Port);

  // A timeout of zero is a value and not a missing field, so it has to be written.
  ASSERT_TRUE(svc->UpdateDS(ctx, {.ID = reg.ID, .Timeout = 0s}));
  EXPECT_EQ(repo->Rows().back().Timeout, 0s);

  // A well-formed ID of another registration and an empty one are both refused; an empty ID does
  // not stand for the current registration.
  for (std::string id : {std::string("00000000-0000-4000-8000-999999999999"), std::string()}) {
    auto other = svc->UpdateDS(ctx, {.ID = id, .Port = 389});
    ASSERT_FALSE(other);
    EXPECT_TRUE(platform::Is(other.error(), model::ErrDSRegistrationNotFound));
  }
  conn->validate = [](auto&) -> platform::Result<void> {
    return platform::Failf("dial tcp: %w", ldap::ErrConnectionRefused);
  };
  auto refused = svc->UpdateDS(ctx, {.ID = reg.ID, .Port = 1});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(platform::Is(refused.error(), ldap::ErrConnectionRefused)) << refused.error().Message();
  // The refused probe came before the write, so the port is still the registered one and not 1.
  EXPECT_EQ(repo->Rows().back().Port, 636);

  ASSERT_TRUE(svc->UnregisterLastDS(ctx));
  // The ID is the right one, but an ended registration can no longer be changed.
  auto gone = svc->UpdateDS(ctx, {.ID = reg.ID, .Port = 389});
  EXPECT_TRUE(platform::Is(gone.error(), model::ErrDSRegistrationNotFound));
}

// The questions of one work scope share the registration and the credentials read at its first question;
// changes reach the questions outside it and those of the next scope.
TEST_F(DirectoryService, ScopeSharesRegistrationAndCredentials) {
  Register();
  conn->search = [](std::string_view, bool, std::uint16_t) {
    return platform::Result<std::vector<model::SearchResult>>(std::vector<model::SearchResult>{{.ID = "u1"}});
  };
  auto scope = std::make_shared<platform::Scope>();
  const auto inScope = platform::WithScope(ctx, scope);
  // The first question in the scope is the one that reads the registration and the credentials;
  // the changes below must come after it.
  ASSERT_TRUE(svc->Search(inScope, "a", false));
  secrets->Put(std::string(kCred), {"cn=bind,dc=corp,dc=example", "changed"});
  // Made outside the scope, so this update is probed with the new port and the new password.
  ASSERT_TRUE(svc->UpdateDS(ctx, {.ID = repo->Rows().back().ID, .Port = 389}));
  ASSERT_TRUE(svc->Search(inScope, "b", false));
  // The update's probe used the new values, so the old ones here can only come from search "b" in
  // its scope.
  EXPECT_EQ(conn->LastConfig().BindPassword, "s3cret");
  EXPECT_EQ(conn->LastConfig().Port, 636);
  // The plain context has no scope, so both values are read again.
  ASSERT_TRUE(svc->Search(ctx, "c", false));
  EXPECT_EQ(conn->LastConfig().BindPassword, "changed");
  EXPECT_EQ(conn->LastConfig().Port, 389);

  scope->End();
  auto next = std::make_shared<platform::Scope>();
  // A new scope starts empty and does not inherit what the ended one had read.
  ASSERT_TRUE(svc->Search(platform::WithScope(ctx, next), "d", false));
  EXPECT_EQ(conn->LastConfig().BindPassword, "changed");
  EXPECT_EQ(conn->LastConfig().Port, 389);
}

TEST_F(DirectoryService, RootCAIsKeptAndUsed) {
  auto req = Request();
  // This field takes the certificate text itself here, and the same text reaches the connector as
  // RootCAData.
  req.RootCAPath = dstest::kTestRootCA;
  ASSERT_TRUE(svc->RegisterNewDS(ctx, req));
  EXPECT_EQ(conn->LastConfig().RootCAData, dstest::kTestRootCA);  // the probe trusts it too
  const auto reg = repo->Rows().back();
  // The registration holds only a key; the certificate itself lies in the secret store under that
  // key.
  ASSERT_FALSE(reg.RootCACredID.empty());
  EXPECT_EQ(secrets->Certificates().at(reg.RootCACredID), dstest::kTestRootCA);

  conn->search = [](std::string_view, bool,
                    std::uint16_t) -> platform::Result<std::vector<model::SearchResult>> {
    return std::vector<model::SearchResult>{{.ID = "u"}};
  };
  ASSERT_TRUE(svc->Search(ctx, "smith", false));
  EXPECT_EQ(conn->LastConfig().RootCAData, dstest::kTestRootCA);

  // A change keeps probing with the kept CA; deleting it drops it from the store.
  ASSERT_TRUE(svc->UpdateDS(ctx, {.ID = reg.ID, .Port = 3269}));
  EXPECT_EQ(conn->LastConfig().RootCAData, dstest::kTestRootCA);
  ASSERT_TRUE(svc->UpdateDS(ctx, {.ID = reg.ID, .DeleteCA = true}));
  // The update that deletes the CA is itself probed without it, so a server that needs it would be
  // noticed before the change is written.
  EXPECT_EQ(conn->LastConfig().RootCAData, "");
  EXPECT_EQ(repo->Rows().back().RootCACredID, "");
  EXPECT_TRUE(secrets->Certificates().empty());

  // A new CA in a change is stored and referenced.
  ASSERT_TRUE(svc->UpdateDS(ctx, {.ID = reg.ID, .RootCA = std::string(dstest::kTestRootCA)}));
  const auto changed = repo->Rows().back();
  EXPECT_FALSE(changed.RootCACredID.empty());
  // Exactly one, because the deleted certificate is gone and the new one was stored once.
  EXPECT_EQ(secrets->Certificates().size(), 1u);

  // A registration that fails to save leaves no certificate behind.
  ASSERT_TRUE(svc->UnregisterLastDS(ctx));
  repo->fail_save = platform::Error::New("UNIQUE constraint failed: ds_registrations.created_at");
  EXPECT_FALSE(svc->RegisterNewDS(ctx, req));
  // The count is the same as after the change above, so the failed registration has added nothing.
  EXPECT_EQ(secrets->Certificates().size(), 1u);
}

TEST_F(DirectoryService, AccessPolicies) {
  // The rule has to exist beforehand, because storing policies never creates one.
  repo->AddRule("obj-1");
  ASSERT_TRUE(svc->UpsertAccessPolicy(ctx, {.ID = "obj-1", .Items = {{"r1"}, {"r2"}}}));
  EXPECT_EQ(repo->Policies().at("obj-1"), (std::vector<std::string>{"r1", "r2"}));
  auto missing = svc->UpsertAccessPolicy(ctx, {.ID = "obj-2", .Items = {}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(platform::Is(missing.error(), model::ErrNotFound));
  // Only the call for the unknown object rolled its transaction back; the successful one is not
  // counted.
  EXPECT_EQ(repo->rollbacks, 1);
}

}  // namespace
}  // namespace quorvane::ds
