// The Vault transit encryptor against the in-process Vault stand-in, and its pinned TLS against openssl
// s_server presenting certificates made by openssl.
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "keshlin/internal/encryption/encryption.h"
#include "keshlin/internal/encryption/vault.h"
#include "keshlin/internal/monitoring/tests/log_records.h"
#include "keshlin/internal/monitoring/tests/recording_factory.h"
#include "peer.h"
#include "platform/http/conn.h"
#include "platform/telemetry/global.h"
#include "platform/telemetry/in_memory_exporter.h"
#include "platform/telemetry/propagation.h"
#include "platform/telemetry/tracer_provider.h"
#include "vault_fake.h"
#include "test_paths.h"

namespace keshlin::encryption {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vaultfake::Canned;
using vaultfake::VaultFake;

const platform::Context kCtx = platform::Context::Background();
// The path is built from Config: role name "transit-role", the transit engine below it, and crypt
// key "key1". Changing RoleName or CryptKey there without changing this constant leaves canned
// answers on a path the client never asks for.
constexpr const char* kEncryptPath = "/v1/transit-role/transit/encrypt/key1";
constexpr const char* kLoginPath = "/v1/auth/approle/login";

// A complete, valid plain-http configuration. Tests change single fields of it, so an expected
// failure comes from the changed field and not from a gap in the rest.
env::VaultConfig Config(const std::string& address) {
  env::VaultConfig c;
  c.Address = address;
  c.RoleName = "transit-role";
  c.RoleID = VaultFake::kRoleID;
  c.SecretID = VaultFake::kSecretID;
  c.CryptKey = "key1";
  c.Timeout = "5s";
  return c;
}

// Uses EXPECT and not ASSERT because ASSERT needs a void function. A failed build is reported here
// and then returned as null, which a caller must not dereference.
std::shared_ptr<VaultClient> Client(const env::VaultConfig& c,
                                    std::shared_ptr<skelmar::Skelmar> log = nullptr,
                                    std::shared_ptr<sevrane::metrics::MetricsFactory> metrics = nullptr) {
  auto r = NewVaultClient(c, "credentials_store", "node-7", std::move(metrics), std::move(log));
  EXPECT_TRUE(r) << r.error().Message();
  return r ? *r : nullptr;
}

// Turns a success into "ok", so that an unexpected success shows up as a readable mismatch and
// error() is not called on a result that holds a value.
std::string ErrorText(const platform::Result<EncryptResult>& r) {
  return r ? "ok" : r.error().Message();
}

TEST(VaultConfig, SettingsAreCheckedInOrder) {
  // A SHA-256 digest is 32 bytes, so its hex form has 64 digits.
  const std::string sha = std::string(64, 'a');
  struct Case {
    std::string name;
    std::function<void(env::VaultConfig&)> change;
    // Compared as a prefix: messages ending in "; " go on with detail from the underlying parser,
    // which the test does not fix.
    std::string want;  // "" builds
  } cases[] = {
      {"trimmed",
       [](auto& c) {
         c.RoleName = "  transit-role \t";
         c.Address = " http://127.0.0.1:1 ";
       },
       ""},
      {"role name",
       [](auto& c) {
         // Two settings are missing at once and the error names the role name, which fixes the
         // order of the checks. The blanks also show that a value is trimmed before it is tested
         // for being empty.
         c.RoleName = "  ";
         c.RoleID = "";
       },
       "vault/client/config: role name is not given"},
      {"role ID", [](auto& c) { c.RoleID = ""; }, "vault/client/config: role ID is not given"},
      {"secret ID", [](auto& c) { c.SecretID = " "; }, "vault/client/config: - secret ID is not given"},
      {"crypt key", [](auto& c) { c.CryptKey = ""; },
       "vault/client/config: - transit encryption key is not given"},
      {"timeout", [](auto& c) { c.Timeout = "5 sec"; },
       "vault/client/config: got malformed timeout value '5 sec'"},
      {"no timeout", [](auto& c) { c.Timeout = ""; }, ""},
      {"no address", [](auto& c) { c.Address = ""; }, "vault/client/config: server address is not given"},
      {"bad address", [](auto& c) { c.Address = "http://[::1"; },
       "vault/client/config: invalid address: 'http://[::1'; "},
      {"https without pin", [](auto& c) { c.Address = "https://127.0.0.1:1"; },
       "vault/client/config: address value should have 'http://' prefix, but got: 'https://127.0.0.1:1'"},
      {"http with pin",
       [&](auto& c) {
         // The pin decides the scheme: with one the address must be https, without one it must be
         // http, as the case before this shows.
         c.Fingerprint = {"sha256", sha};
       },
       "vault/client/config: address value should have 'https://' prefix, but got: 'http://127.0.0.1:1'"},
      {"pin method",
       [&](auto& c) {
         // The address is still http here, which would be refused for a pinned client, yet the
         // error names the method. The pin is therefore checked before the address prefix.
         c.Fingerprint = {"sha1", sha};
       },
       "vault/client/config: got unsupported fingerprint validation type 'sha1'"},
      {"pin value",
       [](auto& c) {
         c.Fingerprint = {"sha256", "zz"};
       },
       "vault/client/config: got malformed fingerprint value 'zz'; "},
      {"empty pin",
       [](auto& c) {
         // Colons are separators, so this value has no digits left once they are dropped. It is
         // refused, unlike the wholly empty value in the next case.
         c.Fingerprint = {"sha256", "::"};
       },
       "vault/client/config: got malformed fingerprint value '::'"},
      {"half a pin",
       [](auto& c) {
         // A method with an empty value counts as no pin at all, which is why the http address is
         // accepted.
         c.Fingerprint = {"sha256", ""};
       },
       ""},
      {"upper-case pin",
       [&](auto& c) {
         c.Address = "HTTPS://127.0.0.1:1";
         // "AB:" plus the 62 remaining digits makes 64 digits with a single colon: upper case and
         // colons are both accepted, and colons need not stand between all the bytes. The
         // upper-case scheme is accepted too.
         c.Fingerprint = {"sha256", "AB:" + sha.substr(2)};
       },
       ""},
  };
  for (const auto& c : cases) {
    // A fresh configuration for each case keeps one case's change out of the next. Building does
    // not depend on a server answering at this address.
    env::VaultConfig config = Config("http://127.0.0.1:1");
    c.change(config);
    auto r = NewVaultClient(config, "credentials_store", "n", nullptr, nullptr);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().Message();
    } else {
      // ASSERT, because error() on the next line needs a failed result.
      ASSERT_FALSE(r) << c.name;
      EXPECT_THAT(r.error().Message(), StartsWith(c.want)) << c.name;
    }
  }
  // Through the encryptor factory.
  env::EncryptionConfig enc;
  enc.Type = "vault";
  enc.Vault = Config("http://127.0.0.1:1");
  // Loading fails, so the factory could not succeed here if the vault type depended on stored
  // cipher keys.
  struct NoKeys final : KeyStorage {
    platform::Result<CipherKeysSnapshot> LoadCipherKeys(const platform::Context&,
                                                        const monitoring::TracingContext*,
                                                        MasterKeyLocation&) override {
      return platform::Failf("not used");
    }
  } noKeys;
  auto viaNew = New(kCtx, enc, "credentials_store", "n", nullptr, "/tmp", noKeys, nullptr);
  ASSERT_TRUE(viaNew);
  EXPECT_EQ((*viaNew)->Type(), "vault");
}

