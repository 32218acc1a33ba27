// The credential logic over the real storage (SQLite and the run's PostgreSQL) with the built-in encryptor,
// the in-process tenant tree service and a resource-management stand-in.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "keshlin/internal/access/tenants/tenants.h"
#include "keshlin/internal/encryption/encryption.h"
#include "keshlin/internal/logic/logic.h"
#include "keshlin/internal/monitoring/tests/log_records.h"
#include "keshlin/internal/storage/factory.h"
#include "platform/http/server.h"
#include "platform/http/tests/test_server.h"
#include "sevrane/cryptox/base64.h"
#include "sevrane/tenants/tests/fake_tree.h"
#include "sql/servers.h"

namespace keshlin::logic {
namespace {

namespace fs = std::filesystem;
using sevrane::scopes::AccessPolicy;
using ::testing::HasSubstr;

const platform::Context kCtx = platform::Context::Background();

struct Backend {
  std::string name, driverName;
};
void PrintTo(const Backend& b, std::ostream* os) {
  *os << b.name;
}

// Answers {"result": owns} and keeps the last query.
class ResourceManagement {
 public:
  ResourceManagement()
      : server_(platform::http::ServerConfig{
            .handler = [this](platform::http::ResponseWriter& w, platform::http::Request& r) {
              std::lock_guard lock(mu_);
              lastQuery = r.url.path + "?" + r.url.raw_query;
              lastTenant = r.header.Get("X-Apigw-Tenant-Id");
              if (fail) {
                w.WriteHeader(500);
                return;
              }
              w.Header().Set("Content-Type", "application/json");
              (void)w.Write(owns ? R"({"result": true})" : R"({"result": false})");
            }}) {}
  std::string Address() const { return "http://" + server_.addr; }

  std::mutex mu_;
  bool owns = false, fail = false;
  std::string lastQuery, lastTenant;

 private:
  platform::http::testing::TestServer server_;
};

AccessPolicy policy(std::string tenant, std::string role) {
  return AccessPolicy{
      .TenantID = std::move(tenant), .ResourceNamespace = "credentials_store", .Role = std::move(role)};
}

class LogicTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / sqltest::Unique("keshlin-logic");
    fs::create_directories(dir_);
    storage::Settings settings;
    settings.Storage.DriverName = GetParam().driverName;
    settings.Storage.AutoMigrateUp = true;
    settings.Storage.LogDebugSQL = true;
    settings.Storage.DataSourceName =
        GetParam().name == "sqlite" ? "creds.db" : sqltest::FreshPg(sqltest::Unique("keshlogic"));
    store_ = storage::New(kCtx, dir_.string(), "", "", log_.Logger(), settings).value();
    env::EncryptionConfig enc;
    enc.Type = "builtin";
    enc.Builtin.MasterKeyFile = "master.key";
    encryptor_ = encryption::New(kCtx, enc, "credentials_store", "node", nullptr, dir_.string(), *store_,
                                 log_.Logger())
                     .value();
    tree_.SetReply("par", "child", " /partner:parent/");
    tree_.SetReply("par", "sibling", " /partner:parent/");
    logic_ = Build(false);
  }
  void TearDown() override {
    (void)store_->Close();
    fs::remove_all(dir_);
  }

  std::shared_ptr<Keshlin> Build(bool bindToSession) {
    ServiceLogicConfig config;
    config.Storage = store_;
    config.Encryptor = encryptor_;
    config.TenantsProvider =
        access::tenants::NewTenantsProvider(tree_.Address(), "", "", "", nullptr, nullptr, nullptr,
                                            "credentials_store", "node", nullptr)
            .value();
    config.HashParameters =
        dto::HashParameters{.Type = "argon2id",
                            .Salt = "0123456789abcdef",
                            .SaltSize = 16,
                            .Argon2 = {.Iterations = 1, .Memory = 1024, .Parallelism = 1, .KeySize = 32},
                            .Bcrypt = {}};
    config.Constraints.SupportedTypes = {"ldap"};
    config.Constraints.TypeInfo["ldap"].SupportedValues = {"bind"};
    config.TemporaryShouldBeBoundToSession = bindToSession;
    config.Logger = log_.Logger();
    config.ResourceManagementAddress = rm_.Address();
    return NewServiceLogic(std::move(config)).value();
  }

  // A request of a caller with policies, from session.
  Context Request(std::vector<AccessPolicy> policies, std::string session = "s1") {
    auto claims = std::make_shared<sevrane::idp_token::Claims>();
    claims->Scope = std::move(policies);
    platform::http::Header header;
    header.Set("X-Apigw-Session-Id", session);
    header.Set("Authorization", "Bearer caller");
    return Context{kCtx,
                   logic_->NewAccessChecker(sevrane::idp_token::NewAuthContext(header, claims)),
                   dto::NewFactory("v3"),
                   {}};
  }
  Context Root(std::string session = "s1") {
    return Request({policy("1", "owner"), policy("1", "consumer")}, std::move(session));
  }

