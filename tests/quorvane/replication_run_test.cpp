// Replication runs end to end: a 389 Directory Server seeded as a FreeIPA directory with thousands of users
// in groups, the real directory service, rule storage and processor, and the account-server client through
// the stand-in agent core to a fake account server that records every batch.
#include <gtest/gtest.h>

#include <set>

#include <boost/uuid/uuid_io.hpp>
#include <nlohmann/json.hpp>

#include "quorvane/internal/ds/model/errors.h"
#include "replication_stack.h"
#include "skelmar/skelmartest/discard.h"

namespace quorvane::replication::testing {
namespace {

using model::DomainObjectType;
using nlohmann::json;

constexpr int kUsers = 3000;  // 30 groups of 100, every tenth user disabled

dirlink::fixtures::DirsrvServer* dirsrv = nullptr;

class DirsrvEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    quorvane::ds::ldap::SetLogger(Quiet());
    server_ = std::make_unique<dirlink::fixtures::DirsrvServer>(kSuffix, Seed(kUsers, true));
    dirsrv = server_.get();
  }
  void TearDown() override {
    dirsrv = nullptr;
    server_.reset();
  }

 private:
  std::unique_ptr<dirlink::fixtures::DirsrvServer> server_;
};
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new DirsrvEnvironment);

struct ReplicationRun : ::testing::Test {
  std::unique_ptr<ReplicationStack> stack;
  void SetUp() override { stack = std::make_unique<ReplicationStack>(dirsrv->port()); }
  std::vector<json> Objects() {
    std::vector<json> out;
    for (const auto& b : stack->cloud.Batches()) {
      for (auto& o : json::parse(b.body)) out.push_back(std::move(o));
    }
    return out;
  }
};

TEST_F(ReplicationRun, FullRunOverEveryGroup) {
  for (int g = 0; g < kUsers / kGroupSize; ++g) stack->Rule(GroupID(g), DomainObjectType::kGroup, "r-group");
  stack->Rule(UserID(5), DomainObjectType::kUser, "r-user");
  stack->Rule(UserID(9), DomainObjectType::kUser, "r-user");  // disabled
  auto p = stack->NewProcessor(1000);
  auto [cctx, cancel] = platform::WithCancel(stack->ctx);
  auto id = p->StartProcess(cctx, stack->Config());
  ASSERT_TRUE(id) << id.error().Message();
  cancel();  // the request that started the run has ended; the run goes on
  auto r = stack->Await(*p, *id);
  ASSERT_TRUE(r.Finished);
  ASSERT_TRUE(r.Errors.empty()) << r.Errors[0].Message();

  // 30 group records, 2700 enabled members and one user rule: 2731 in batches of 1000.
  std::vector<std::size_t> sizes;
  for (const auto& b : stack->cloud.Batches()) sizes.push_back(b.size);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 731}));
  EXPECT_EQ(stack->cloud.MaxInFlight(), 1);
  const auto objects = Objects();
  std::set<std::string> groups;
  int users = 0;
  for (const auto& o : objects) {
    EXPECT_FALSE(o["disabled"].get<bool>());
    if (o["type"] == "group") {
      groups.insert(o["id"].get<std::string>());
      EXPECT_EQ(o["group_name"].get<std::string>().substr(0, 1), "g");
      continue;
    }
    ++users;
    if (o["user_replication_rule"].get<bool>()) {
      EXPECT_EQ(o["id"], UserID(5));
      EXPECT_EQ(o["policies"], json::parse(R"([{"role_id":"r-user"}])"));
    } else {
      EXPECT_EQ(o["parent_id"].get<std::string>().substr(0, 4), "id-g");
      EXPECT_EQ(o["email"].get<std::string>().find("@ipa.example") != std::string::npos, true);
    }
  }
  EXPECT_EQ(groups.size(), 30u);
  EXPECT_EQ(users, 2701);
  auto fin = stack->cloud.Finalizes();
  ASSERT_EQ(fin.size(), 1u);
  EXPECT_EQ(fin[0].process, boost::uuids::to_string(*id));
  EXPECT_EQ(fin[0].query, "successfully=true");
}

TEST_F(ReplicationRun, TargetedRun) {
  for (int g = 0; g < 5; ++g) stack->Rule(GroupID(g), DomainObjectType::kGroup, "r-g" + std::to_string(g));
  // u150 belongs to g1 and has no rule of its own; g3 is named whole.
  auto p = stack->NewProcessor(100);
  auto id = p->StartProcess(stack->ctx, stack->Config({UserID(150), GroupID(3)}));
  ASSERT_TRUE(id) << id.error().Message();
  auto r = stack->Await(*p, *id);
  ASSERT_TRUE(r.Errors.empty()) << r.Errors[0].Message();
  std::multiset<std::string> got;
  for (const auto& o : Objects()) {
    got.insert(o["type"] == "group" ? "G:" + o["id"].get<std::string>()
                                    : o["parent_id"].get<std::string>() + "/" +
                                          o["policies"][0]["role_id"].get<std::string>());
  }
  EXPECT_EQ(got.count("G:" + GroupID(3)), 1u);
  EXPECT_EQ(got.count(GroupID(3) + "/r-g3"), 90u);
  EXPECT_EQ(got.count("G:" + GroupID(1)), 1u);
  EXPECT_EQ(got.count(GroupID(1) + "/r-g1"), 1u);
  EXPECT_EQ(got.size(), 93u);
}

