#include "quorvane/internal/unit/accsrv/client.h"

#include <gtest/gtest.h>

#include <boost/uuid/string_generator.hpp>
#include <nlohmann/json.hpp>

#include "quorvane/internal/ds/model/errors.h"
#include "quorvane/internal/replication/model/model.h"
#include "quorvane/internal/unit/accsrv/accsrvtest/account_server.h"
#include "skelmar/skelmartest/discard.h"
#include "zarn/tests/helpers.h"

namespace quorvane::unit::accsrv {
namespace {

namespace dsm = quorvane::ds::model;
using nlohmann::json;
using replication::model::DomainObjectType;

using skelmar::skelmartest::Lines;

const boost::uuids::uuid kProcess = boost::uuids::string_generator()("6F1C2B3A-94D4-4E0B-8C55-0A1B2C3D4E5F");
constexpr std::string_view kProcessText = "6f1c2b3a-94d4-4e0b-8c55-0a1b2c3d4e5f";

ExportObjectInformation User(std::string id, std::string parent = "") {
  ExportObjectInformation o;
  o.UserInformation::ID = std::move(id);
  o.LogonName = "jdoe";
  o.FirstName = "John";
  o.LastName = "Doe";
  o.EMail = "jdoe@corp.test";
  o.FQDN = "corp.test";
  o.Policies.Items = {{"r-1"}, {"r-2"}};
  o.ParentID = std::move(parent);
  o.Type = DomainObjectType::kUser;
  return o;
}

ExportObjectInformation Group(std::string id, std::string name) {
  ExportObjectInformation o;
  o.GroupInformation::ID = std::move(id);
  o.GroupName = std::move(name);
  o.Type = DomainObjectType::kGroup;
  return o;
}

struct AccsrvClient : zarn::testing::Connected {
  accsrvtest::AccountServer cloud;
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  std::shared_ptr<Client> accsrv;

  void SetUp() override {
    zarn::testing::Connected::SetUp();
    cloud.Attach(core);
    accsrv = New(zarn::NewUnitClient(client),
                 skelmar::New({.Level = skelmar::LevelDebug, .Writer = lines, .UseJSONFormat = true}))
                 .value();
  }
};

TEST(AccsrvNew, RefusesMissingUnitClient) {
  auto c = New(nullptr, nullptr);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(), "ovmera client not initialized");
  EXPECT_TRUE(platform::Is(c.error(), dsm::ErrNotInitialized));
}

TEST(AccsrvPaths, CanonicalIdentifierAndFinalizeQuery) {
  EXPECT_EQ(ExportPath(kProcess),
            "/bc/api/account_server/v2/directory-service/sync/" + std::string(kProcessText));
  const std::string base = ExportPath(kProcess) + "/finalize";
  EXPECT_EQ(FinalizePath(kProcess, true, false), base + "?successfully=true");
  EXPECT_EQ(FinalizePath(kProcess, false, false), base + "?successfully=false");
  EXPECT_EQ(FinalizePath(kProcess, false, true), base + "?successfully=false&noRegistration=true");
}

TEST_F(AccsrvClient, ExportSendsEveryKeyInOrder) {
  auto noPolicies = User("u-2", "g-1");
  noPolicies.Policies.Items.clear();
  auto user = User("u-1");
  user.UserReplicationRule = true;
  ASSERT_TRUE(accsrv->ExportObjectsInfo(ctx, kProcess, {user, noPolicies, Group("g-1", "Admins")}));

  auto batches = cloud.Batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].process, kProcessText);
  EXPECT_EQ(batches[0].body.back(), ']');
  const auto doc = json::parse(batches[0].body);
  ASSERT_EQ(doc.size(), 3u);
  const std::vector<std::string> keys = {
      "id",       "logon_name", "first_name", "last_name",  "email",    "fqdn", "user_replication_rule",
      "policies", "disabled",   "type",       "group_name", "parent_id"};
  const auto ordered = nlohmann::ordered_json::parse(batches[0].body);
  for (const auto& o : ordered) {
    std::vector<std::string> got;
    for (const auto& [k, v] : o.items()) got.push_back(k);
    EXPECT_EQ(got, keys);
  }
  EXPECT_EQ(doc[0], json::parse(R"({"id":"u-1","logon_name":"jdoe","first_name":"John","last_name":"Doe",
      "email":"jdoe@corp.test","fqdn":"corp.test","user_replication_rule":true,
      "policies":[{"role_id":"r-1"},{"role_id":"r-2"}],"disabled":false,"type":"user","group_name":"",
      "parent_id":""})"));
  EXPECT_EQ(doc[1]["policies"], json::array());
  EXPECT_EQ(doc[1]["parent_id"], "g-1");
  EXPECT_EQ(doc[2]["id"], "g-1");
  EXPECT_EQ(doc[2]["type"], "group");
  EXPECT_EQ(doc[2]["fqdn"], "");
  EXPECT_EQ(doc[2]["group_name"], "Admins");
  EXPECT_EQ(json::parse(EncodeObjects({ExportObjectInformation{}}))[0]["type"], "unspecified");
}