  static dto::CredentialsCreationParams Params(std::optional<std::string> secret, std::string id = "",
                                               std::int64_t ttl = 0, std::string origin = "") {
    dto::CredentialsCreationParams p;
    p.Updatable = std::make_shared<dto::CredentialsUpdatableMetadata>();
    p.Updatable->Scope = {"ldap", "bind", ""};
    p.Updatable->Identity = "cn=svc";
    p.Secret.Secret = std::move(secret);
    p.ID = std::move(id);
    p.TTL = ttl;
    p.OriginID = std::move(origin);
    return p;
  }

  std::string Create(const std::string& tenant, const dto::CredentialsCreationParams& p,
                     bool noSession = false) {
    auto id = logic_->CreateCredentials(Root(), tenant, p, noSession);
    EXPECT_TRUE(id) << id.error().Message();
    return id.value_or("");
  }
  std::string Secret(const Context& ctx, const std::string& id, const std::string& origin = "") {
    auto obj = logic_->GetCredentials(ctx, id, origin, true);
    if (!obj) return "error: " + obj.error().Message();
    return obj->Secret.Secret.value_or("<none>");
  }

  fs::path dir_;
  monitoring::testing::LogRecords log_;
  std::shared_ptr<storage::Storage> store_;
  std::shared_ptr<encryption::Encryptor> encryptor_;
  sevrane::tenants::testing::FakeTree tree_;
  ResourceManagement rm_;
  std::shared_ptr<Keshlin> logic_;
};

const std::string kSecret = sevrane::cryptox::Base64Encode("s3cr3t-text");
const std::string kOther = sevrane::cryptox::Base64Encode("other-text");

TEST_P(LogicTest, Creation) {
  const std::string first = Create("t1", Params(kSecret, "db"));
  EXPECT_EQ(first, InternalObjectID("t1", "db"));
  EXPECT_EQ(Create("t1", Params(kOther, "db")), first);
  EXPECT_EQ(Secret(Root(), first), kSecret);  // the second secret was dropped
  EXPECT_NE(Create("t2", Params(kSecret, "db")), first);

  const std::string ext = Create("t1", Params(kSecret, "app@scope"));
  EXPECT_THAT(ext, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}"));
  EXPECT_EQ(Secret(Root(), "app@scope"), kSecret);
  auto clash = logic_->CreateCredentials(Root(), "t1", Params(kSecret, "app@scope"), false);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().Message(), "External IDs conflict for >1 credential objects");
  EXPECT_NE(platform::As<ConflictError>(clash.error()), nullptr);

  const std::string generated = Create("t1", Params(std::nullopt));
  auto read = logic_->GetCredentials(Root(), generated, "", true).value();
  EXPECT_TRUE(read.Metadata->Calculated->SecretAutogenerated);
  EXPECT_EQ(sevrane::cryptox::Base64Decode(*read.Secret.Secret).value().size(), 36u);

  auto noTenant = logic_->CreateCredentials(Request({}), "", Params(kSecret), false);
  EXPECT_EQ(noTenant.error().Message(), "Bad tenant ID");
  auto viewer = logic_->CreateCredentials(Request({policy("t1", "viewer")}), "t1", Params(kSecret), false);
  EXPECT_NE(platform::As<AccessCheckError>(viewer.error()), nullptr);
  auto defaulted = logic_->CreateCredentials(Request({policy("t9", "owner")}), "", Params(kSecret), false);
  ASSERT_TRUE(defaulted) << defaulted.error().Message();
  EXPECT_EQ(logic_->GetCredentials(Root(), *defaulted, "", false).value().Metadata->Calculated->TenantID,
            "t9");
  EXPECT_EQ(logic_->CreateCredentials(Root(), "t1", Params("AQI"), false).error().Message(),
            "Bad secret format in credential object");
}

TEST_P(LogicTest, Lifetimes) {
  struct Case {
    std::int64_t ttl;
    bool noSession;
    std::int64_t wantTTL;
    std::string wantSession;
  };
  for (const Case& c : {Case{0, false, 0, ""}, Case{-5, false, 0, ""}, Case{3600, true, 300, ""},
                        Case{3600, false, 3600, "s1"}}) {
    SCOPED_TRACE(c.ttl);
    auto id = logic_->CreateCredentials(Root(), "t1", Params(kSecret, "", c.ttl), c.noSession).value();
    auto meta = logic_->GetCredentials(Root(), id, "", false).value().Metadata->Calculated;
    EXPECT_EQ(meta->TTL, c.wantTTL);
    EXPECT_EQ(meta->SessionID, c.wantSession);
    EXPECT_EQ(meta->WillExpireAt.has_value(), c.wantTTL > 0);
  }
}

