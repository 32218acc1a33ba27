// The replication service over a real SQLite storage, a directory stand-in and a processor double.
#include "quorvane/internal/replication/service.h"

#include <gtest/gtest.h>

#include "quorvane/internal/replication/tests/fakes.h"
#include "skelmar/skelmartest/discard.h"

namespace quorvane::replication {
namespace {

using model::DomainObjectType;
using testing::Stack;
namespace dsm = quorvane::ds::model;

// GoogleTest builds a new fixture for each test, and with it a new Stack: no rule, registration or
// run carries over from one test to the next.
struct ReplicationService : ::testing::Test {
  Stack s{skelmar::New({.Writer = skelmar::skelmartest::NewDiscard()})};
  platform::Context ctx = platform::Context::Background();

  // A valid request in which just the object, the registration and the type vary. The single
  // policy with "role-1" is the value the tests look for when they check that policies come back
  // unchanged.
  static model::UpsertRuleRequest Req(std::string object, std::string reg,
                                      DomainObjectType type = DomainObjectType::kUser) {
    return {.ObjectID = std::move(object),
            .ObjectType = type,
            .ObjectFQDN = "corp.example",
            .Policies = {{{"role-1"}}},
            .RegistrationID = std::move(reg)};
  }
};

TEST_F(ReplicationService, NewNamesTheFirstMissingPart) {
  auto full = ServiceConfig{.Repository = s.repo,
                            .Transacter = s.storage,
                            .DSService = s.directory,
                            .AccountServer = std::make_shared<testing::NoAccountServer>(),
                            .Processor = s.processor};
  EXPECT_TRUE(New(full));  // without a logger too
  struct Case {
    std::function<void(ServiceConfig&)> drop;
    const char* text;
  };
  // The first case drops two parts and expects the repository to be named, which pins the order of
  // the checks: repository before transacter. The other cases drop one part each and pin the text.
  for (const auto& c : std::vector<Case>{
           {[](ServiceConfig& c) {
              c.Repository = nullptr;
              c.Transacter = nullptr;
            },
            "repository not initialized"},
           {[](ServiceConfig& c) { c.Transacter = nullptr; }, "transaction manager not initialized"},
           {[](ServiceConfig& c) { c.DSService = nullptr; }, "directory service not initialized"},
           {[](ServiceConfig& c) { c.AccountServer = nullptr; }, "account server client not initialized"},
           {[](ServiceConfig& c) { c.Processor = nullptr; }, "replication processor not initialized"}}) {
    // Works on a copy, so a part dropped in one case is back in the next.
    auto cfg = full;
    c.drop(cfg);
    auto svc = New(cfg);
    ASSERT_FALSE(svc);
    EXPECT_EQ(svc.error().Message(), c.text);
    // The texts differ but the kind is shared, so callers can test for one error whichever part is
    // absent.
    EXPECT_TRUE(platform::Is(svc.error(), dsm::ErrNotInitialized));
  }
}

// Follows one registration through its life: none yet, current, marked as deleted, and at last a
// directory that fails.
TEST_F(ReplicationService, CurrentRegistration) {
  auto none = s.svc->ActualRegistrationID(ctx);
  ASSERT_FALSE(none);
  EXPECT_TRUE(platform::Is(none.error(), dsm::ErrNotFound));

  const auto reg = s.Register("corp.example");
  EXPECT_EQ(s.svc->ActualRegistrationID(ctx).value(), reg);
  // This rule is stored while the registration is current, so that the later listings have
  // something to find or to miss.
  ASSERT_TRUE(s.svc->UpsertRule(ctx, Req("u1", reg)));

  ASSERT_TRUE(s.regs->MarkAsDeletedLastDS(ctx, nullptr));
  auto inactive = s.svc->ActualRegistrationID(ctx);
  ASSERT_FALSE(inactive);
  EXPECT_EQ(inactive.error().Message(), "directory service registration not found");
  // Without a registration in the filter the service looks up the current one first. There is none
  // now, so the call fails although the rule for "u1" is still stored.
  auto rules = s.svc->Rules(ctx, {});
  ASSERT_FALSE(rules);
  EXPECT_TRUE(platform::Is(rules.error(), dsm::ErrNotFound));
  // Named explicitly, an unregistered registration still lists its live rules.
  EXPECT_EQ(s.svc->Rules(ctx, {.RegistrationID = reg}).value().size(), 1u);

  // An error other than "not found" reaches the caller with its own text, so an outage is not
  // mistaken for an absent registration.
  s.directory->fail = platform::Error::New("directory down");
  EXPECT_EQ(s.svc->Rules(ctx, {}).error().Message(), "directory down");
}

// Starts from a batch of two that succeeds, so that the count after the failing batch can be
// compared with a known number.
TEST_F(ReplicationService, UpsertRulesIsAllOrNothing) {
  const auto reg = s.Register("corp.example");
  ASSERT_TRUE(s.svc->UpsertRules(ctx, {Req("u1", reg), Req("g1", reg, DomainObjectType::kGroup)}));
  EXPECT_EQ(s.svc->Rules(ctx, {}).value().size(), 2u);

  // The request that fails stands in the middle on purpose. "u2" comes before it and would raise
  // the count to 3 if its write were kept; the count of 2 below shows that the whole batch was
  // undone.
  auto failed = s.svc->UpsertRules(ctx, {Req("u2", reg), Req("u3", "no-such-registration"), Req("u4", reg)});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(platform::Is(failed.error(), dsm::ErrNotFound));
  EXPECT_EQ(s.svc->Rules(ctx, {}).value().size(), 2u);
  // An empty batch is a success and not a bad request.
  EXPECT_TRUE(s.svc->UpsertRules(ctx, {}));
}

TEST_F(ReplicationService, MatchRules) {
  const auto reg = s.Register("corp.example");
  ASSERT_TRUE(s.svc->UpsertRules(ctx, {Req("u1", reg), Req("g1", reg, DomainObjectType::kGroup)}));

  EXPECT_TRUE(s.svc->MatchRules(ctx, {}).value().empty());  // no identifiers: no registration needed
  // As soon as there are identifiers the registration must be named: unlike Rules, this call does
  // not fall back to the current one, even though one exists here.
  auto unnamed = s.svc->MatchRules(ctx, {.ObjectIDs = {"u1"}});
  ASSERT_FALSE(unnamed);
  EXPECT_TRUE(platform::Is(unnamed.error(), ErrRegistrationIDExpected));
  // The specific error also matches the broader kind, so both checks must keep holding if the
  // error is redefined.
  EXPECT_TRUE(platform::Is(unnamed.error(), dsm::ErrExpected));
  // An unknown registration matches nothing and is no error, whereas storing a rule under one
  // fails.
  EXPECT_TRUE(s.svc->MatchRules(ctx, {.RegistrationID = "unknown", .ObjectIDs = {"u1"}}).value().empty());

  // Identifiers without a rule are left out of the answer: two are asked for and one hit comes
  // back.
  auto hits = s.svc->MatchRules(ctx, {.RegistrationID = reg, .ObjectIDs = {"u1", "nobody"}}).value();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].ObjectID, "u1");
  EXPECT_EQ(hits[0].Policies, (model::Policies{{{"role-1"}}}));
}

