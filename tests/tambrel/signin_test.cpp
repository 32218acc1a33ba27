// A whole sign-in as a relying party and a browser drive it: curl on a real listener, the directory
// connector's /login behind a stand-in agent core, and the ID token checked by an independent JOSE library
// against the key set the program serves.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "curl.h"
#include "peer.h"
#include "platform/http/tests/test_server.h"
#include "platform/http/url.h"
#include "platform/io.h"
#include "platform/text.h"
#include "skelmar/skelmar.h"
#include "skelmar/skelmartest/discard.h"
#include "tambrel/internal/oauth/http/handlers.h"
#include "tambrel/internal/oauth/service.h"
#include "tambrel/internal/oauth/storage/inmemory/repository.h"
#include "tambrel/internal/oauth/token/issuer.h"
#include "tambrel/internal/unit/dsconn/client.h"
#include "tambrel/internal/unit/tests/agent.h"

namespace tambrel {
namespace {

namespace phttp = platform::http;
using nlohmann::json;

// The space and the semicolon must reach /login unchanged through both the multipart login form
// and the urlencoded password grant.
constexpr std::string_view kPassword = "c0rrect horse;battery";
constexpr std::string_view kIssuer = "https://idp.test";

// The program's sign-in endpoints on loopback, reaching the directory connector through a stand-in agent
// core whose /login accepts kPassword for any user and answers login_status otherwise.
struct Stack {
  // The handler captures this, so a Stack must stay at one address; the atomic member already
  // rules out copying and moving it. Members are initialised before this body runs, which is why
  // lines and login_status can be used here.
  Stack() {
    agent.core.ServeUnit({"/login", "/ds"}, [this](phttp::ResponseWriter& w, phttp::Request& r) {
      // A body that cannot be read counts as {}, which leaves user and password empty and so ends
      // in a refusal.
      const json creds = json::parse(platform::io::ReadAll(*r.body).value_or("{}"), nullptr, false);
      w.Header().Set("Content-Type", "application/json");
      const std::string user = creds.value("username", "");
      // Only the password is compared. login_status is read on each refusal, so a test can change
      // the answer while everything keeps running.
      if (creds.value("password", "") != kPassword) {
        w.WriteHeader(login_status);
        (void)w.Write(R"({"error":"refused"})");
        return;
      }
      (void)w.Write(json{{"id", "uid-" + user}, {"username", user}}.dump());
    });
    skelmar::Options lo;
    // Debug level puts the most detail into lines, which gives the search for leaked secrets its
    // worth.
    lo.Level = skelmar::LevelDebug;
    lo.Writer = lines;
    auto log = skelmar::New(lo);
    auto ds = unit::dsconn::New(log, agent.client).value();
    auto svc = oauth::New(log, ds, oauth::token::New(log, {}, std::string(kIssuer)).value(),
                          std::make_shared<oauth::storage::inmemory::Repository>(), {})
                   .value();
    // The registered redirect URI already has a query, so the code has to be merged into x=1
    // rather than put after a second question mark.
    router = oauth::http::NewRouter(log, svc,
                                    {.Issuer = std::string(kIssuer),
                                     .DefaultSwitchUserURI = "https://cloud.test/login",
                                     .Clients = {{.ClientID = "rp",
                                                  .ClientSecret = "rp-s3cret",
                                                  .RedirectURIs = {"https://rp.test/cb?x=1"}}},
                                     .Files = nullptr});
    server =
        std::make_unique<phttp::testing::TestServer>(phttp::ServerConfig{.handler = router->AsHandler()});
  }
  std::string URL(std::string_view path) const { return server->URL(path); }