TEST_P(LogicTest, Reading) {
  const std::string id = Create("t1", Params(kSecret));
  auto viewerCtx = Request({policy("t1", "viewer")});
  auto plain = logic_->GetCredentials(viewerCtx, id, "", false);
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_FALSE(plain->Secret.Secret.has_value());
  EXPECT_THAT(Secret(viewerCtx, id), HasSubstr("namespace or roles are invalid or not granted"));
  EXPECT_EQ(Secret(Request({policy("t1", "consumer")}), id), kSecret);
  EXPECT_EQ(Secret(Root(), "missing"), "error: Credentials object not found");

  // A caller without access who owns the resource reads it, secret included.
  auto stranger = Request({policy("t7", "owner")});
  EXPECT_THAT(Secret(stranger, id), HasSubstr("tenant scope not granted"));
  EXPECT_EQ(rm_.lastQuery,
            "/api/resource_management/v2/owns_resources_applied_to_policy?tenant_id=t7&cred_id=" + id);
  rm_.owns = true;
  EXPECT_EQ(Secret(stranger, id), kSecret);
  rm_.fail = true;
  auto failed = logic_->GetCredentials(stranger, id, "", false);
  ASSERT_FALSE(failed);
  EXPECT_NE(platform::As<AccessCheckError>(failed.error()), nullptr);
}

TEST_P(LogicTest, SessionRule) {
  const std::string id = Create("t1", Params(kSecret, "", 3600));
  EXPECT_EQ(Secret(Root("s2"), id), kSecret);
  logic_ = Build(true);
  EXPECT_EQ(Secret(Root("s2"), id),
            "error: authenticated session does not match sessional credential object");
  EXPECT_EQ(Secret(Root("s1"), id), kSecret);
}

TEST_P(LogicTest, Derivation) {
  const std::string original = Create("child", Params(kSecret, "orig"));
  const std::string first = Create("child", Params(kOther, "", 0, original));
  const std::string second = Create("parent", Params(kSecret, "", 0, original));
  EXPECT_EQ(Secret(Root(), first), kOther);
  EXPECT_EQ(Secret(Root(), second), kSecret);
  EXPECT_EQ(Secret(Root(), first, original), kOther);

  // Another object with the original's secret proves the origin; one with another secret does not.
  const std::string twin = Create("child", Params(kSecret));
  const std::string stranger = Create("child", Params(kOther));
  EXPECT_EQ(Secret(Root(), first, twin), kOther);
  EXPECT_EQ(Secret(Root(), first, stranger),
            "error: Wrong 'origin'='" + stranger + "' for derived credential object '" + first + "'");
  EXPECT_EQ(Secret(Root(), original, twin),
            "error: 'origin' set in request for non-derived credential object");

  const std::string temporary = Create("child", Params(kSecret, "", 600, ""), true);
  struct Refusal {
    std::string tenant;
    dto::CredentialsCreationParams params;
    std::string error;
  };
  const Refusal refusals[] = {
      {"child", Params(kSecret, "", 60, original), "derived credential object can't be temporary"},
      {"child", Params(kSecret, "", 0, temporary), "can't derive from temporary credential object"},
      {"sibling", Params(kSecret, "", 0, original), "tenant sibling is not same or a parent of child"},
      {"child", Params(kSecret, "orig", 0, original), "can't derive from self"},
      {"child", Params(kSecret, "", 0, "nothing"), "Credentials object not found"},
  };
  for (const auto& r : refusals) {
    auto made = logic_->CreateCredentials(Root(), r.tenant, r.params, true);
    ASSERT_FALSE(made) << r.error;
    EXPECT_EQ(made.error().Message(), r.error);
  }
}

TEST_P(LogicTest, TwoDerivationsRace) {
  const std::string original = Create("t1", Params(kSecret, "orig"));
  std::vector<platform::Result<std::string>> results(4, std::string());
  std::vector<std::thread> threads;
  for (auto& r : results) {
    threads.emplace_back(
        [&] { r = logic_->CreateCredentials(Root(), "t1", Params(kOther, "", 0, original), false); });
  }
  for (auto& t : threads) t.join();
  int made = 0;
  for (auto& r : results) {
    if (r) {
      ++made;
      EXPECT_EQ(Secret(Root(), *r), kOther);
    } else {
      EXPECT_EQ(r.error().Message(), "Hash and KEK already generated for credential object");
    }
  }
  EXPECT_GE(made, 1);
  EXPECT_EQ(Secret(Root(), Create("t1", Params(kOther, "", 0, original))), kOther);
}

TEST_P(LogicTest, NoSecretReachesTheLog) {
  const std::string id = Create("t1", Params(kSecret));
  (void)Secret(Root(), id);
  (void)Create("t1", Params(kOther, "", 0, id));
  std::string all;
  for (const auto& r : log_.Records()) all += r.dump() + "\n";
  EXPECT_THAT(all, HasSubstr("[CreateCredentials]"));
  for (const std::string& s : {std::string("s3cr3t-text"), kSecret, std::string("other-text"), kOther}) {
    EXPECT_THAT(all, ::testing::Not(HasSubstr(s))) << s;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, LogicTest,
                         ::testing::Values(Backend{"sqlite", "sqlite3"}, Backend{"postgresql", "postgres"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace keshlin::logic