TEST_F(ReplicationService, UsersByRule) {
  const auto reg = s.Register("corp.example");
  // Disabled and ParentID are set to values other than their defaults, so the checks below can
  // tell a copied field from a dropped one.
  s.directory->users["u1"] = {.ID = "u1",
                              .FQDN = "corp.example",
                              .LogonName = "alice",
                              .FirstName = "Alice",
                              .LastName = "Smith",
                              .Email = "alice@corp.example",
                              .Disabled = true,
                              .ParentID = "ou"};
  s.directory->members["g1"] = {{.ID = "u2", .LogonName = "bob"}, {.ID = "u3", .LogonName = "carol"}};
  const auto user = s.svc->UpsertRule(ctx, Req("u1", reg)).value();
  const auto group = s.svc->UpsertRule(ctx, Req("g1", reg, DomainObjectType::kGroup)).value();
  // This rule and the next two are accepted although they can't be resolved: a group without
  // members, an object of unspecified type and a user the directory does not know. The errors
  // appear when the users are asked for.
  const auto empty = s.svc->UpsertRule(ctx, Req("g2", reg, DomainObjectType::kGroup)).value();
  const auto odd = s.svc->UpsertRule(ctx, Req("x", reg, DomainObjectType::kUnspecified)).value();
  const auto gone = s.svc->UpsertRule(ctx, Req("u9", reg)).value();

  auto one = s.svc->UsersByRuleID(ctx, user).value();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].EMail, "alice@corp.example");
  EXPECT_EQ(one[0].LogonName, "alice");
  EXPECT_TRUE(one[0].Disabled);
  // The directory gave "ou", yet the result is empty: the parent is not passed on for a user rule.
  EXPECT_EQ(one[0].ParentID, "");
  EXPECT_EQ(one[0].Policies, (model::Policies{{{"role-1"}}}));

  ASSERT_TRUE(s.svc->DeleteRule(ctx, group));  // a deleted rule is served like a live one
  auto members = s.svc->UsersByRuleID(ctx, group).value();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[1].LogonName, "carol");

  // The directory's own errors come through, which keeps a group without users apart from an
  // unknown user.
  EXPECT_TRUE(platform::Is(s.svc->UsersByRuleID(ctx, empty).error(), dsm::ErrUsersNotFound));
  EXPECT_TRUE(platform::Is(s.svc->UsersByRuleID(ctx, gone).error(), dsm::ErrUserNotFound));
  auto unspecified = s.svc->UsersByRuleID(ctx, odd);
  ASSERT_FALSE(unspecified);
  EXPECT_EQ(unspecified.error().Message(), "expected unspecified domain object type");
  auto missing = s.svc->UsersByRuleID(ctx, "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(missing.error().Message(), "records not found");
}