  unit::unittest::Agent agent;
  std::shared_ptr<skelmar::skelmartest::Lines> lines = std::make_shared<skelmar::skelmartest::Lines>();
  // Atomic because the test stores to it while the agent's handler may read it on another thread.
  std::atomic<int> login_status{422};
  std::shared_ptr<phttp::Router> router;
  // Declared last, so it is destroyed first, before the router whose handler it was given.
  std::unique_ptr<phttp::testing::TestServer> server;
};

TEST(SignIn, BrowserAndRelyingPartyWithCurlTokenCheckedByJose) {
  Stack stack;
  // Each special character breaks a query if it is left bare: + reads as a space, & starts a new
  // parameter and # starts a fragment.
  const std::string hint = "ops+alice&team#1";
  CurlReply r = Curl({stack.URL(
      "/oauth2/authorize?client_id=rp&redirect_uri=" + phttp::FormEscape("https://rp.test/cb?x=1") +
      "&response_type=code&scope=openid%20profile&state=st-1&nonce=n-1&login_hint=" +
      phttp::FormEscape(hint) + "&switch_user_uri=" + phttp::FormEscape("https://rp.test/switch"))});
  ASSERT_EQ(r.status, 303) << r.body;
  // The redirect is followed by hand, so each hop's status can be checked. The first Location is a
  // path on this server, hence URL().
  r = Curl({stack.URL(r.headers["location"])});
  ASSERT_EQ(r.status, 303) << r.body;
  auto page = QueryOf(r.headers["location"]);
  EXPECT_EQ(page["login_hint"].front(), hint);
  // The same req serves all four login posts below, so a failed attempt must not use it up.
  const std::string req = page["req"].front();

  // --form-string sends the value literally, where -F would give some characters a meaning. The
  // connector's default 422 reaches the browser as 401.
  r = Curl({"--form-string", "login=" + hint, "--form-string", "password=wrong",
            stack.URL("/oauth2/authorize/domain?req=" + req)});
  EXPECT_EQ(r.status, 401) << r.body;
  // A 504 from the connector is passed on as 504, unlike the 503 below, which turns into a 500.
  stack.login_status = 504;
  r = Curl({"--form-string", "login=" + hint, "--form-string", "password=wrong",
            stack.URL("/oauth2/authorize/domain?req=" + req)});
  EXPECT_EQ(r.status, 504) << r.body;
  stack.login_status = 503;
  r = Curl({"--form-string", "login=" + hint, "--form-string", "password=wrong",
            stack.URL("/oauth2/authorize/domain?req=" + req)});
  EXPECT_EQ(r.status, 500) << r.body;
  r = Curl({"--form-string", "login=" + hint, "--form-string", "password=" + std::string(kPassword),
            stack.URL("/oauth2/authorize/domain?req=" + req)});
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(r.Doc()["redirect"].get<bool>());
  // The answer is a 200 whose JSON names the next address. code comes before the registered x=1,
  // which must survive next to state.
  const std::string server_url = r.Doc()["server_url"];
  EXPECT_TRUE(server_url.starts_with("https://rp.test/cb?code=")) << server_url;
  auto back = QueryOf(server_url);
  EXPECT_EQ(back["state"].front(), "st-1");
  EXPECT_EQ(back["x"].front(), "1");

  // What reached the directory connector: the user and password as JSON, with the agent core's bearer.
  const auto logins = stack.agent.core.Requests();
  // The last recorded request belongs to the accepted attempt; the earlier ones carried the wrong
  // password.
  const auto& login = logins.back();
  EXPECT_EQ(login.path, "/login");
  EXPECT_EQ(json::parse(login.body), (json{{"username", hint}, {"password", kPassword}}));

  // Held without credentials or address so that both exchanges below send the same code.
  // --data-urlencode escapes what follows the first equals sign, so the ? and = in the redirect
  // URI arrive intact.
  const std::vector<std::string> exchange = {"--data-urlencode", "grant_type=authorization_code",
                                             "--data-urlencode", "code=" + back["code"].front(),
                                             "--data-urlencode", "redirect_uri=https://rp.test/cb?x=1"};
  auto args = exchange;
  // A wrong client secret must not spend the code, since the next exchange succeeds with it.
  args.insert(args.end(), {"-u", "rp:wrong", stack.URL("/oauth2/token")});
  EXPECT_EQ(Curl(args).status, 401);
  args = exchange;
  args.insert(args.end(), {"-u", "rp:rp-s3cret", stack.URL("/oauth2/token")});
  r = Curl(args);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers["cache-control"], "no-store");
  const std::string id_token = r.Doc()["id_token"];
  // Running the same arguments again shows that a code works once. id_token was taken from the
  // first reply before this.
  EXPECT_EQ(Curl(args).Doc()["error"]["message"], "auth code already used");

