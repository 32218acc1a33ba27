/*
 * Runs the processor against in-memory neighbours and checks which records reach the account
 * server, in which batches, and how each run is closed. A test fills the fake repository and
 * directory, builds a processor over them, starts a run and polls until it has ended; then it
 * compares what the fake account server recorded, the errors in the result and the captured log
 * text. The directory's maps and the repository's rules have no lock, so they are to be set before
 * a run starts and left alone until it ends. The account server's state is shared with a live run
 * under a mutex, which lets a test hold an export at a gate and act meanwhile.
 */
#include "quorvane/internal/replication/processor/processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <boost/uuid/uuid_io.hpp>

#include "platform/format.h"
#include "quorvane/internal/ds/model/errors.h"
#include "skelmar/skelmartest/discard.h"

namespace quorvane::replication::processor {
namespace {

namespace dsm = quorvane::ds::model;
using model::DomainObjectType;
using model::ExportObjectInformation;
using platform::Fail;
using platform::Result;
using skelmar::skelmartest::Lines;

// Stands for a failure other than "not found". The two must stay distinct: a missing object is
// passed over without an error, while this one lands in the result, with its text unwrapped.
const platform::Error kDirectoryDown = platform::Error::New("directory down");

// Rules of one registration, searched as the repository does.
class fakeRepo final : public storage::Repository {
 public:
  std::vector<model::Rule> rules;
  // When set, a search fails with it before any rule is looked at.
  std::optional<platform::Error> fail;

  // Data comes from SearchRules alone; this lookup and Rules answer not found whatever the rules
  // field holds.
  Result<model::Rule> Rule(const platform::Context&, storage::Tx*, std::string_view) override {
    return Fail(dsm::ErrNotFound);
  }
  Result<std::vector<model::Rule>> Rules(const platform::Context&, storage::Tx*,
                                         const model::RulesRequest&) override {
    return Fail(dsm::ErrNotFound);
  }
  // The filters are joined: a rule must pass the registration, the object IDs and the type. An
  // empty ID list or kUnspecified switches that filter off. Matches keep the order of the rules
  // field, on which the tests' expected export order rests.
  Result<std::vector<model::Rule>> SearchRules(const platform::Context&, storage::Tx*,
                                               const model::SearchRulesRequest& req) override {
    if (fail) return Fail(*fail);
    std::vector<model::Rule> out;
    for (const auto& r : rules) {
      // The same ID that fakeDirectory::LastDS gives; a search under any other one finds nothing.
      if (req.RegistrationID != "reg-1") continue;
      if (!req.ObjectIDs.empty() && std::ranges::find(req.ObjectIDs, r.ObjectID) == req.ObjectIDs.end())
        continue;
      if (req.ObjectsWithType != DomainObjectType::kUnspecified && r.ObjectType != req.ObjectsWithType)
        continue;
      out.push_back(r);
    }
    // No match is an error, not an empty list. The %w keeps ErrNotFound recognisable under the
    // added text, and a run over no rules has to take it as a success.
    if (out.empty()) return Fail(platform::Errorf("records %w", dsm::ErrNotFound));
    return out;
  }
  Result<void> SoftDeleteRule(const platform::Context&, storage::Tx*, std::string_view) override {
    return {};
  }
  Result<std::string> UpsertRule(const platform::Context&, storage::Tx*,
                                 const model::UpsertRuleRequest&) override {
    return std::string();
  }
};

// Several lookups of a run read the maps at once, which works without a lock only because nothing
// changes them during the run. The two counters are written by those lookups and are therefore
// atomic.
class fakeDirectory final : public ds::Service {
 public:
  // An inactive registration is still returned with its ID and without an error; the flag is the
  // one difference a run can see.
  bool active = true;
  std::map<std::string, dsm::UserInformation> users;
  std::map<std::string, dsm::GroupInformation> groups;
  // Group ID to user IDs. Each user listed must also be in users, since UsersByGroupID reads them
  // with at(), which throws for a missing key; AddGroup keeps this rule.
  std::map<std::string, std::vector<std::string>> members;
  std::set<std::string> broken;                           // objects whose lookup fails with kDirectoryDown
  std::map<std::string, std::chrono::milliseconds> slow;  // users whose lookup takes this long
  std::atomic<int> asking{0};
  std::atomic<int> max_asking{0};  // slow lookups at once