// Takes two runs through the processor double, one that succeeds and one that fails. Nothing ends
// by itself, so each state can be checked without waiting.
TEST_F(ReplicationService, RunsThroughTheProcessor) {
  const auto id = s.svc->StartReplication(ctx, {.ObjectIDs = {"u1"}}).value();
  EXPECT_EQ(s.processor->last.ObjectIDs, std::vector<std::string>{"u1"});
  // The first run has not been finished, so the double refuses a second one, and its refusal must
  // reach the caller as "already exists".
  EXPECT_TRUE(platform::Is(s.svc->StartReplication(ctx, {}).error(), dsm::ErrAlreadyExists));

  EXPECT_TRUE(s.svc->IsReplicationRunning(ctx, id).value());
  auto running = s.svc->GetReplicationStatus(ctx, id).value();
  EXPECT_EQ(running.State, model::ReplicationState::kInProgress);
  EXPECT_EQ(running.Info, "Replication process is running");

  s.processor->Finish();
  auto done = s.svc->GetReplicationStatus(ctx, id).value();
  EXPECT_EQ(done.State, model::ReplicationState::kSucceeded);
  EXPECT_EQ(done.Info, "Replication process completed successfully");

  // Possible now because Finish ended the first run; from here on the double knows this id and no
  // longer the first.
  const auto second = s.svc->StartReplication(ctx, {}).value();
  // One error is enough to turn the state to failed. Its text does not show in Info, which stays
  // the fixed sentence.
  s.processor->Finish({platform::Error::New("export failed")});
  auto failed = s.svc->GetReplicationStatus(ctx, second).value();
  EXPECT_EQ(failed.State, model::ReplicationState::kFailed);
  EXPECT_EQ(failed.Info, "Replication process failed");

  // The first run succeeded, but its state is gone once a later run has started: the answer is an
  // error and not the old outcome.
  auto old = s.svc->GetReplicationStatus(ctx, id);
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().Message(), "replication process not found");
}

}  // namespace
}  // namespace quorvane::replication