// The fake keeps the latest request, so each one is looked at before the client sends another.
// Counting logins at the start and at the end shows that one token serves all the calls between.
TEST(VaultClient, SealsThroughTheTransitEngineWithOneLogin) {
  VaultFake fake;
  monitoring::testing::LogRecords log;
  auto metrics = std::make_shared<monitoring::testing::RecordingFactory>();
  auto client = Client(Config(fake.Address()), log.Logger(), metrics);
  ASSERT_TRUE(client);
  // The login happens while the client is being built, before any data is encrypted.
  EXPECT_EQ(fake.logins, 1);
  const auto login = fake.Last();
  EXPECT_EQ(login.body, R"({"role_id":"role-id-1","secret_id":"secret-id-1"})");
  EXPECT_FALSE(login.header.Has("X-Vault-Token"));

  // The third value, "span-9", is the one that must come back as int_request_id in the request's
  // log record.
  monitoring::TracingContext tracing{"sess", "parent", "span-9"};
  auto sealed = client->Encrypt(kCtx, &tracing, {.Context = "tenant-1", .PlainData = "pa$$"});
  ASSERT_TRUE(sealed) << sealed.error().Message();
  EXPECT_THAT(sealed->CipherData, StartsWith("vault:v1:"));
  const auto enc = fake.Last();
  EXPECT_EQ(enc.path, kEncryptPath);
  // Both fields are base64 of the raw bytes: "tenant-1" becomes "dGVuYW50LTE=" and "pa$$" becomes
  // "cGEkJA==".
  EXPECT_EQ(enc.body, R"({"context":"dGVuYW50LTE=","plaintext":"cGEkJA=="})");
  EXPECT_EQ(enc.header.Get("X-Vault-Token"), "token-1");
  EXPECT_FALSE(enc.header.Has("Content-Type"));

  auto opened = client->Decrypt(kCtx, nullptr, {.Context = "tenant-1", .CipherData = sealed->CipherData});
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_EQ(opened->PlainData, "pa$$");
  // Unlike the plaintext, the ciphertext is sent just as Encrypt returned it, "vault:v1:" prefix
  // included, with no further base64.
  EXPECT_EQ(fake.Last().body, R"({"context":"dGVuYW50LTE=","ciphertext":")" + sealed->CipherData + R"("})");
  auto wrongContext =
      client->Decrypt(kCtx, nullptr, {.Context = "tenant-2", .CipherData = sealed->CipherData});
  ASSERT_FALSE(wrongContext);
  EXPECT_EQ(wrongContext.error().Message(),
            "VaultStatusError, details: cipher: message authentication failed; for url: "
            "'/v1/transit-role/transit/decrypt/key1'");
  // The error carries the whole VaultResponse, so callers can read the HTTP status without parsing
  // the message.
  EXPECT_EQ(platform::As<VaultResponse>(wrongContext.error())->StatusCode, 400);

  // An empty context is sent as "ctx", and opens only with an empty context again.
  auto empty = client->Encrypt(kCtx, nullptr, {.Context = "", .PlainData = "x"});
  ASSERT_TRUE(empty);
  EXPECT_THAT(fake.Last().body, StartsWith(R"({"context":"Y3R4",)"));
  EXPECT_EQ(client->Decrypt(kCtx, nullptr, {.Context = "", .CipherData = empty->CipherData})->PlainData, "x");
  // Two encryptions and three decryptions, one of them refused, have all used the token from the
  // first login.
  EXPECT_EQ(fake.logins, 1);

  // Every timed request is observed: status code, status name, method, route.
  ASSERT_EQ(metrics->options.size(), 1u);
  // One summary is registered for the client. The node ID is a constant label on it, while the
  // four values checked below vary by request.
  EXPECT_EQ(metrics->options[0].Name, "vault_http_request_duration_seconds");
  EXPECT_EQ(metrics->options[0].ConstLabels.at("node_id"), "node-7");
  EXPECT_THAT(metrics->summary->seen, ::testing::Contains(sevrane::metrics::LabelValues{
                                          "200", "VaultStatusSuccess", "POST", kEncryptPath}));
  EXPECT_THAT(metrics->summary->seen,
              ::testing::Contains(sevrane::metrics::LabelValues{"400", "VaultStatusError", "POST",
                                                                "/v1/transit-role/transit/decrypt/key1"}));
  bool processed = false;
  for (const auto& r : log.Records()) {
    if (r["msg"] == "Request processed" && r.value("int_request_id", "") == "span-9") processed = true;
    // The whole record is dumped to text, so the secret ID is searched for in every field and not
    // just in the message.
    EXPECT_EQ(r.dump().find("secret-id-1"), std::string::npos) << r.dump();
  }
  EXPECT_TRUE(processed);
}

