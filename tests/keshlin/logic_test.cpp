// The credential logic over the real storage (SQLite and the run's PostgreSQL) with the built-in encryptor,
// the in-process tenant tree service and a resource-management stand-in.
#include <filesystem>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "keshlin/internal/access/tenants/tenants.h"
#include "keshlin/internal/encryption/encryption.h"
#include "keshlin/internal/logic/logic.h"
#include "keshlin/internal/monitoring/tests/log_records.h"
#include "keshlin/internal/storage/factory.h"
#include "logic_config.h"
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

// One database that the whole suite runs on. name labels the test instance and decides the data
// source in SetUp; driverName goes to the storage settings unchanged.
struct Backend {
  std::string name, driverName;
};
// GoogleTest finds this overload through the argument's namespace and prints the parameter by its
// name in messages instead of as raw bytes.
void PrintTo(const Backend& b, std::ostream* os) {
  *os << b.name;
}

// Answers {"result": owns} and keeps the last query.
class ResourceManagement {
 public:
  // The handler captures this, so the object has to stay at the address where it was built.
  ResourceManagement()
      : server_(platform::http::ServerConfig{
            .handler = [this](platform::http::ResponseWriter& w, platform::http::Request& r) {
              std::lock_guard lock(mu_);
              lastQuery = r.url.path + "?" + r.url.raw_query;
              lastTenant = r.header.Get("X-Apigw-Tenant-Id");
              // The query is recorded before this branch, so a request answered with 500 still
              // shows in lastQuery and lastTenant.
              if (fail) {
                w.WriteHeader(500);
                return;
              }
              w.Header().Set("Content-Type", "application/json");
              (void)w.Write(owns ? R"({"result": true})" : R"({"result": false})");
            }}) {}
  std::string Address() const { return "http://" + server_.addr; }

  std::mutex mu_;
  // fail takes precedence over owns. Both start false, so a test has to grant ownership
  // explicitly.
  bool owns = false, fail = false;
  std::string lastQuery, lastTenant;

 private:
  // Declared last and so destroyed first: the handler uses mu_ and the strings above, which must
  // outlive the server.
  platform::http::testing::TestServer server_;
};

AccessPolicy policy(std::string tenant, std::string role) {
  return AccessPolicy{
      .TenantID = std::move(tenant), .ResourceNamespace = "credentials_store", .Role = std::move(role)};
}