  Result<dsm::GroupInformation> GroupByID(const platform::Context&, std::string_view id) override {
    if (broken.contains(std::string(id))) return Fail(kDirectoryDown);
    auto it = groups.find(std::string(id));
    if (it == groups.end()) return Fail(dsm::ErrGroupNotFound);
    return it->second;
  }
  Result<std::vector<dsm::GroupInformation>> GroupsByUserID(const platform::Context&,
                                                            std::string_view) override {
    return Fail(dsm::ErrGroupsNotFound);
  }
  Result<dsm::RegisteredDS> LastDS(const platform::Context&) override {
    return dsm::RegisteredDS{.ID = "reg-1", .IsActive = active};
  }
  Result<dsm::UserInformation> UserByID(const platform::Context&, std::string_view id) override {
    if (auto it = slow.find(std::string(id)); it != slow.end()) {
      const int now = ++asking;
      // Raises the maximum to now. A failed exchange reloads seen, so with now = 3 and seen = 1,
      // another thread storing 2 leads to a retry, and one storing 4 ends the loop, as the larger
      // value must stay.
      for (int seen = max_asking.load(); now > seen && !max_asking.compare_exchange_weak(seen, now);) {
      }
      // The sleep lies between the increment and the decrement, so lookups that overlap are
      // counted together.
      std::this_thread::sleep_for(it->second);
      --asking;
    }
    if (broken.contains(std::string(id))) return Fail(kDirectoryDown);
    auto it = users.find(std::string(id));
    if (it == users.end()) return Fail(dsm::ErrUserNotFound);
    return it->second;
  }
  Result<std::vector<dsm::UserInformation>> UsersByGroupID(const platform::Context&,
                                                           std::string_view id) override {
    auto it = members.find(std::string(id));
    // A known group without members answers like an unknown one. A run must still export the
    // group's own record then, as the group "empty" shows.
    if (it == members.end() || it->second.empty()) return Fail(dsm::ErrUsersNotFound);
    std::vector<dsm::UserInformation> out;
    for (const auto& m : it->second) out.push_back(users.at(m));
    return out;
  }

  // Every text is derived from the ID so that a test can foretell it: "alice" gives "alice-logon"
  // and the parent "ou-alice". A user already stored under the ID is replaced.
  void AddUser(const std::string& id, bool disabled = false) {
    users[id] = {.ID = id,
                 .FQDN = "corp.test",
                 .LogonName = id + "-logon",
                 .FirstName = "F" + id,
                 .LastName = "L" + id,
                 .Email = id + "@corp.test",
                 .Disabled = disabled,
                 .ParentID = "ou-" + id};
  }
  void AddGroup(const std::string& id, std::vector<std::string> ids) {
    groups[id] = {.ID = id, .FQDN = "corp.test", .Name = id + "-name"};
    for (const auto& u : ids) {
      // Users already present are kept, so one added earlier as disabled stays disabled when it
      // becomes a member.
      if (!users.contains(u)) AddUser(u);
    }
    // Moves the list away, so it has to come after the loop that reads it.
    members[id] = std::move(ids);
  }
};

struct Call {
  std::vector<ExportObjectInformation> objects;
};

// Records every batch; batch number fail_at (from 1) fails with fail_with. A gate holds every export until
// it is opened.
class fakeAccountServer final : public client::AccountServer {
 public:
  // 0 means no failure: the number is compared with the count of batches after the new one is
  // stored, which is at least 1.
  int fail_at = 0;
  // The kind of error decides how the run goes on: one that wraps ErrFatal stops the export, while
  // the default costs only its batch.
  platform::Error fail_with = dsm::ErrUnexpected;
  std::optional<platform::Error> finalize_error;
  bool gated = false;