// The client holds back 7200 seconds of a lease: 7200 leaves nothing to use and is refused, while
// 7201 leaves one second.
TEST(VaultClient, LeasesAndConcurrentFirstRequests) {
  VaultFake fake;
  // Set before the client is built, so the login at building is refused as well and the client
  // starts without a token.
  fake.SetLease(7200);
  auto client = Client(Config(fake.Address()));
  // With no token held, Encrypt logs in first and hands back that login's error as its own.
  auto tooShort = client->Encrypt(kCtx, nullptr, {.Context = "t", .PlainData = "p"});
  EXPECT_EQ(ErrorText(tooShort),
            "VaultStatusUnmarshalFailed, details: too little expiration period in response from "
            "'/v1/auth/approle/login'");
  EXPECT_EQ(fake.encrypts, 0);

  // One second of use: the next request after it logs in again.
  fake.SetLease(7201);
  // Earlier refused logins have already been counted, so the checks below compare against this
  // value and not against fixed numbers.
  const int before = fake.logins;
  ASSERT_TRUE(client->Encrypt(kCtx, nullptr, {.Context = "t", .PlainData = "p"}));
  EXPECT_EQ(fake.logins, before + 1);
  // Well past the one usable second, so the token has run out even if the clock is read coarsely.
  std::this_thread::sleep_for(2100ms);
  ASSERT_TRUE(client->Encrypt(kCtx, nullptr, {.Context = "t", .PlainData = "p"}));
  EXPECT_EQ(fake.logins, before + 2);

  // Requests that find no token at once wait for one login.
  VaultFake slow;
  // A failing login during building leaves the client without a token. The answer is then removed,
  // so that the threads' login can succeed.
  slow.Answer(kLoginPath, Canned{503, "application/json", R"({"errors":["sealed"]})"});
  auto cold = Client(Config(slow.Address()));
  slow.Answer(kLoginPath, std::nullopt);
  // The delay keeps the first login running while the other threads arrive. Without it, late
  // threads might simply find a finished token and the waiting would go untested.
  slow.SetLoginDelay(300ms);
  const int coldLogins = slow.logins;
  std::vector<std::thread> threads;
  // Atomic because the eight threads add to it. It is checked after the joins, when no thread can
  // still change it.
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (cold->Encrypt(kCtx, nullptr, {.Context = "t", .PlainData = "p"})) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 8);
  EXPECT_EQ(slow.logins, coldLogins + 1);
}