// Gives every test its own directory, database, encryptor and logic, once per Backend. A test may
// rebuild logic_ over the same store_ and encryptor_, so objects created earlier stay readable
// under the changed settings.
class LogicTest : public ::testing::TestWithParam<Backend> {
 protected:
  // The order is fixed by the dependencies: the encryptor is built on the open storage, and Build
  // hands both to the logic.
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
    // child and sibling hang below the same parent. Derivation relies on this: parent may derive
    // from an object of child, but sibling may not.
    tree_.SetReply("par", "child", " /partner:parent/");
    tree_.SetReply("par", "sibling", " /partner:parent/");
    logic_ = Build(false);
  }
  void TearDown() override {
    (void)store_->Close();
    // Comes after Close, so that no open storage still works in the directory.
    fs::remove_all(dir_);
  }

  // Makes a logic over the fixture's storage and encryptor. After assigning the result to logic_,
  // a test must make new contexts, since Request takes its access checker from the current logic_.
  std::shared_ptr<Keshlin> Build(bool bindToSession, bool noAuthorization = false) {
    ServiceLogicConfig config = testing::TestLogicConfig(store_, encryptor_, tree_.Address(), log_.Logger());
    config.Constraints.SupportedTypes.push_back("token");
    config.Constraints.TypeInfo["token"].SupportedValues = {"api"};
    // Gives SecretChanges a type whose secret can't be replaced, next to ldap, whose secret can.
    config.Constraints.TypeInfo["token"].UpdateSecretNotAllowed = true;
    config.TemporaryShouldBeBoundToSession = bindToSession;
    config.ForceNoAuthorization = noAuthorization;
    config.ResourceManagementAddress = rm_.Address();
    return NewServiceLogic(std::move(config)).value();
  }

  // A request of a caller with policies, from session.
  Context Request(std::vector<AccessPolicy> policies, std::string session = "s1") {
    // The claims are filled in directly, so the policies come from the argument and not from the
    // bearer text below.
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
  // Policies on tenant "1" also reach the other tenants the tests use, such as t1 or child. The
  // two roles together let this caller create, delete and read secrets.
  Context Root(std::string session = "s1") {
    return Request({policy("1", "owner"), policy("1", "consumer")}, std::move(session));
  }

  // An absent secret asks the logic to generate one, a ttl of 0 makes a lasting object, and a
  // non-empty origin makes a derived one.
  static dto::CredentialsCreationParams Params(std::optional<std::string> secret, std::string id = "",
                                               std::int64_t ttl = 0, std::string origin = "") {
    dto::CredentialsCreationParams p;
    // Copies of the parameters share this object through the pointer. A new one per call keeps a
    // change, such as the token scope in SecretChanges, out of other parameters.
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
    // Objects are created from session s1, which lets SessionRule tell s1 from s2. A refusal marks
    // the test as failed and yields an empty ID, so the test goes on.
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
  // Members are destroyed from the bottom up: logic_ goes first, then the services it calls, the
  // encryptor and the storage, while log_ outlives them all as the place they log to.
  monitoring::testing::LogRecords log_;
  std::shared_ptr<storage::Storage> store_;
  std::shared_ptr<encryption::Encryptor> encryptor_;
  sevrane::tenants::testing::FakeTree tree_;
  ResourceManagement rm_;
  std::shared_ptr<Keshlin> logic_;
};

// Secrets pass in and out of the logic as base64. Two different values show which secret an object
// kept.
const std::string kSecret = sevrane::cryptox::Base64Encode("s3cr3t-text");
const std::string kOther = sevrane::cryptox::Base64Encode("other-text");

TEST_P(LogicTest, Creation) {
  // A plain name gives an internal ID computed from tenant and name. Repeating the creation
  // therefore returns the same object, while "db" under t2 gets another ID.
  const std::string first = Create("t1", Params(kSecret, "db"));
  EXPECT_EQ(first, InternalObjectID("t1", "db"));
  EXPECT_EQ(Create("t1", Params(kOther, "db")), first);
  EXPECT_EQ(Secret(Root(), first), kSecret);  // the second secret was dropped
  EXPECT_NE(Create("t2", Params(kSecret, "db")), first);

  const std::string ext = Create("t1", Params(kSecret, "app@scope"));
  // A name with "@" is taken as an external ID: the object gets a random ID in the form of a
  // version 4 UUID, and "app@scope" serves as a second name for reading it.
  EXPECT_THAT(ext, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}"));
  EXPECT_EQ(Secret(Root(), "app@scope"), kSecret);
  // Unlike a repeated plain name, a repeated external ID is refused, because each creation makes a
  // new object and both would claim the same external ID.
  auto clash = logic_->CreateCredentials(Root(), "t1", Params(kSecret, "app@scope"), false);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().Message(), "External IDs conflict for >1 credential objects");
  EXPECT_NE(platform::As<ConflictError>(clash.error()), nullptr);

  const std::string generated = Create("t1", Params(std::nullopt));
  auto read = logic_->GetCredentials(Root(), generated, "", true).value();
  EXPECT_TRUE(read.Metadata->Calculated->SecretAutogenerated);
  EXPECT_EQ(sevrane::cryptox::Base64Decode(*read.Secret.Secret).value().size(), 36u);

  // An empty tenant is filled in from the caller's policies. Without a policy there is nothing to
  // take and the call is refused; the single policy on t9 further down makes t9 the tenant.
  auto noTenant = logic_->CreateCredentials(Request({}), "", Params(kSecret), false);
  EXPECT_EQ(noTenant.error().Message(), "Bad tenant ID");
  auto viewer = logic_->CreateCredentials(Request({policy("t1", "viewer")}), "t1", Params(kSecret), false);
  EXPECT_NE(platform::As<AccessCheckError>(viewer.error()), nullptr);
  auto defaulted = logic_->CreateCredentials(Request({policy("t9", "owner")}), "", Params(kSecret), false);
  ASSERT_TRUE(defaulted) << defaulted.error().Message();
  EXPECT_EQ(logic_->GetCredentials(Root(), *defaulted, "", false).value().Metadata->Calculated->TenantID,
            "t9");
  // Three characters are no complete group of padded base64, which comes in groups of four.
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
  // Zero and negative lifetimes both give a lasting object with TTL 0. Without a session, 3600 is
  // cut to 300; tied to session s1, the full 3600 stands.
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
  // Asking for the secret without the right role fails as a whole; the viewer doesn't get the
  // object with the secret left out.
  EXPECT_THAT(Secret(viewerCtx, id), HasSubstr("namespace or roles are invalid or not granted"));
  EXPECT_EQ(Secret(Request({policy("t1", "consumer")}), id), kSecret);
  EXPECT_EQ(Secret(Root(), "missing"), "error: Credentials object not found");

  // A caller without access who owns the resource reads it, secret included.
  auto stranger = Request({policy("t7", "owner")});
  // The owner role on t7 grants nothing on t1, so the logic asks resource management about t7 and
  // this object. The answer is still false, and the refusal stands.
  EXPECT_THAT(Secret(stranger, id), HasSubstr("tenant scope not granted"));
  EXPECT_EQ(rm_.lastQuery,
            "/api/resource_management/v2/owns_resources_applied_to_policy?tenant_id=t7&cred_id=" + id);
  rm_.owns = true;
  EXPECT_EQ(Secret(stranger, id), kSecret);
  // owns is still true, yet the 500 has to end in an access error. The earlier positive answer
  // isn't reused either, and even the metadata is refused.
  rm_.fail = true;
  auto failed = logic_->GetCredentials(stranger, id, "", false);
  ASSERT_FALSE(failed);
  EXPECT_NE(platform::As<AccessCheckError>(failed.error()), nullptr);
}