  // Counts the request, waits at the gate, then records the batch. A request whose context ends at
  // the gate returns the context's error and leaves no batch behind.
  Result<void> ExportObjectsInfo(const platform::Context& ctx, const boost::uuids::uuid&,
                                 const std::vector<ExportObjectInformation>& objects) override {
    // The callback takes the mutex so that its signal can't fall between the waiter's check and
    // its sleep, which would leave the export waiting for good. It is registered before the lock
    // is taken and, being declared first, destroyed after the lock is released, so the callback
    // never has to wait for a mutex held by the thread that registers or removes it.
    auto wake = ctx.OnDone([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    // Counted before the gate, so that AwaitExport can return while the export is still held.
    ++waiting;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !gated || ctx.Done(); });
    // Checked again after the wait, since the gate may have opened and the context ended together;
    // the ended context wins.
    if (ctx.Done()) return Fail(*ctx.Err());
    if (objects.empty()) return {};
    if (++in_flight_ > max_in_flight) max_in_flight = in_flight_;
    // The mutex is free during the sleep so that a second export running at the same time could
    // enter and be counted. Were it held, max_in_flight could not exceed 1 whatever the processor
    // did.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    lock.lock();
    --in_flight_;
    // Stored before the failure is decided, so a failed batch shows up in batches and Sizes too.
    batches.push_back(objects);
    if (static_cast<int>(batches.size()) == fail_at) return Fail(fail_with);
    return {};
  }
  // Records the call before it answers with finalize_error, so a test can see what was asked even
  // when the finalisation fails. Whether the context was still alive is noted at the moment of the
  // call.
  Result<void> FinalizeExportObjectsInfo(const platform::Context& ctx, const boost::uuids::uuid& id,
                                         bool successfully, bool noRegistration) override {
    std::lock_guard lock(mu_);
    finalized.push_back({id, successfully, noRegistration, !ctx.Done()});
    if (finalize_error) return Fail(*finalize_error);
    return {};
  }
  // Waits until an export has been asked for.
  void AwaitExport() {
    std::unique_lock lock(mu_);
    // The count never goes down, so this returns at once when an export was asked for earlier,
    // even if it is already over.
    cv_.wait(lock, [&] { return waiting > 0; });
  }
  void Open() {
    // The flag changes under the mutex that the waiting export checks it with, so the opening
    // can't be missed.
    std::lock_guard lock(mu_);
    gated = false;
    cv_.notify_all();
  }
  std::vector<std::size_t> Sizes() {
    std::lock_guard lock(mu_);
    std::vector<std::size_t> out;
    for (const auto& b : batches) out.push_back(b.size());
    return out;
  }
  // Joins the batches in the order of their arrival, which makes the order of records comparable
  // across batch borders.
  std::vector<ExportObjectInformation> All() {
    std::lock_guard lock(mu_);
    std::vector<ExportObjectInformation> out;
    for (const auto& b : batches) out.insert(out.end(), b.begin(), b.end());
    return out;
  }

  struct Finalized {
    boost::uuids::uuid id;
    bool successfully;
    bool noRegistration;
    bool live;  // its context had not ended
  };
  // Written under the mutex during a run. Tests read these lists directly only once the run has
  // ended or when none was started.
  std::vector<std::vector<ExportObjectInformation>> batches;
  std::vector<Finalized> finalized;
  int max_in_flight = 0;
  int waiting = 0;  // exports asked for

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int in_flight_ = 0;
};

// The rule carries one policy with one role. The role is copied into the exported records, so a
// distinct one tells which rule a record came from.
model::Rule UserRule(const std::string& id, std::string role = "r-user") {
  return {.ID = "rule-" + id,
          .ObjectID = id,
          .ObjectType = DomainObjectType::kUser,
          .Policies = {{{std::move(role)}}}};
}
model::Rule GroupRule(const std::string& id, std::string role = "r-group") {
  return {.ID = "rule-" + id,
          .ObjectID = id,
          .ObjectType = DomainObjectType::kGroup,
          .Policies = {{{std::move(role)}}}};
}

// Make copies the pointers as they are at that moment. A test that replaces a fake or the log
// buffer must do so before Make, or the processor goes on using the old one.
struct ProcessorTest : ::testing::Test {
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  std::shared_ptr<fakeRepo> repo = std::make_shared<fakeRepo>();
  std::shared_ptr<fakeDirectory> dir = std::make_shared<fakeDirectory>();
  std::shared_ptr<fakeAccountServer> accsrv = std::make_shared<fakeAccountServer>();
  platform::Context ctx = platform::Context::Background();