// A server that skips its syntax checks hands out names that are not UTF-8: they are exported with U+FFFD in
// place of the bad bytes, and the run completes.
TEST_F(ReplicationRun, NameThatIsNotUtf8IsExportedWithReplacementCharacters) {
  const auto syntaxCheck = [](const char* on) {
    dirsrv->Modify(std::string("dn: cn=config\nchangetype: modify\nreplace: nsslapd-syntaxcheck\n"
                               "nsslapd-syntaxcheck: ") +
                   on + "\n");
  };
  syntaxCheck("off");
  // givenName "J\xffrg", sn "Test\xc3".
  dirsrv->Add(std::string("dn: uid=ubad,cn=users,cn=accounts,") + kSuffix +
              "\nobjectClass: top\nobjectClass: person\nobjectClass: organizationalperson\nobjectClass: "
              "inetorgperson\nobjectClass: inetuser\nobjectClass: posixaccount\nobjectClass: ipaobject\n"
              "uid: ubad\nipaUniqueID: id-ubad\ncn: ubad\ngivenName:: Sv9yZw==\nsn:: VGVzdMM=\nmail: "
              "ubad@ipa.example\nuidNumber: 19999\ngidNumber: 19999\nhomeDirectory: /home/ubad\n");
  syntaxCheck("on");
  stack->Rule("id-ubad", DomainObjectType::kUser, "r-user");
  auto p = stack->NewProcessor(100);
  auto id = p->StartProcess(stack->ctx, stack->Config());
  ASSERT_TRUE(id) << id.error().Message();
  auto r = stack->Await(*p, *id);
  ASSERT_TRUE(r.Finished);
  ASSERT_TRUE(r.Errors.empty()) << r.Errors[0].Message();
  const auto objects = Objects();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0]["id"], "id-ubad");
  EXPECT_EQ(objects[0]["first_name"], "J\xef\xbf\xbdrg");
  EXPECT_EQ(objects[0]["last_name"], "Test\xef\xbf\xbd");
  auto fin = stack->cloud.Finalizes();
  ASSERT_EQ(fin.size(), 1u);
  EXPECT_EQ(fin[0].query, "successfully=true");
}

TEST_F(ReplicationRun, GoneOnTheAccountServerMidRun) {
  for (int g = 0; g < 10; ++g) stack->Rule(GroupID(g), DomainObjectType::kGroup, "r");
  stack->cloud.fail_batch = 3;
  stack->cloud.fail_status = 410;
  stack->cloud.fail_after = true;
  auto p = stack->NewProcessor(100);
  auto id = p->StartProcess(stack->ctx, stack->Config());
  ASSERT_TRUE(id);
  auto r = stack->Await(*p, *id);
  ASSERT_EQ(r.Errors.size(), 1u);
  EXPECT_TRUE(platform::Is(r.Errors[0], quorvane::ds::model::ErrFatal));
  EXPECT_EQ(r.Errors[0].Message(), "fatal: unexpected status code 410");
  EXPECT_EQ(stack->cloud.Batches().size(), 3u);
  ASSERT_EQ(stack->cloud.Finalizes().size(), 1u);
  EXPECT_EQ(stack->cloud.Finalizes()[0].query, "successfully=false");
}

TEST_F(ReplicationRun, FailingFinalize) {
  stack->Rule(GroupID(0), DomainObjectType::kGroup, "r");
  stack->cloud.finalize_status = 500;
  auto p = stack->NewProcessor(100);
  auto id = p->StartProcess(stack->ctx, stack->Config());
  ASSERT_TRUE(id);
  auto r = stack->Await(*p, *id);
  ASSERT_EQ(r.Errors.size(), 1u);
  EXPECT_EQ(r.Errors[0].Message(), "unexpected status code 500");
  EXPECT_EQ(stack->cloud.Objects(), 91u);
}

// The program's shutdown during a run: the processor's closer, then the storage's.
TEST_F(ReplicationRun, ShutdownDuringARun) {
  for (int g = 0; g < kUsers / kGroupSize; ++g) stack->Rule(GroupID(g), DomainObjectType::kGroup, "r");
  stack->cloud.delay_ms = 200;
  auto lines = std::make_shared<skelmar::skelmartest::Lines>();
  auto p = stack->NewProcessor(100, skelmar::New({.Writer = lines, .UseJSONFormat = true}));
  auto id = p->StartProcess(stack->ctx, stack->Config());
  ASSERT_TRUE(id);
  while (stack->cloud.Batches().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(p->Close());
  ASSERT_TRUE(stack->storage->Close());

  auto r = p->GetProcessResult(stack->ctx, *id).value();
  EXPECT_TRUE(r.Finished);
  ASSERT_FALSE(r.Errors.empty());
  EXPECT_TRUE(platform::Is(r.Errors.back(), platform::ErrCanceled)) << r.Errors.back().Message();
  ASSERT_EQ(stack->cloud.Finalizes().size(), 1u);
  EXPECT_EQ(stack->cloud.Finalizes()[0].query, "successfully=false");
  const std::string logs = lines->Text();
  EXPECT_NE(logs.find(R"("msg":"replication process completed")"), std::string::npos) << logs;
  const auto batches = stack->cloud.Batches().size();
  EXPECT_LT(batches, 28u);  // of 28: 30 groups and 2700 enabled members
  // At most the batch that was on its way when the run stopped arrives later; no other is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LE(stack->cloud.Batches().size(), batches + 1);
  EXPECT_EQ(stack->cloud.Finalizes().size(), 1u);
  EXPECT_EQ(lines->Text(), logs);
  stack->storage.reset();
}

}  // namespace
}  // namespace quorvane::replication::testing