// Each canned answer replaces the previous one for the same path, and one client is used
// throughout, so the final login count covers all the failures too.
TEST(VaultClient, AnswersAreClassified) {
  VaultFake fake;
  auto client = Client(Config(fake.Address()));
  const std::string url = std::string("for url: '") + kEncryptPath + "'";
  // The code is the HTTP status, or -1 when a 200 body could not be turned into a result. In the
  // 500 case the error strings are joined untrimmed: "a " and " b" give "; a ;  b; ". A plain-text
  // 403 body, by contrast, is trimmed.
  struct Case {
    Canned answer;
    int status, code;
    std::string text;
  } cases[] = {
      {{403, "application/json", R"({"errors":["permission denied"]})"},
       5,
       403,
       "VaultStatusError, details: permission denied; " + url},
      {{403, "text/plain", "  denied by policy \n"}, 5, 403, "VaultStatusError, details: denied by policy"},
      {{404, "application/json", "{}"}, 5, 404, "VaultStatusError"},
      {{502, "text/html", "<html>bad gateway</html>"},
       2,
       502,
       "VaultStatusBackendMalformed, details: unexpected response code " + url},
      {{500, "application/json", R"({"errors":["a "," b"]})"},
       2,
       500,
       "VaultStatusBackendMalformed, details: unexpected response code " + url + "; a ;  b; " + url},
      {{503, "application/json", "{}"},
       3,
       503,
       "VaultStatusBackendNotReady, details: backend is not ready " + url},
      {{429, "", ""}, 3, 429, "VaultStatusBackendNotReady, details: backend is not ready " + url},
      {{473, "", ""}, 3, 473, "VaultStatusBackendNotReady, details: backend is not ready " + url},
      {{200, "application/json; charset=utf-8", R"({"data":{"ciphertext":"vault:v1:x"}})"},
       4,
       -1,
       std::string("VaultStatusUnmarshalFailed, details: can't unmarshal response from '") + kEncryptPath +
           "'; "},
      {{200, "application/json", R"({"data":{}})"},
       4,
       -1,
       std::string("VaultStatusUnmarshalFailed, details: can't unmarshal response from '") + kEncryptPath +
           "'"},
      {{302, "", ""},
       2,
       302,
       "VaultStatusBackendMalformed, details: http: no Location header in response: "
       "unexpected redirect"},
  };
  for (const auto& c : cases) {
    fake.Answer(kEncryptPath, c.answer);
    auto r = client->Encrypt(kCtx, nullptr, {.Context = "t", .PlainData = "p"});
    ASSERT_FALSE(r) << c.text;
    EXPECT_THAT(r.error().Message(), StartsWith(c.text));
    // Status 4 messages may end in the decoder's own words, so for them the prefix check above is
    // enough. The others must match to the last character.
    if (c.status != 4) {
      EXPECT_EQ(r.error().Message(), c.text);
    }
    const auto* vr = platform::As<VaultResponse>(r.error());
    ASSERT_NE(vr, nullptr);
    EXPECT_EQ(static_cast<int>(vr->Status), c.status) << c.text;
    EXPECT_EQ(vr->StatusCode, c.code) << c.text;
  }
  // A 403 does not drop the token.
  fake.Answer(kEncryptPath, std::nullopt);
  // With the canned answer gone the same client encrypts again, and the login count of 1 shows
  // that it still used its first token.
  EXPECT_TRUE(client->Encrypt(kCtx, nullptr, {.Context = "t", .PlainData = "p"}));
  EXPECT_EQ(fake.logins, 1);
  // A status without a name is shown as its number.
  EXPECT_EQ(StatusName(static_cast<VaultResponseStatus>(9)), "9");
}