  processor::Config Neighbours(std::uint32_t batch = 100) {
    return {.Logger = skelmar::New({.Level = skelmar::LevelDebug, .Writer = lines, .UseJSONFormat = true}),
            .ExportBatchSize = batch,
            .Repo = repo,
            .DSService = dir,
            .AccSrvClient = accsrv};
  }
  std::shared_ptr<Processor> Make(std::uint32_t batch = 100) { return New(Neighbours(batch)).value(); }
  static ProcessConfig Config(std::vector<std::string> ids = {}) { return {.ObjectIDs = std::move(ids)}; }
  // Starts a run and waits for its end; its result.
  ProcessResult Run(Processor& p, std::vector<std::string> ids = {}) {
    auto id = p.StartProcess(ctx, Config(std::move(ids)));
    EXPECT_TRUE(id) << id.error().Message();
    return Await(p, *id);
  }
  // Polls every 5 ms for up to 2000 rounds, about ten seconds, and then reads the result as it
  // stands, so a stuck run shows as an unfinished result instead of blocking the tests. The ID
  // must be that of the latest run, as a newer start makes the processor forget the earlier one.
  static ProcessResult Await(Processor& p, const boost::uuids::uuid& id) {
    for (int i = 0; i < 2000 && *p.IsProcessRunning(platform::Context::Background(), id); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return p.GetProcessResult(platform::Context::Background(), id).value();
  }
  static std::vector<std::string> Texts(const ProcessResult& r) {
    std::vector<std::string> out;
    for (const auto& e : r.Errors) out.push_back(e.Message());
    return out;
  }
  // A group rule over n users g-<i>.
  void Users(int n) {
    // The users are named u0, u1 and so on. The group has a record of its own, so a run exports n
    // + 1 records: 250 users give 251, and none gives 1.
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) ids.push_back("u" + std::to_string(i));
    dir->AddGroup("g", ids);
    // Replaces whatever rules were there, so the group is the only thing the run selects.
    repo->rules = {GroupRule("g")};
  }
};

TEST_F(ProcessorTest, BatchSizeIsBounded) {
  struct Case {
    std::uint32_t given;
    std::uint32_t used;
    std::string log;
  };
  for (
      const auto& c : std::vector<Case>{
          {0, 100,
           R"("msg":"replication export batch size less than 1: set default value","given":0,"default":100)"},
          {5000, 1000,
           R"("msg":"replication export batch size exceeds largest: set maximum value","given":5000,"maximum":1000)"},
          {1000, 1000, ""},
          {1, 1, ""}}) {
    SCOPED_TRACE(c.given);
    // A fresh buffer for each case; otherwise the warnings of earlier cases would still be in the
    // text when a valid size is expected to log nothing.
    lines = std::make_shared<Lines>();
    EXPECT_EQ(Make(c.given)->ExportBatchSize(), c.used);
    if (c.log.empty()) {
      EXPECT_EQ(lines->Text(), "");
    } else {
      EXPECT_NE(lines->Text().find(c.log), std::string::npos) << lines->Text();
    }
  }
}

// Each case takes away one neighbour and leaves the other two, and the wrapped ErrNotInitialized
// must still be found under the prefix.
TEST_F(ProcessorTest, NewChecksTheNeighbours) {
  struct Case {
    std::function<void(processor::Config&)> drop;
    std::string text;
  };
  for (auto& c : std::vector<Case>{
           {[](auto& c) { c.Repo.reset(); }, "processor config validate failed: repository not initialized"},
           {[](auto& c) { c.DSService.reset(); },
            "processor config validate failed: directory service not initialized"},
           {[](auto& c) { c.AccSrvClient.reset(); },
            "processor config validate failed: account server client not initialized"},
       }) {
    auto config = Neighbours();
    c.drop(config);
    auto r = New(config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.text);
    EXPECT_TRUE(platform::Is(r.error(), dsm::ErrNotInitialized));
  }
}

// Run IDs are random ones of version 4, which the nil ID is not, so it can't match a run; nothing
// has been started here either.
TEST_F(ProcessorTest, UnknownProcesses) {
  auto p = Make();
  boost::uuids::uuid nil{};
  EXPECT_TRUE(platform::Is(p->IsProcessRunning(ctx, nil).error(), ErrProcessNotFound));
  EXPECT_TRUE(platform::Is(p->GetProcessResult(ctx, nil).error(), ErrProcessNotFound));
  EXPECT_EQ(p->GetProcessResult(ctx, nil).error().Message(), "replication process not found");
}

TEST_F(ProcessorTest, OneRunAtATime) {
  Users(3);
  // Holds the first run at its export. Without the gate three users might be exported before the
  // second start, which would then succeed.
  accsrv->gated = true;
  auto p = Make();
  auto first = p->StartProcess(ctx, Config());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->version(), boost::uuids::uuid::version_random_number_based);
  EXPECT_TRUE(*p->IsProcessRunning(ctx, *first));
  auto second = p->StartProcess(ctx, Config());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "replication process already exists");
  EXPECT_TRUE(platform::Is(second.error(), dsm::ErrAlreadyExists));
  EXPECT_FALSE(p->GetProcessResult(ctx, *first)->Finished);