TEST_F(AccsrvClient, EmptyBatchSendsNothing) {
  ASSERT_TRUE(accsrv->ExportObjectsInfo(ctx, kProcess, {}));
  EXPECT_TRUE(cloud.Batches().empty());
  EXPECT_TRUE(At(ExportPath(kProcess)).empty());
}

TEST_F(AccsrvClient, ExportStatuses) {
  struct Case {
    int status;
    bool fatal;
    std::string text;
  };
  const std::vector<Case> cases = {{404, true, "fatal: unexpected status code 404"},
                                   {410, true, "fatal: unexpected status code 410"},
                                   {201, false, "unexpected status code 201"},
                                   {500, false, "unexpected status code 500"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    cloud.fail_batch = ++n;
    cloud.fail_status = c.status;
    auto r = accsrv->ExportObjectsInfo(ctx, kProcess, {User("u-1")});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.text);
    EXPECT_EQ(platform::Is(r.error(), dsm::ErrFatal), c.fatal);
    EXPECT_TRUE(platform::Is(r.error(), dsm::ErrUnexpected));
  }
  const std::string logs = lines->Text();
  EXPECT_NE(logs.find(R"("msg":"export objects info: unexpected status code")"), std::string::npos) << logs;
  EXPECT_NE(logs.find(R"("status_code":410)"), std::string::npos) << logs;
  EXPECT_NE(logs.find(R"("replication_process_id":")" + std::string(kProcessText)), std::string::npos)
      << logs;
  EXPECT_NE(logs.find(R"("body":"{\"error\":\"sync gone\"}")"), std::string::npos) << logs;
}

TEST_F(AccsrvClient, FinalizeQueryAndStatuses) {
  ASSERT_TRUE(accsrv->FinalizeExportObjectsInfo(ctx, kProcess, true, false));
  ASSERT_TRUE(accsrv->FinalizeExportObjectsInfo(ctx, kProcess, false, true));
  cloud.finalize_status = 410;
  auto r = accsrv->FinalizeExportObjectsInfo(ctx, kProcess, false, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "unexpected status code 410");
  EXPECT_FALSE(platform::Is(r.error(), dsm::ErrFatal));

  auto f = cloud.Finalizes();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].process, kProcessText);
  EXPECT_EQ(f[0].query, "successfully=true");
  EXPECT_EQ(f[1].query, "successfully=false&noRegistration=true");
  EXPECT_EQ(f[2].query, "successfully=false");
  EXPECT_NE(lines->Text().find(R"("msg":"finalize export users info: unexpected status code")"),
            std::string::npos);
}

TEST_F(AccsrvClient, TransportFailureIsReturnedUnchanged) {
  auto gone = New(zarn::NopUnitConfig().Client, nullptr).value();
  auto r = gone->ExportObjectsInfo(ctx, kProcess, {User("u-1")});
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), zarn::ErrNoAgentCore));
  auto f = gone->FinalizeExportObjectsInfo(ctx, kProcess, true, false);
  ASSERT_FALSE(f);
  EXPECT_TRUE(platform::Is(f.error(), zarn::ErrNoAgentCore));
}

}  // namespace
}  // namespace quorvane::unit::accsrv