// A 307 asks for the same method and body to be sent again, so following it would hand the
// plaintext to the other server.
TEST(VaultClient, ARedirectToAnotherOriginIsNotFollowed) {
  VaultFake fake, elsewhere;
  auto client = Client(Config(fake.Address()));
  const std::string target = elsewhere.Address() + kEncryptPath;
  fake.Answer(kEncryptPath, Canned{307, "", "", target});
  auto r = client->Encrypt(kCtx, nullptr, {.Context = "t", .PlainData = "plain-0"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "VaultStatusBackendMalformed, details: unexpected redirect to " + target);
  EXPECT_EQ(elsewhere.encrypts + elsewhere.logins, 0);
  // The counters cover encryptions and logins. An empty method shows that no request of any other
  // kind arrived either.
  EXPECT_EQ(elsewhere.Last().method, "");
  // Within the configured origin a redirect is followed.
  fake.Answer(kEncryptPath, Canned{307, "", "", fake.Address() + "/v1/transit-role/transit/encrypt/key2"});
  // The redirect goes to key2 because the canned answer for key1 is still in force: redirecting to
  // key1 would loop.
  EXPECT_TRUE(client->Encrypt(kCtx, nullptr, {.Context = "t", .PlainData = "plain-1"}));
}

// Health reads the codes differently from Encrypt: 429 and 473 count as healthy here, although the
// same codes make an encryption fail as not ready.
TEST(VaultClient, Health) {
  VaultFake fake;
  auto client = Client(Config(fake.Address()));
  struct Case {
    int answer, code;
    bool healthy;
  } cases[] = {{200, 200, true}, {429, 429, true}, {473, 473, true}, {503, 503, false}, {501, 501, false}};
  for (const auto& c : cases) {
    fake.Answer("/v1/sys/health", Canned{c.answer, "application/json", "{}"});
    const auto h = client->GetHealthStatus();
    EXPECT_EQ(h.Status, c.code);
    EXPECT_EQ(!h.Err.has_value(), c.healthy) << c.answer;
  }
  fake.Answer("/v1/sys/health", Canned{503, "application/json", "{}"});
  EXPECT_EQ(client->GetHealthStatus().Err->Message(),
            "VaultStatusBackendNotReady, details: backend is not ready for url: '/v1/sys/health'");
  // GetHealth gives the response itself, body included, where GetHealthStatus reduces it to a code
  // and an optional error.
  EXPECT_EQ(client->GetHealth().ResponseBody, "{}");

  // No server: unreachable; the start-up's failed login does not stop the client's building.
  auto listener = platform::http::ListenTCP("127.0.0.1:0").value();
  // The listener is opened to obtain a free port and closed again before use, so connections to
  // this address are refused.
  const std::string closed = "http://" + listener->Addr();
  (void)listener->Close();
  monitoring::testing::LogRecords log;
  auto down = Client(Config(closed), log.Logger());
  ASSERT_TRUE(down);
  const auto h = down->GetHealthStatus();
  // With no HTTP answer there is no code to report, so the status is -1.
  EXPECT_EQ(h.Status, -1);
  EXPECT_THAT(h.Err->Message(), StartsWith("VaultStatusUnreachable"));
  bool loggedFailure = false;
  for (const auto& r : log.Records())
    loggedFailure =
        loggedFailure || std::string(r["msg"]).starts_with("Vault login failed: VaultStatusUnreachable");
  EXPECT_TRUE(loggedFailure);
}

// The provider and propagator are global and are set before the client is built, so that the login
// at building is recorded as the first span.
TEST(VaultClient, EachExchangeIsAClientSpanWhoseContextIsSent) {
  namespace telemetry = platform::telemetry;
  auto spans = std::make_shared<telemetry::InMemorySpanExporter>();
  telemetry::SetTracerProvider(
      std::make_shared<telemetry::TracerProviderImpl>(telemetry::TracerProviderOptions{
          .resource = telemetry::Resource(),
          .sampler = telemetry::AlwaysSample(),
          .processors = {std::make_shared<telemetry::SimpleSpanProcessor>(spans)}}));
  telemetry::SetTextMapPropagator(std::make_shared<telemetry::TraceContextPropagator>());
  VaultFake fake;
  auto client = Client(Config(fake.Address()));
  fake.Answer(kEncryptPath, Canned{403, "text/plain", "denied"});
  ASSERT_FALSE(client->Encrypt(kCtx, nullptr, {.Context = "t", .PlainData = "p"}));
  // Read before the health check, whose request would replace the one kept by the fake.
  const std::string traceparent = fake.Last().header.Get("traceparent");
  ASSERT_FALSE(client->GetHealthStatus().Err.has_value());
  // Puts the globals back so that later tests do not record into this exporter. The spans stay
  // readable through the pointer held here.
  telemetry::SetTracerProvider(nullptr);
  telemetry::SetTextMapPropagator(nullptr);

  const auto batch = spans->GetSpans();
  ASSERT_EQ(batch.size(), 3u);  // login, encrypt, health
  EXPECT_EQ(batch[0]->name, std::string("POST ") + kLoginPath);
  // Success leaves the span status unset; the 403 below sets it to an error.
  EXPECT_EQ(batch[0]->status.code, telemetry::StatusCode::kUnset);
  const auto& enc = *batch[1];
  EXPECT_EQ(enc.name, std::string("POST ") + kEncryptPath);
  EXPECT_EQ(enc.kind, telemetry::SpanKind::kClient);
  EXPECT_EQ(enc.status.code, telemetry::StatusCode::kError);
  EXPECT_EQ(enc.status.description, "incorrect response status code: 403");
  // A traceparent header is version, trace ID, span ID and flags joined by dashes. Matching the
  // middle two shows that the server was sent this very span and not its parent.
  EXPECT_THAT(traceparent, HasSubstr(enc.span_context.TraceIDHex() + "-" + enc.span_context.SpanIDHex()));
  EXPECT_EQ(batch[2]->name, "GET /v1/sys/health");
}

// openssl s_server with a certificate chain made by tests/fixtures/pki.sh.
class VaultPins : public ::testing::Test {
 protected:
  // Runs once for the suite: the certificates are made a single time and shared by the tests,
  // which only read them.
  static void SetUpTestSuite() {
    dir_ = new platform::http::testing::TempDir();
    const auto made = platform::http::testing::RunProgram(
        {"bash", test_paths::Source("tests/fixtures/pki.sh"), dir_->path()});
    ASSERT_EQ(made.status, 0) << made.out;
  }
  static void TearDownTestSuite() { delete dir_; }

  static std::string File(const std::string& name) { return (fs::path(dir_->path()) / name).string(); }

  // "AB:CD:...": the form openssl prints.
  static std::string Fingerprint(const std::string& name) {
    const auto out = platform::http::testing::RunProgram(
        {"openssl", "x509", "-in", File(name + ".pem"), "-noout", "-fingerprint", "-sha256"});
    // Skips the label up to "=" and takes 95 characters: 32 bytes of two digits are 64, plus 31
    // colons. This leaves out the line end.
    return out.out.substr(out.out.find('=') + 1, 95);
  }

  // The health status through a client pinned to the fingerprint of pinned, against s_server presenting
  // cert with chain.
  static std::pair<int, std::string> Health(const std::string& cert, const std::string& chain,
                                            const std::string& pinned) {
    const int port = platform::http::testing::FreePort();
    // With -www, s_server answers a GET with a status page and code 200, so a successful health
    // check needs no Vault behind it. The -naccept limit ends the server after four connections.
    platform::http::testing::Background server(
        {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", File(cert + ".pem"),
         "-key", File(cert + ".key"), "-cert_chain", File(chain + ".pem"), "-www", "-naccept", "4"});
    // Status 0 is neither the 200 nor the -1 that the tests expect, so a server that failed to
    // start cannot pass for a result.
    if (!server.WaitForPort(port)) return {0, "s_server did not start: " + server.Log()};
    env::VaultConfig c = Config("https://127.0.0.1:" + std::to_string(port));
    c.Fingerprint = {"sha256", Fingerprint(pinned)};
    // The login made while building the client gets no token from s_server. A short timeout limits
    // how long that can hold up the test.
    c.Timeout = "1s";
    auto client = Client(c);
    const auto h = client->GetHealthStatus();
    return {h.Status, h.Err ? h.Err->Message() : ""};
  }

  // A pointer, so that the directory lives from the suite's set-up to its tear-down and not until
  // the program ends.
  static platform::http::testing::TempDir* dir_;
};
platform::http::testing::TempDir* VaultPins::dir_ = nullptr;

TEST_F(VaultPins, TheLeafOrACertificateItsChainVerifiesUpTo) {
  // The leaf names localhost; the address is 127.0.0.1 and names are not checked.
  EXPECT_EQ(Health("leaf", "int", "leaf"), std::pair(200, std::string()));
  // The server presents the leaf, but a pin on the intermediate that signed it is enough.
  EXPECT_EQ(Health("leaf", "int", "int").first, 200);
  const auto unknown = Health("leaf", "int", "other");
  // The certificate named "other" is not part of what this server sends, so the TLS connection
  // fails and no HTTP status exists.
  EXPECT_EQ(unknown.first, -1);
  EXPECT_THAT(unknown.second, HasSubstr("net/https: pinned fingerprint not found"));
}

// A certificate is public and any server can send a copy, so finding the pinned one among those
// sent is not enough. It must lie on the path by which the server's own certificate verifies.
TEST_F(VaultPins, APinnedCertificateAppendedToAStrangersChainIsRefused) {
  // "other" is signed by another root; the pinned intermediate is only sent along.
  const auto appended = Health("other", "int", "int");
  EXPECT_EQ(appended.first, -1);
  // A pin mismatch is reported like a server that cannot be reached, with the reason in the
  // details.
  EXPECT_THAT(appended.second, StartsWith("VaultStatusUnreachable, details: "));
  EXPECT_THAT(appended.second, HasSubstr("net/https: pinned fingerprint not found"));
}

}  // namespace
}  // namespace keshlin::encryption