  accsrv->Open();
  auto done = Await(*p, *first);
  EXPECT_TRUE(done.Finished);
  EXPECT_TRUE(done.Errors.empty());
  auto third = p->StartProcess(ctx, Config());
  ASSERT_TRUE(third);
  EXPECT_NE(*third, *first);
  // The third start has taken the place of the first run, whose ID is now as unknown as one never
  // given out.
  EXPECT_TRUE(platform::Is(p->IsProcessRunning(ctx, *first).error(), ErrProcessNotFound));
  Await(*p, *third);
}

// The caller's context is cancelled right after the start, yet all 251 records arrive: 250 members
// and the group.
TEST_F(ProcessorTest, CallersCancellationDoesNotStopTheRun) {
  Users(250);
  auto p = Make();
  auto [cctx, cancel] = platform::WithCancel(ctx);
  auto id = p->StartProcess(cctx, Config());
  ASSERT_TRUE(id);
  cancel();
  auto r = Await(*p, *id);
  EXPECT_TRUE(r.Errors.empty()) << platform::Errorf("%v", Texts(r).size()).Message();
  EXPECT_EQ(accsrv->All().size(), 251u);
}

// Sizes are worked out from users + 1 records. 199 users at 100 make exactly two full batches with
// no rest, 2600 at 1000 leave a last one of 601, and a batch size of 0 falls back to 100, so 150
// records go out as 100 and 50.
TEST_F(ProcessorTest, BatchBoundaries) {
  struct Case {
    int users;  // plus the group record
    std::uint32_t batch;
    std::vector<std::size_t> sizes;
  };
  for (const auto& c : std::vector<Case>{{0, 1, {1}},
                                         {249, 100, {100, 100, 50}},
                                         {199, 100, {100, 100}},
                                         {999, 1000, {1000}},
                                         {2600, 1000, {1000, 1000, 601}},
                                         {4, 1, {1, 1, 1, 1, 1}},
                                         {149, 0, {100, 50}}}) {
    SCOPED_TRACE(c.users);
    // The account server and the directory are renewed for each case, since batches, finalisations
    // and users would otherwise add up.
    accsrv = std::make_shared<fakeAccountServer>();
    dir = std::make_shared<fakeDirectory>();
    Users(c.users);
    auto r = Run(*Make(c.batch));
    EXPECT_TRUE(r.Errors.empty());
    EXPECT_EQ(accsrv->Sizes(), c.sizes);
    EXPECT_EQ(accsrv->max_in_flight, 1);
    ASSERT_EQ(accsrv->finalized.size(), 1u);
    EXPECT_TRUE(accsrv->finalized[0].successfully);
    EXPECT_FALSE(accsrv->finalized[0].noRegistration);
  }
}