  // Another start of the program: another key, and the token does not verify against its key set.
  Stack restarted;
  // The second case differs only in audience and has to fail, which shows that the checker does
  // look at that claim.
  const json verified = Verify(
      stack.URL("/oauth2/keys"),
      json::array({{{"name", "good"}, {"token", id_token}, {"issuer", kIssuer}, {"audience", "rp"}},
                   {{"name", "audience"}, {"token", id_token}, {"issuer", kIssuer}, {"audience", "other"}}}));
  ASSERT_TRUE(verified["good"]["ok"].get<bool>()) << verified.dump();
  EXPECT_EQ(verified["good"]["header"].size(), 2u) << verified.dump();
  EXPECT_EQ(verified["good"]["payload"]["sub"], "uid-" + hint);
  EXPECT_EQ(verified["good"]["payload"]["nonce"], "n-1");
  EXPECT_FALSE(verified["good"]["payload"].contains("nbf"));
  EXPECT_FALSE(verified["audience"]["ok"].get<bool>());
  const json other =
      Verify(restarted.URL("/keys"),
             json::array({{{"name", "t"}, {"token", id_token}, {"issuer", kIssuer}, {"audience", "rp"}}}));
  EXPECT_FALSE(other["t"]["ok"].get<bool>()) << other.dump();
  // The failure must be that no key matches, not that a matching key gave a bad signature.
  EXPECT_EQ(other["t"]["error"], "ERR_JWKS_NO_MATCHING_KEY");

  const std::string log = stack.lines->Text();
  EXPECT_NE(log.find("login user with morlent StatusCode: 503"), std::string::npos) << log;
  // The password and the client secret both passed through the program above, so a careless log
  // line would show up here.
  for (std::string_view secret :
       {kPassword, std::string_view("rp-s3cret"), std::string_view("cnH2ckVhogPxgxU1")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
  }
}

TEST(SignIn, PasswordGrantAndDiscoveryWithCurl) {
  Stack stack;
  CurlReply r =
      Curl({"-u", "rp:rp-s3cret", "--data-urlencode", "grant_type=password", "--data-urlencode",
            "username=bob", "--data-urlencode", "password=" + std::string(kPassword), stack.URL("/token")});
  ASSERT_EQ(r.status, 200) << r.body;
  // With the password grant the audience is the user's own id, uid-bob, and not the client rp.
  const json verified = Verify(
      stack.URL("/keys"),
      json::array(
          {{{"name", "t"}, {"token", r.Doc()["id_token"]}, {"issuer", kIssuer}, {"audience", "uid-bob"}}}));
  ASSERT_TRUE(verified["t"]["ok"].get<bool>()) << verified.dump();
  EXPECT_EQ(verified["t"]["payload"]["sub"], "uid-bob");

  // The connector's 422 becomes a 400 here, whereas the login form answers 401 for it.
  r = Curl({"-u", "rp:rp-s3cret", "--data-urlencode", "grant_type=password", "--data-urlencode",
            "username=bob", "--data-urlencode", "password=wrong", stack.URL("/token")});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Doc()["error"]["message"], "user invalid credentials");

  // The forwarded host must not leak into the document: issuer and jwks_uri both stay on kIssuer.
  r = Curl({"-H", "X-Forwarded-Host: gateway", stack.URL("/.well-known/openid-configuration")});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Doc()["issuer"], kIssuer);
  EXPECT_EQ(r.Doc()["jwks_uri"], std::string(kIssuer) + "/oauth2/keys");
  r = Curl({"-X", "POST", stack.URL("/healthz")});
  EXPECT_EQ(r.status, 404);
  // No client credentials are sent, yet the answer is 415 and not 401, so the content type decides
  // first.
  r = Curl({"-H", "Content-Type: application/json", "-d", "{}", stack.URL("/oauth2/token")});
  EXPECT_EQ(r.status, 415);
}

}  // namespace
}  // namespace tambrel