TEST_P(LogicTest, SessionRule) {
  const std::string id = Create("t1", Params(kSecret, "", 3600));
  // The object belongs to session s1, but with the binding off s2 may read it.
  EXPECT_EQ(Secret(Root("s2"), id), kSecret);
  logic_ = Build(true);
  EXPECT_EQ(Secret(Root("s2"), id),
            "error: authenticated session does not match sessional credential object");
  EXPECT_EQ(Secret(Root("s1"), id), kSecret);
}

TEST_P(LogicTest, Derivation) {
  // The original lives in child. Objects derived from it may live in child or in its parent, and
  // each has a secret of its own, which may differ from the original's.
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
  // stranger holds kOther, the very secret of first. It is refused because the comparison is with
  // the secret of the original, kSecret.
  EXPECT_EQ(Secret(Root(), first, stranger),
            "error: Wrong 'origin'='" + stranger + "' for derived credential object '" + first + "'");
  // twin has the right secret here too, but original isn't derived, and an origin is accepted only
  // for derived objects.
  EXPECT_EQ(Secret(Root(), original, twin),
            "error: 'origin' set in request for non-derived credential object");

  const std::string temporary = Create("child", Params(kSecret, "", 600, ""), true);
  struct Refusal {
    std::string tenant;
    dto::CredentialsCreationParams params;
    std::string error;
  };
  // Each entry breaks one rule. In the fourth, tenant child and name "orig" give the same computed
  // ID as original, so the new object would be its own origin. In the third, sibling shares a
  // parent with child but doesn't stand above it.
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

// Four threads derive from one original that has no derived object yet. A thread may lose only
// with the one expected error, and each success must read back its own secret.
TEST_P(LogicTest, TwoDerivationsRace) {
  const std::string original = Create("t1", Params(kSecret, "orig"));
  // Sized in advance, so the elements don't move while each thread writes to its own one. They are
  // read only after every thread is joined.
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
  // Once the race is over, one more derivation has to succeed, so the losers must not have left
  // the original unusable.
  EXPECT_EQ(Secret(Root(), Create("t1", Params(kOther, "", 0, original))), kOther);
}

TEST_P(LogicTest, NoSecretReachesTheLog) {
  const std::string id = Create("t1", Params(kSecret));
  (void)Secret(Root(), id);
  (void)Create("t1", Params(kOther, "", 0, id));
  std::string all;
  for (const auto& r : log_.Records()) all += r.dump() + "\n";
  // Guards against an empty log, in which the absence of secrets would prove nothing.
  EXPECT_THAT(all, HasSubstr("[CreateCredentials]"));
  // Both forms of each secret are searched for, since a record could carry the base64 or the
  // decoded text.
  for (const std::string& s : {std::string("s3cr3t-text"), kSecret, std::string("other-text"), kOther}) {
    EXPECT_THAT(all, ::testing::Not(HasSubstr(s))) << s;
  }
}

TEST_P(LogicTest, SecretChanges) {
  const std::string original = Create("t1", Params(kSecret, "orig"));
  const std::string derived = Create("t1", Params(kOther, "", 0, original));
  const std::string newSecret = sevrane::cryptox::Base64Encode("rotated");
  ASSERT_TRUE(logic_->UpdateCredentialsIdentityAndSecret(Root(), original, "cn=new", newSecret));
  EXPECT_EQ(Secret(Root(), original), newSecret);
  // Replacing the original's secret must not disturb objects derived before the change.
  EXPECT_EQ(Secret(Root(), derived), kOther);
  EXPECT_EQ(logic_->GetCredentials(Root(), original, "", false).value().Metadata->Updatable->Identity,
            "cn=new");

  // A derived object's new secret stays readable through its original.
  const std::string derivedNew = sevrane::cryptox::Base64Encode("derived-rotated");
  ASSERT_TRUE(logic_->UpdateCredentialsIdentityAndSecret(Root(), derived, "cn=d", derivedNew));
  EXPECT_EQ(Secret(Root(), derived), derivedNew);
  // The original still accepts new derivations after its own secret and that of a derived object
  // have changed.
  EXPECT_EQ(Secret(Root(), Create("t1", Params(kSecret, "", 0, original))), kSecret);

  auto token = Params(kSecret);
  token.Updatable->Scope = {"token", "api", ""};
  const std::string fixed = Create("t1", token);
  struct Refusal {
    std::string id, identity, secret, error;
  };
  // Identity and secret are both required: an empty one is an error and doesn't mean "leave
  // unchanged".
  const Refusal refusals[] = {
      {original, "cn=x", "", "Empty secret in credential object"},
      {original, "", kSecret, "Empty identity in credential object"},
      {original, "cn=x", "AQI", "Bad secret format in credential object"},
      {fixed, "cn=x", kSecret, "Not allowed secret update in credential object"},
      {"nothing", "cn=x", kSecret, "Credentials object not found"},
  };
  for (const auto& r : refusals) {
    auto done = logic_->UpdateCredentialsIdentityAndSecret(Root(), r.id, r.identity, r.secret);
    ASSERT_FALSE(done) << r.error;
    EXPECT_EQ(done.error().Message(), r.error);
  }
  auto viewer =
      logic_->UpdateCredentialsIdentityAndSecret(Request({policy("t1", "viewer")}), original, "cn", kSecret);
  EXPECT_NE(platform::As<AccessCheckError>(viewer.error()), nullptr);
}

TEST_P(LogicTest, DescriptionAndDeletion) {
  const std::string id = Create("t1", Params(kSecret));
  ASSERT_TRUE(logic_->UpdateCredentialsDescription(Root(), id, "new text"));
  EXPECT_EQ(logic_->GetCredentials(Root(), id, "", false).value().Metadata->Updatable->Description,
            "new text");
  // The admin role isn't enough to delete. The refusal must leave the object in place, as the
  // owner's deletion that follows needs it.
  EXPECT_NE(
      platform::As<AccessCheckError>(logic_->DeleteCredentials(Request({policy("t1", "admin")}), id).error()),
      nullptr);
  ASSERT_TRUE(logic_->DeleteCredentials(Root(), id));
  EXPECT_EQ(logic_->DeleteCredentials(Root(), id).error().Message(), "Credentials object not found");
  EXPECT_EQ(logic_->UpdateCredentialsDescription(Root(), id, "x").error().Message(),
            "Credentials object not found");
}

TEST_P(LogicTest, Listing) {
  const std::string a = Create("lista", Params(kSecret));
  const std::string c = Create("c0", Params(kSecret));
  (void)Create("elsewhere", Params(kSecret));
  dto::CredentialsQuerySpec spec;
  spec.Scope.Limit = 100;
  auto ids = [](const std::vector<dto::CredentialsMetadata>& list) {
    std::set<std::string> out;
    for (const auto& m : list) out.insert(m.Calculated->ID);
    return out;
  };
  // The reply lists 999 descendants, c0 to c998. With lista itself that makes 1000 tenants, which
  // is still accepted. c0 is among them, so its object is listed, while the one in "elsewhere"
  // isn't.
  std::string children = " /";
  for (int i = 0; i < 999; ++i) children += "unit:c" + std::to_string(i) + "/";
  tree_.SetReply("des", "lista", children);
  auto listed = logic_->ListCredentials(Request({policy("lista", "viewer")}), "", spec);
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_EQ(ids(*listed), (std::set<std::string>{a, c}));
  EXPECT_EQ(ids(logic_->ListCredentials(Root(), "lista", spec).value()), (std::set<std::string>{a, c}));

  // One more descendant brings the total to 1001, and the listing is refused instead of cut short.
  tree_.SetReply("des", "lista", children + "unit:c999/");
  EXPECT_EQ(logic_->ListCredentials(Request({policy("lista", "viewer")}), "", spec).error().Message(),
            "too many tenant IDs implied by auth scope");
  // Even with authorization off, a caller without policies names no tenant to start from, so the
  // listing fails and doesn't return everything.
  logic_ = Build(false, true);
  EXPECT_EQ(logic_->ListCredentials(Request({}), "", spec).error().Message(),
            "no tenant IDs implied by auth scope");
}

TEST_P(LogicTest, ExternalIDs) {
  const std::string a = Create("ta", Params(kSecret));
  const std::string b = Create("tb", Params(kSecret));
  ASSERT_TRUE(logic_->CreateExternalID(Root(), a, "x@s"));
  // Adding the same external ID to the same object again succeeds; only a claim by another object
  // is a conflict.
  ASSERT_TRUE(logic_->CreateExternalID(Root(), a, "x@s"));
  EXPECT_EQ(logic_->CreateExternalID(Root(), b, "x@s").error().Message(),
            "External IDs conflict for >1 credential objects");
  EXPECT_EQ(logic_->CreateExternalID(Root(), a, "noscope").error().Message(), "invalid external ID format");
  EXPECT_TRUE(logic_->DeleteExternalID(Root(), a, "never@s"));
  dto::ExternalIDsQuerySpec spec;
  spec.Scope.Limit = 100;
  EXPECT_EQ(logic_->ListExternalIDs(Root(), a, spec).value(), (std::vector<std::string>{"x@s"}));

  // Moving needs the admin level on both tenants.
  auto onlyB = Request({policy("tb", "admin")});
  // "x@s" still belongs to a in tenant ta, where this caller has no policy.
  EXPECT_THAT(logic_->MoveExternalID(onlyB, b, "x@s").error().Message(),
              HasSubstr("tenant scope not granted"));
  ASSERT_TRUE(logic_->MoveExternalID(Request({policy("ta", "admin"), policy("tb", "admin")}), b, "x@s"));
  // The ID is moved and not copied: it now leads to b, and the list of a is empty.
  EXPECT_EQ(logic_->GetCredentials(Root(), "x@s", "", false).value().Metadata->Calculated->ID, b);
  EXPECT_TRUE(logic_->ListExternalIDs(Root(), a, spec).value().empty());
  EXPECT_EQ(logic_->MoveExternalID(Root(), b, "gone@s").error().Message(), "Credentials object not found");
}

// Uses the backend's name as the suffix of each test, as in Backends/LogicTest.Creation/sqlite.
INSTANTIATE_TEST_SUITE_P(Backends, LogicTest,
                         ::testing::Values(Backend{"sqlite", "sqlite3"}, Backend{"postgresql", "postgres"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace keshlin::logic

namespace keshlin::logic {
namespace {

// Runs a command and returns its standard output without trailing line breaks. If the pipe can't
// be opened the result is empty, which fails the caller's comparison.
std::string ShellOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buf[256];
  while (pipe != nullptr && fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  if (pipe != nullptr) pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(GenerateSecret, HashesAndFormats) {
  // Neither storage nor encryptor is set, as generating a secret and its hash needs neither.
  ServiceLogicConfig config;
  auto logic = NewServiceLogic(std::move(config)).value();
  dto::SecretWithHash request;
  request.Hash = dto::Hash{};
  request.Hash->Parameters.Type = "bcrypt";
  auto answer = logic->GenerateSecret(request).value();
  const std::string secret = sevrane::cryptox::Base64Decode(*answer.Secret).value();
  EXPECT_EQ(secret.size(), 36u);
  EXPECT_EQ(answer.Hash->Parameters.Bcrypt.Cost, 12u);
  EXPECT_EQ(answer.Hash->Parameters.SaltSize, 16u);
  // The 60 characters of a formatted bcrypt hash are 7 of prefix and cost, 22 of salt and 31 of
  // hash; those 31 carry the 23 bytes checked here.
  EXPECT_EQ(sevrane::cryptox::Base64Decode(answer.Hash->RawValue).value().size(), 23u);
  ASSERT_TRUE(answer.Hash->Formatted);
  EXPECT_EQ(answer.Hash->Formatted->size(), 60u);
  // An independent bcrypt implementation confirms the hash. The single quotes keep the shell from
  // expanding the "$" signs in it.
  EXPECT_EQ(ShellOutput("/usr/bin/python3 -c 'import bcrypt; print(bcrypt.checkpw(b\"" + secret + "\", b\"" +
                        *answer.Hash->Formatted + "\"))'"),
            "True");

  request.Hash->Parameters.Salt = sevrane::cryptox::Base64Encode("ten bytes!");
  request.Hash->Parameters.Bcrypt.Cost = 4;
  answer = logic->GenerateSecret(request).value();
  EXPECT_EQ(answer.Hash->Parameters.SaltSize, 10u);
  // The bcrypt text form has room for exactly 16 bytes of salt, so a salt of 10 gives only the raw
  // value.
  EXPECT_FALSE(answer.Hash->Formatted);
  // Cost 4 has just passed with the same salt, so the cost alone causes this refusal.
  request.Hash->Parameters.Bcrypt.Cost = 31;
  EXPECT_FALSE(logic->GenerateSecret(request));

  // Cleared so that the bcrypt salt and cost don't carry over into the argon2id request.
  request.Hash->Parameters = {};
  request.Hash->Parameters.Type = "argon2id";
  request.Hash->Parameters.Argon2.Memory = 1024;
  answer = logic->GenerateSecret(request).value();
  EXPECT_EQ(answer.Hash->Parameters.Argon2.Iterations, 3u);
  EXPECT_EQ(answer.Hash->Parameters.Argon2.KeySize, 32u);
  EXPECT_EQ(sevrane::cryptox::Base64Decode(answer.Hash->RawValue).value().size(), 32u);

  request.Hash->Parameters.Type = "md5";
  EXPECT_EQ(logic->GenerateSecret(request).error().Message(), "unknown hash type");

  dto::SecretWithHash plain;
  plain.Secret = kSecret;
  answer = logic->GenerateSecret(plain).value();
  // Without a hash in the request, the given secret comes back unchanged and no hash is made.
  EXPECT_EQ(answer.Secret, kSecret);
  EXPECT_FALSE(answer.Hash);
}

}  // namespace
}  // namespace keshlin::logic