// Five rules give five records: alice, the group admins with bob and carol, and the group empty.
// The disabled user is left out both under its own rule and as a member, and the rule for an
// object the directory doesn't know is passed over; neither counts as an error.
TEST_F(ProcessorTest, RecordsOfUserAndGroupRules) {
  dir->AddUser("alice");
  dir->AddUser("off", true);
  dir->AddGroup("admins", {"bob", "off", "carol"});
  dir->AddGroup("empty", {});
  repo->rules = {UserRule("alice"), UserRule("off"), GroupRule("admins"), GroupRule("empty", "r-empty"),
                 UserRule("gone")};
  auto r = Run(*Make());
  EXPECT_TRUE(r.Errors.empty());
  auto all = accsrv->All();
  ASSERT_EQ(all.size(), 5u);
  // A record has one ID in its user part and another in its group part, so the part has to be
  // named.
  EXPECT_EQ(all[0].UserInformation::ID, "alice");
  EXPECT_TRUE(all[0].UserReplicationRule);
  EXPECT_EQ(all[0].ParentID, "ou-alice");
  EXPECT_EQ(all[0].EMail, "alice@corp.test");
  EXPECT_EQ(all[0].LogonName, "alice-logon");
  EXPECT_EQ(all[0].Policies.Items, std::vector<model::Policy>{{"r-user"}});
  EXPECT_EQ(all[1].Type, DomainObjectType::kGroup);
  EXPECT_EQ(all[1].GroupInformation::ID, "admins");
  EXPECT_EQ(all[1].GroupName, "admins-name");
  EXPECT_EQ(all[1].UserInformation::ID, "");
  // The group fake has "corp.test" here, but a group's record leaves this field empty.
  EXPECT_EQ(all[1].FQDN, "");
  EXPECT_EQ(all[2].UserInformation::ID, "bob");
  // A user reached through a group has that group as parent instead of its own "ou-bob", carries
  // the group's policies and is not marked as having a user rule.
  EXPECT_EQ(all[2].ParentID, "admins");
  EXPECT_FALSE(all[2].UserReplicationRule);
  EXPECT_EQ(all[2].Policies.Items, std::vector<model::Policy>{{"r-group"}});
  EXPECT_EQ(all[3].UserInformation::ID, "carol");
  EXPECT_EQ(all[4].GroupInformation::ID, "empty");
  for (const auto& o : all) EXPECT_FALSE(o.Disabled);
}

// The rules of the named objects come first, here g4 with all its members; then come the groups
// that hold a named user, reduced to that user. So u2 is exported twice, under g1 and g2 with
// their own roles, and u5 goes out only as a member of g4, not under its rule r5.
TEST_F(ProcessorTest, TargetedRun) {
  dir->AddGroup("g1", {"u1", "u2"});
  dir->AddGroup("g2", {"u2", "u3"});
  dir->AddGroup("g3", {"u4"});
  dir->AddGroup("g4", {"u5", "u6"});
  repo->rules = {GroupRule("g1", "r1"), GroupRule("g2", "r2"), GroupRule("g3", "r3"), GroupRule("g4", "r4"),
                 UserRule("u5", "r5")};
  // u2 has no rule of its own; g4 is named whole, its members count as named; g3 holds no named user.
  auto r = Run(*Make(), {"u2", "g4"});
  EXPECT_TRUE(r.Errors.empty());
  std::vector<std::string> got;
  for (const auto& o : accsrv->All()) {
    // Short form of a record: "G:g4/r4" is a group with its role, "u2<g1/r1" a user with parent
    // and role.
    got.push_back(o.Type == DomainObjectType::kGroup
                      ? "G:" + o.GroupInformation::ID + "/" + o.Policies.Items[0].RoleID
                      : o.UserInformation::ID + "<" + o.ParentID + "/" + o.Policies.Items[0].RoleID);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"G:g4/r4", "u5<g4/r4", "u6<g4/r4", "G:g1/r1", "u2<g1/r1",
                                           "G:g2/r2", "u2<g2/r2"}));
}

// Both halves end as successes without a batch. An inactive registration is reported through the
// noRegistration flag even though a rule exists; an active one without rules leaves the flag
// false.
TEST_F(ProcessorTest, NoRegistrationAndNoRules) {
  dir->active = false;
  repo->rules = {UserRule("alice")};
  auto r = Run(*Make());
  EXPECT_TRUE(r.Finished);
  EXPECT_TRUE(r.Errors.empty());
  ASSERT_EQ(accsrv->finalized.size(), 1u);
  EXPECT_TRUE(accsrv->finalized[0].successfully);
  EXPECT_TRUE(accsrv->finalized[0].noRegistration);

  dir->active = true;
  repo->rules.clear();
  accsrv = std::make_shared<fakeAccountServer>();
  r = Run(*Make());
  EXPECT_TRUE(r.Errors.empty());
  EXPECT_TRUE(accsrv->batches.empty());
  ASSERT_EQ(accsrv->finalized.size(), 1u);
  EXPECT_TRUE(accsrv->finalized[0].successfully);
  EXPECT_FALSE(accsrv->finalized[0].noRegistration);
}

// The run is still finalised on the account server, as failed, although it never came to an
// export.
TEST_F(ProcessorTest, FailureOfTheRulesEndsTheRun) {
  repo->fail = kDirectoryDown;
  auto r = Run(*Make());
  EXPECT_EQ(Texts(r), std::vector<std::string>{"directory down"});
  ASSERT_EQ(accsrv->finalized.size(), 1u);
  EXPECT_FALSE(accsrv->finalized[0].successfully);
  EXPECT_NE(lines->Text().find(R"("msg":"replication process failed")"), std::string::npos);
}

// 500 records would make five batches. The second is answered with a wrapped ErrFatal, so the
// server sees just two, and batches already gathered by then are dropped without an error of their
// own.
TEST_F(ProcessorTest, FatalAnswerStopsTheExport) {
  Users(499);  // five batches of 100
  accsrv->fail_at = 2;
  accsrv->fail_with = platform::Errorf("%w status code 404", dsm::ErrFatal);
  auto p = Make();
  auto r = Run(*p);
  EXPECT_EQ(Texts(r), std::vector<std::string>{"fatal status code 404"});
  EXPECT_EQ(accsrv->Sizes(), (std::vector<std::size_t>{100, 100}));
  ASSERT_EQ(accsrv->finalized.size(), 1u);
  EXPECT_FALSE(accsrv->finalized[0].successfully);
  const std::string logs = lines->Text();
  EXPECT_NE(logs.find(R"("msg":"replication process failed")"), std::string::npos);
  // A failed run logs both lines: the failure, and the completion that carries the outcome.
  EXPECT_NE(logs.find(R"("msg":"replication process completed")"), std::string::npos);
  EXPECT_NE(logs.find(R"("successfully":false)"), std::string::npos);
}

// The failure of the third batch is recorded once and the remaining two are still sent. The count
// of five includes the failed one, and the run as a whole ends as failed.
TEST_F(ProcessorTest, OtherExportFailuresLoseOneBatch) {
  Users(499);
  accsrv->fail_at = 3;
  auto r = Run(*Make());
  EXPECT_EQ(Texts(r), std::vector<std::string>{"unexpected"});
  EXPECT_EQ(accsrv->Sizes().size(), 5u);
  EXPECT_FALSE(accsrv->finalized.at(0).successfully);
}

// The failed lookup costs only its own rule: a and c are exported around it, but one recorded
// error is enough to finalise the run as failed.
TEST_F(ProcessorTest, DirectoryFailureForOneRule) {
  dir->AddUser("a");
  dir->AddUser("b");
  dir->AddUser("c");
  dir->broken = {"b"};
  repo->rules = {UserRule("a"), UserRule("b"), UserRule("c")};
  auto r = Run(*Make());
  EXPECT_EQ(Texts(r), std::vector<std::string>{"directory down"});
  ASSERT_EQ(accsrv->All().size(), 2u);
  EXPECT_EQ(accsrv->All()[1].UserInformation::ID, "c");
  EXPECT_FALSE(accsrv->finalized.at(0).successfully);
  EXPECT_NE(lines->Text().find(R"("msg":"replication process","process_id")"), std::string::npos);
}

// The account server is told of a success, as the export had no errors. Its refusal then becomes
// an error of the run, so the log reports the opposite of what was sent.
TEST_F(ProcessorTest, FailedFinalize) {
  Users(3);
  accsrv->finalize_error = platform::Errorf("%w status code 500", dsm::ErrUnexpected);
  auto r = Run(*Make());
  EXPECT_EQ(Texts(r), std::vector<std::string>{"unexpected status code 500"});
  EXPECT_TRUE(accsrv->finalized.at(0).successfully);
  const std::string logs = lines->Text();
  EXPECT_NE(logs.find(R"("msg":"finalize replication process failed")"), std::string::npos);
  EXPECT_NE(logs.find(R"("successfully":false)"), std::string::npos) << logs;
}

TEST_F(ProcessorTest, CloseStopsTheRunningProcess) {
  Users(250);
  accsrv->gated = true;
  auto p = Make();
  auto id = p->StartProcess(ctx, Config());
  ASSERT_TRUE(id);
  // Makes sure the run is inside an export when Close comes. The gate is never opened, so only the
  // end of the export's context can release it.
  accsrv->AwaitExport();
  ASSERT_TRUE(p->Close());
  // Close has waited for the run: it is over, failed, and finalised as failed on a live context.
  auto r = p->GetProcessResult(ctx, *id).value();
  EXPECT_TRUE(r.Finished);
  // A single error, although the stop reaches several stages of the run.
  EXPECT_EQ(Texts(r), std::vector<std::string>{"context canceled"});
  ASSERT_EQ(accsrv->finalized.size(), 1u);
  EXPECT_FALSE(accsrv->finalized[0].successfully);
  // The export's context has ended, so the finalisation has to run under another one to reach the
  // server at all.
  EXPECT_TRUE(accsrv->finalized[0].live);
  EXPECT_TRUE(accsrv->batches.empty());
  const std::string logs = lines->Text();
  EXPECT_NE(logs.find(R"("msg":"replication process completed")"), std::string::npos) << logs;
  EXPECT_NE(logs.find(R"("successfully":false)"), std::string::npos) << logs;
  // Nothing of the run comes afterwards, and no run starts any more.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(lines->Text(), logs);
  EXPECT_EQ(accsrv->finalized.size(), 1u);
  EXPECT_TRUE(platform::Is(p->StartProcess(ctx, Config()).error(), ErrProcessorClosed));
  EXPECT_TRUE(p->Close());
}

// With no run there is nothing to stop or to finalise, so the account server hears nothing.
TEST_F(ProcessorTest, CloseWithoutARun) {
  auto p = Make();
  EXPECT_TRUE(p->Close());
  EXPECT_TRUE(accsrv->finalized.empty());
}

TEST_F(ProcessorTest, RulesAreLookedUpTogetherAndExportedInOrder) {
  std::vector<std::string> want;
  for (int i = 0; i < 12; ++i) {
    const std::string id = "u" + std::to_string(i);
    dir->AddUser(id);
    // Rules 0, 3, 6 and 9 take 40 ms and the others 5, so u1 and u2 have their answers before u0.
    // An export in the order of the answers would therefore differ from want.
    dir->slow[id] = std::chrono::milliseconds(i % 3 == 0 ? 40 : 5);  // earlier rules answer later
    repo->rules.push_back(UserRule(id));
    want.push_back(id);
  }
  auto r = Run(*Make(5));
  EXPECT_TRUE(r.Errors.empty());
  std::vector<std::string> got;
  for (const auto& o : accsrv->All()) got.push_back(o.UserInformation::ID);
  EXPECT_EQ(got, want);
  // All twelve users are slow ones, so each lookup is counted. More than one at once shows that
  // they overlap, and 8 is the most a run may have open.
  EXPECT_GT(dir->max_asking.load(), 1);
  EXPECT_LE(dir->max_asking.load(), 8);
}

}  // namespace
}  // namespace quorvane::replication::processor
