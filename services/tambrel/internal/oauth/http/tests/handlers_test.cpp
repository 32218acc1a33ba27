/*
 * Drives the sign-in endpoints end to end by handing requests straight to the router and reading
 * the recorded answer, with no socket in between. The fixture wires a real service, token issuer
 * and in-memory session store to a fake directory, and its helpers follow the protocol in order:
 * open a session at authorize, post the password, then exchange the code at the token route. The
 * req identifier from the first redirect ties the first two steps together, and the code from the
 * second leads to the third. Tests that need other limits, clients or stores build the service
 * again first, which drops the sessions made before.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/http/recorder.h"
#include "platform/http/url.h"
#include "sevrane/cryptox/base64.h"
#include "skelmar/skelmar.h"
#include "skelmar/skelmartest/discard.h"
#include "tambrel/internal/ds/model/model.h"
#include "tambrel/internal/oauth/http/handlers.h"
#include "tambrel/internal/oauth/oidc/requests.h"
#include "tambrel/internal/oauth/storage/inmemory/repository.h"

namespace tambrel::oauth::http {
namespace {

namespace phttp = platform::http;
using nlohmann::json;
using platform::Context;
using platform::Result;

constexpr std::string_view kPassword = "Pa55-w0rd!";

// alice's password is kPassword; "slow" times out; "broken" fails otherwise.
class FakeDs final : public model::DsClient {
 public:
  // An empty registration is enough here, since the tests below look at logons and tokens and not
  // at the directory's own record.
  Result<ds::model::RegisteredDS> CurrentRegistration(const Context&) override {
    return ds::model::RegisteredDS{};
  }
  // The special logins are tested before the password, so "slow" and "broken" fail in their own
  // way whatever password comes with them. Other names succeed with kPassword and get a subject
  // made from the login as sent: "alice" becomes "uid-alice", which the token's sub claim is later
  // compared with.
  Result<std::string> Login(const Context&, std::string_view login, std::string_view password) override {
    if (login == "slow") return platform::Fail(ds::model::ErrConnectorTimeout);
    if (login == "broken") return platform::Fail(ds::model::ErrConnectorUnavailable);
    if (password != kPassword) return platform::Fail(ds::model::ErrConnectorInvalidCredentials);
    return "uid-" + std::string(login);
  }
};

// A copy of what the recorder held, so it stays valid after the recorder and the request of the
// call are gone.
struct Reply {
  int status = 0;
  phttp::Header header;
  std::string body;
  // Parsing throws on a body that is not JSON, such as the empty bodies in RouteTable. That is why
  // tests check the status before they read the document.
  json Doc() const { return json::parse(body); }
  std::string Message() const { return Doc()["error"]["message"]; }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

class Endpoints : public testing::Test {
 protected:
  // SetUp runs this with the defaults, and a test may run it again with its own. The second run
  // replaces the service, store and router together, so a req or code obtained earlier means
  // nothing to the new ones. With an empty client list an unregistered "rp" is accepted;
  // RegisteredClients shows the stricter behaviour once the list has entries.
  void Build(std::vector<model::RegisteredClient> clients = {}, storage::inmemory::Options store = {},
             LogonLimits logons = {}, std::function<bool(const phttp::Request&)> fromAgentCore = nullptr) {
    skelmar::Options lo;
    // Debug level lets the log tests see the most detailed lines as well, which matters when
    // checking that no secret is written at any level.
    lo.Level = skelmar::LevelDebug;
    // The sink belongs to the fixture and not to this call, so lines from before a rebuild remain
    // in it.
    lo.Writer = lines;
    auto log = skelmar::New(lo);
    auto issuer = token::New(log, {}, "https://idp.test").value();
    svc = oauth::New(log, std::make_shared<FakeDs>(), issuer,
                     std::make_shared<storage::inmemory::Repository>(store), {}, logons)
              .value();
    // The router's issuer has a path and a trailing slash while the token issuer above has
    // neither. This lets the discovery test show that endpoints are joined without a double slash,
    // and the form test that the path plays no part in the origin check.
    router = NewRouter(log, svc,
                       {.Issuer = "https://idp.test/base/",
                        .DefaultSwitchUserURI = "https://cloud.test/switch",
                        .Clients = std::move(clients),
                        .Files = nullptr,
                        .FromAgentCore = std::move(fromAgentCore)});
  }
  void SetUp() override { Build(); }

  // Runs one request synchronously on the calling thread and returns when the handler has
  // finished. It reads the router and remote_addr members, so neither may be reassigned while
  // another thread is inside a call.
  Reply Do(const std::string& method, const std::string& target, const std::string& body = {},
           const Headers& headers = {}) {
    phttp::Request r;
    r.method = method;
    r.url = phttp::ParseURL(target).value();
    // The target is also kept as it was written, next to its parsed form, as a server would pass
    // it on.
    r.request_uri = target;
    r.remote_addr = remote_addr;
    for (const auto& [k, v] : headers) r.header.Set(k, v);
    r.body = std::make_unique<platform::io::StringReader>(body);
    r.content_length = static_cast<std::int64_t>(body.size());
    phttp::ResponseRecorder w;
    router->ServeHTTP(w, r);
    return {w.status(), w.sent_header(), w.body()};
  }
  // Takes the headers by value because it adds the form content type to them; without it the token
  // route answers 415 to a request with a body.
  Reply Form(const std::string& target, const std::string& body, Headers headers = {}) {
    headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return Do("POST", target, body, headers);
  }

  // The session identifier of a new sign-in, from the first redirect.
  std::string Open(const std::string& client = "rp", const std::string& redirect = "https://rp.test/cb") {
    // The state, nonce and login hint are fixed values that later steps rely on: SignIn posts the
    // login "alice", which must equal the hint, and CodeExchange expects the nonce "n-1" in the
    // token.
    const Reply r = Do("GET", "/oauth2/authorize?client_id=" + phttp::FormEscape(client) +
                                  "&redirect_uri=" + phttp::FormEscape(redirect) +
                                  "&response_type=code&scope=openid&state=xyz&nonce=n-1&login_hint=alice"
                                  "&switch_user_uri=https%3A%2F%2Fcloud.test%2Fs");
    // A failed expectation here does not stop the caller. When the redirect carries no req the
    // function returns an empty string, and the caller's next request then fails as well.
    EXPECT_EQ(r.status, 303) << r.body;
    const auto q = phttp::ParseURL(r.header.Get("Location")).value().Query();
    return q.contains("req") ? q.at("req").front() : "";
  }
  // The code of a signed-in session.
  std::string SignIn(const std::string& req) {
    // The req is put into the query without escaping. That holds because the identifier is made of
    // characters that form escaping leaves alone, which RedirectChainKeepsTheLoginHint checks.
    const Reply r =
        Form("/oauth2/authorize/domain?req=" + req, "login=alice&password=" + std::string(kPassword));
    EXPECT_EQ(r.status, 200) << r.body;
    // A successful sign-in answers 200 with JSON and no redirect. The address to go to is in
    // server_url, and the code is one of its query parameters.
    return phttp::ParseURL(r.Doc()["server_url"].get<std::string>()).value().Query()["code"].front();
  }
  // The redirect URI sent here should be the one the sign-in was opened with. The defaults of Open
  // and CodeForm agree, so a test that passes another URI to one must pass it to the other.
  std::string CodeForm(const std::string& code, const std::string& redirect = "https://rp.test/cb") {
    return "grant_type=authorization_code&code=" + code + "&redirect_uri=" + phttp::FormEscape(redirect);
  }

  // Host and port of the supposed caller. Failed logons are counted by host, so a test changes
  // this to appear as a different machine.
  std::string remote_addr = "192.0.2.1:40000";
  std::shared_ptr<skelmar::skelmartest::Lines> lines = std::make_shared<skelmar::skelmartest::Lines>();
  std::shared_ptr<Service> svc;
  std::shared_ptr<phttp::Router> router;
};

TEST_F(Endpoints, RedirectChainKeepsTheLoginHint) {
  // Each of these characters would be damaged by a missing escape: a bare plus decodes to a space,
  // an ampersand splits the parameter, a hash starts the fragment, and the angle brackets would be
  // markup in the redirect's HTML body.
  const std::string hint = "a+b&c#d <e>";
  Reply r =
      Do("GET",
         "/oauth2/authorize?client_id=rp&redirect_uri=https%3A%2F%2Frp.test%2Fcb%3Fx%3D1&response_type=code"
         "&scope=openid&state=s1&login_hint=" +
             phttp::FormEscape(hint) + "&switch_user_uri=https%3A%2F%2Fcloud.test%2Fs");
  ASSERT_EQ(r.status, 303) << r.body;
  const std::string first = r.header.Get("Location");
  ASSERT_TRUE(first.starts_with("/authorize/domain?req=")) << first;
  EXPECT_EQ(r.header.Get("Content-Type"), "text/html; charset=utf-8");
  // The body repeats the redirect as an HTML link, so the ampersand between parameters has to
  // appear as an entity and the hint's own "<e>" must not appear as a tag.
  EXPECT_NE(r.body.find("&amp;login_hint="), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("<e>"), std::string::npos) << r.body;
  auto q = phttp::ParseURL(first)->Query();
  EXPECT_EQ(q["login_hint"].front(), hint);
  // The identifier equals its own escaped form, which lets it be pasted into a query as it is.
  EXPECT_EQ(phttp::FormEscape(q["req"].front()), q["req"].front());

  r = Do("GET", first);
  ASSERT_EQ(r.status, 303) << r.body;
  const std::string second = r.header.Get("Location");
  // The second redirect leads to the sign-in page and must still carry the req, the hint and the
  // switch address, as that page has nothing else to read them from.
  ASSERT_TRUE(second.starts_with("/?req=")) << second;
  q = phttp::ParseURL(second)->Query();
  EXPECT_EQ(q["login_hint"].front(), hint);
  EXPECT_EQ(q["switch_user_uri"].front(), "https://cloud.test/s");

  const std::string req = q["req"].front();
  r = Do("POST", "/authorize/domain?req=" + req,
         "--B\r\nContent-Disposition: form-data; name=\"login\"\r\n\r\n" + hint +
             "\r\n--B\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nwrong\r\n--B--\r\n",
         {{"Content-Type", "multipart/form-data; boundary=B"}});
  // The login must match the session's hint before the password counts; a mismatch would give 400,
  // as in BadRequestTexts. A 401 for the wrong password therefore proves that the hint came
  // through both redirects and the multipart body unchanged.
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body,
            R"({"error":{"domain":"Tambrel","code":"InvalidCredentials","message":"Invalid Credentials"}})"
            "\n");
}

TEST_F(Endpoints, CodeExchange) {
  const std::string code = SignIn(Open());
  Reply r = Form("/oauth2/token", CodeForm(code));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header.Get("Cache-Control"), "no-store");
  EXPECT_EQ(r.header.Get("Content-Type"), "application/json");
  const json doc = r.Doc();
  // The exchange yields an ID token alone, so a client must not find either of the other two
  // tokens in the answer.
  EXPECT_FALSE(doc.contains("access_token"));
  EXPECT_FALSE(doc.contains("refresh_token"));
  EXPECT_EQ(doc["token_type"], "bearer");
  // Two neighbouring values are accepted, 598 and 599, so that a clock tick during the exchange
  // does not fail the test.
  EXPECT_GE(doc["expires_in"].get<int>(), 598);
  EXPECT_LE(doc["expires_in"].get<int>(), 599);
  const std::string token = doc["id_token"];
  // A token is three base64url parts joined by dots, and the claims are the middle one. For
  // "hh.ppp.s" the first dot is at 2 and the last at 6, so the cut starts at 3 and is 6 - 2 - 1 =
  // 3 characters long: "ppp". The signature is not checked here.
  const auto a = token.find('.');
  const json claims =
      json::parse(sevrane::cryptox::Base64URLDecode(token.substr(a + 1, token.rfind('.') - a - 1)).value());
  EXPECT_EQ(claims["sub"], "uid-alice");
  EXPECT_EQ(claims["aud"], "rp");
  EXPECT_EQ(claims["nonce"], "n-1");

  // The same form again, through the route's short path: a code can be redeemed once, and both
  // paths share the same store.
  r = Form("/token", CodeForm(code));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Message(), "auth code already used");
}

TEST_F(Endpoints, BadRequestTexts) {
  const std::string req = Open();
  struct Case {
    std::string method, target, body, message;
  };
  // The cases that share req run against one open session, and none of them signs it in. Two cases
  // put the password in the query and expect it to count as missing, since form values are taken
  // from the body alone. The login "Alice" is refused against the hint "alice", so this comparison
  // heeds case, unlike the counting of failed logons.
  const Case cases[] = {
      {"GET", "/authorize?client_id=rp", "", "required parameter 'redirect_uri' is empty"},
      {"GET", "/authorize?client_id=rp&redirect_uri=%2Fcb&response_type=code&scope=%3Cb%3E", "",
       "unsupported scope: <b>"},
      {"GET",
       "/authorize?client_id=rp&redirect_uri=javascript%3Aalert(document.cookie)%2F%2F&response_type=code"
       "&scope=openid&state=s&login_hint=alice&switch_user_uri=%2Fs",
       "", "required parameter 'redirect_uri' has unexpected format"},
      {"GET", "/authorize/other?nothing", "", "unexpected authorize way"},
      {"GET", "/authorize/domain?req=" + req, "", "required parameter 'login_hint' is empty"},
      {"GET", "/authorize/domain?req=nope&login_hint=alice", "", "auth session not exists"},
      {"POST", "/authorize/other?req=" + req, "login=alice&password=x", "unexpected authorize way"},
      {"POST", "/authorize/domain?req=" + req + "&password=" + std::string(kPassword), "login=alice",
       "required form value 'password' is empty"},
      {"POST", "/authorize/domain?req=" + req, "login=Alice&password=x",
       "login do not match with auth session"},
      {"POST", "/authorize/domain?req=nope", "login=alice&password=x", "auth session not exists"},
      {"POST", "/token", "grant_type=implicit", "unsupported grant type: implicit"},
      {"POST", "/token", "grant_type=authorization_code&code=c",
       "required form value 'redirect_uri' is empty"},
      {"POST", "/token", CodeForm("nope"), "auth code record not exists"},
      {"POST", "/token?password=" + std::string(kPassword), "grant_type=password&username=alice",
       "required form value 'password' is empty"},
      {"POST", "/token", "grant_type=password&username=alice&password=wrong", "user invalid credentials"},
  };
  for (const auto& c : cases) {
    const Reply r = c.method == "GET" ? Do("GET", c.target) : Form(c.target, c.body);
    // The status check is fatal because the lines after it parse the body.
    ASSERT_EQ(r.status, 400) << c.target << " " << r.body;
    EXPECT_EQ(r.Message(), c.message) << c.target;
    EXPECT_EQ(r.Doc()["error"]["code"], "BadRequest");
  }
  // HTML-safe JSON.
  const Reply r = Do("GET", "/authorize?client_id=rp&redirect_uri=%2Fcb&response_type=code&scope=%3Cb%3E");
  // Searches the raw body, because Message() decodes the JSON and would turn the escapes back into
  // plain angle brackets.
  EXPECT_NE(r.body.find(R"(\u003cb\u003e)"), std::string::npos) << r.body;
}

TEST_F(Endpoints, SignInFormOfThisSiteOnly) {
  const std::string req = Open();
  const std::string form = "login=alice&password=" + std::string(kPassword);
  for (const Headers& h : {Headers{{"Origin", "http://evil.example"}}, Headers{{"Origin", "null"}},
                           Headers{{"Origin", "https://idp.test:8443"}},
                           Headers{{"Referer", "https://evil.example/idp.test/base/"}}}) {
    const Reply r = Form("/oauth2/authorize/domain?req=" + req, form, h);
    EXPECT_EQ(r.status, 403) << h[0].second << " " << r.body;
  }
  // Origin decides when both are sent; the issuer's path does not take part.
  Reply r = Form("/oauth2/authorize/domain?req=" + req, form,
                 {{"Origin", "HTTPS://IDP.test:443"}, {"Referer", "http://evil.example/"}});
  // The origin still matches after its scheme and host are compared without case and 443 is taken
  // as the default port of https. That this session can sign in also shows that the four refusals
  // above did not use it up.
  EXPECT_EQ(r.status, 200) << r.body;
  // Needs a session of its own, as the one above has already signed in. Here the Referer alone
  // decides.
  r = Form("/oauth2/authorize/domain?req=" + Open(), form, {{"Referer", "https://idp.test/?req=1"}});
  EXPECT_EQ(r.status, 200) << r.body;
}

TEST_F(Endpoints, TheTenthWrongPasswordEndsTheSignIn) {
  // The logon limits are raised well above the 19 failures of this test. Otherwise the count by
  // account or address could answer 429 first and hide the session's own limit of ten.
  Build({}, {}, {.PerAccountAddress = 100, .PerAddress = 100, .PerAccount = 100});
  const std::string req = Open();
  for (int i = 0; i < 10; ++i) {
    const Reply r = Form("/authorize/domain?req=" + req, "login=alice&password=guess" + std::to_string(i));
    // The tenth failure is still answered as a wrong password; the loss of the session shows from
    // the next request on.
    ASSERT_EQ(r.status, 401) << i << " " << r.body;
  }
  const Reply r = Form("/authorize/domain?req=" + req, "login=alice&password=" + std::string(kPassword));
  EXPECT_EQ(r.status, 400);
  // Even the right password is of no use now, and the sign-in page's step reports the session as
  // gone too.
  EXPECT_EQ(r.Message(), "auth session not exists");
  EXPECT_EQ(Do("GET", "/authorize/domain?req=" + req + "&login_hint=alice").Message(),
            "auth session not exists");
  // Nine leave it open.
  const std::string other = Open();
  for (int i = 0; i < 9; ++i) (void)Form("/authorize/domain?req=" + other, "login=alice&password=x");
  EXPECT_FALSE(SignIn(other).empty());
}

TEST_F(Endpoints, DirectoryFailures) {
  // The login chooses the fake directory's failure: a timeout must come out as 504, and an
  // unavailable directory as 500, neither as a wrong password.
  for (const auto& [login, status, code] :
       {std::tuple{"slow", 504, "Timeout"}, std::tuple{"broken", 500, "InternalServerError"}}) {
    const Reply opened =
        Do("GET",
           std::string("/authorize?client_id=rp&redirect_uri=https%3A%2F%2Frp.test%2Fcb&response_type=code"
                       "&scope=openid&state=s&switch_user_uri=%2Fs&login_hint=") +
               login);
    // The session has to be opened with the same login as hint, which is why Open, with its fixed
    // "alice", is not used.
    const std::string req = phttp::ParseURL(opened.header.Get("Location"))->Query()["req"].front();
    const Reply r = Form("/authorize/domain?req=" + req, std::string("login=") + login + "&password=x");
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.Doc()["error"]["code"], code);
  }
  EXPECT_NE(lines->Text().find("logon failed"), std::string::npos);
}

TEST_F(Endpoints, ContentTypeGuardOfTheTokenRoute) {
  EXPECT_EQ(
      Do("POST", "/oauth2/token", R"({"grant_type":"password"})", {{"Content-Type", "application/json"}})
          .status,
      415);
  // A body without a content type is refused just as one of the wrong type is.
  EXPECT_EQ(Do("POST", "/oauth2/token", "grant_type=password").status, 415);
  Reply r =
      Do("POST", "/oauth2/token", "grant_type=password&username=alice&password=" + std::string(kPassword),
         {{"Content-Type", " Application/X-WWW-Form-URLEncoded ; charset=UTF-8"}});
  // The media type is compared without case, with outer spaces trimmed and parameters such as the
  // charset ignored.
  EXPECT_EQ(r.status, 200) << r.body;
  // With an empty body the guard lets the request through, and the missing grant type is reported
  // instead.
  r = Do("POST", "/oauth2/token");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Message(), "required form value 'grant_type' is empty");
}

TEST_F(Endpoints, RouteTable) {
  struct Case {
    std::string method, target;
    int status;
  };
  // Run twice: first with no file handler, where unmatched requests give an empty 404, then with
  // one that records them. A row added here with an unmatched route must also be added to the
  // expected list below, in the same order.
  const Case cases[] = {
      {"GET", "/healthz", 200},         {"GET", "/oauth2/healthz", 200},
      {"POST", "/healthz", 404},        {"GET", "/callback", 501},
      {"GET", "/oauth2/callback", 501}, {"GET", "/token", 404},
      {"DELETE", "/keys", 404},         {"GET", "/", 404},
      {"GET", "/oauth2", 404},          {"GET", "/oauth2/", 404},
      {"GET", "/no/such/file", 404},    {"PATCH", "/oauth2/nothing", 404},
  };
  for (const auto& c : cases) {
    const Reply r = Do(c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_TRUE(r.body.empty()) << c.target << ": " << r.body;
  }
  // Whatever no route takes goes to the program's files; /healthz answers other methods itself.
  std::vector<std::string> served;
  // The file handler keeps a reference to the local list, so the router must not serve unmatched
  // requests after the test body ends. The service is reused, so the key set stays the same.
  router = NewRouter(nullptr, svc,
                     {.Issuer = "x",
                      .DefaultSwitchUserURI = "",
                      .Clients = {},
                      .Files = [&served](phttp::ResponseWriter& w, phttp::Request& r) {
                        served.push_back(r.method + " " + r.url.path);
                        w.WriteHeader(200);
                      }});
  for (const auto& c : cases) (void)Do(c.method, c.target);
  // Seven of the eight 404 rows arrive here. POST /healthz is missing because that route answers
  // other methods itself, and the 200 and 501 rows have routes of their own.
  EXPECT_EQ(served, (std::vector<std::string>{"GET /token", "DELETE /keys", "GET /", "GET /oauth2",
                                              "GET /oauth2/", "GET /no/such/file", "PATCH /oauth2/nothing"}));

  const json keys = Do("GET", "/oauth2/keys").Doc();
  ASSERT_EQ(keys["keys"].size(), 1u);
  // The published key must be the one the service holds, or clients could not find the key for a
  // token's signature.
  EXPECT_EQ(keys["keys"][0]["kid"], svc->GetKeySet(Context::Background()).Keys[0].KeyID);
}

TEST_F(Endpoints, DiscoveryUsesTheConfiguredIssuerOnly) {
  for (const char* path :
       {"/.well-known/openid-configuration", "/openid-configuration", "/oauth2/openid-configuration"}) {
    // A forwarded host must not change the document, since clients take the endpoints from it.
    for (const Headers& h : {Headers{}, Headers{{"X-Forwarded-Host", "gateway"}}}) {
      const Reply r = Do("GET", path, "", h);
      ASSERT_EQ(r.status, 200) << path;
      const json doc = r.Doc();
      EXPECT_EQ(doc["issuer"], "https://idp.test/base/");
      EXPECT_EQ(doc["authorization_endpoint"], "https://idp.test/base/oauth2/authorize");
      EXPECT_EQ(doc["token_endpoint"], "https://idp.test/base/oauth2/token");
      EXPECT_EQ(doc["jwks_uri"], "https://idp.test/base/oauth2/keys");
      EXPECT_EQ(doc["subject_types_supported"], json::array());
      EXPECT_EQ(doc["token_endpoint_auth_methods_supported"], json::array({"client_secret_basic"}));
    }
  }
  const json bare = json::parse(DiscoveryDocument("gateway"));
  EXPECT_EQ(bare["jwks_uri"], "gateway/oauth2/keys");
  // When the issuer cannot be parsed as a URL, the endpoints are left empty while the issuer is
  // still given back word for word.
  for (const char* unparsable : {"http://host:port", "gateway:8080", "127.0.0.1:8080"}) {
    const json doc = json::parse(DiscoveryDocument(unparsable));
    EXPECT_EQ(doc["token_endpoint"], "") << unparsable;
    EXPECT_EQ(doc["issuer"], unparsable);
  }
}

TEST_F(Endpoints, RegisteredClients) {
  Build({{.ClientID = "rp", .ClientSecret = "s3cret", .RedirectURIs = {"https://rp.test/cb"}},
         {.ClientID = "other:rp", .ClientSecret = "x:y", .RedirectURIs = {"https://other.test/cb"}},
         {.ClientID = "public", .ClientSecret = "", .RedirectURIs = {"https://pub.test/cb"}}});
  // Both halves are form-escaped before they are joined, since the id and secret may contain a
  // colon themselves. "other:rp" and "x:y" become "other%3Arp:x%3Ay", leaving one plain colon to
  // split at.
  const auto basic = [](std::string id, std::string secret) {
    return Headers{{"Authorization", "Basic " + sevrane::cryptox::Base64Encode(phttp::FormEscape(id) + ":" +
                                                                               phttp::FormEscape(secret))}};
  };
  // /authorize: only registered clients and their exact redirect URIs.
  Reply r =
      Do("GET",
         "/authorize?client_id=nobody&redirect_uri=https%3A%2F%2Frp.test%2Fcb&response_type=code&scope=openid"
         "&state=s"
         "&login_hint=alice&switch_user_uri=%2Fs");
  EXPECT_EQ(r.Message(), "unknown client: nobody");
  r = Do("GET",
         "/authorize?client_id=rp&redirect_uri=https%3A%2F%2Frp.test%2Fcb%2F&response_type=code&scope=openid"
         "&state=s&login_hint=alice&switch_user_uri=%2Fs");
  // The registered URI has no trailing slash, so this one is another URI. The error is shown in
  // the reply with no Location, as a redirect would send the browser to an address nobody
  // registered.
  EXPECT_EQ(r.Message(), "unregistered redirect URI: https://rp.test/cb/");
  EXPECT_EQ(r.header.Get("Location"), "");

  // One code serves all the refused attempts below and is redeemed at the end, which shows that
  // failed authentication, a malformed request or the wrong client does not use it up.
  const std::string code = SignIn(Open());
  for (const Headers& h : {Headers{}, basic("rp", "wrong"), basic("rp", ""), basic("nobody", "s3cret"),
                           Headers{{"Authorization", "Bearer s3cret"}}}) {
    r = Form("/token", CodeForm(code), h);
    EXPECT_EQ(r.status, 401) << (h.empty() ? "" : h[0].second);
    EXPECT_EQ(r.header.Get("WWW-Authenticate"), "Basic");
    EXPECT_EQ(r.body, R"({"error":{"domain":"Tambrel","code":"InvalidClient","message":"Invalid Client"}})"
                      "\n");
  }
  // Two ways of client authentication in one request (RFC 6749 2.3).
  for (const std::string& extra : {std::string("&client_id=other%3Arp&client_secret=x%3Ay"),
                                   std::string("&client_secret=s3cret"), std::string("&client_id=public")}) {
    r = Form("/token", CodeForm(code) + extra, basic("rp", "s3cret"));
    EXPECT_EQ(r.status, 400) << extra;
    EXPECT_EQ(r.Doc()["error"]["code"], "invalid_request") << extra;
  }
  // The secret in the form is not the Basic authentication that discovery advertises.
  EXPECT_EQ(Form("/token", CodeForm(code) + "&client_id=rp&client_secret=s3cret").status, 401);
  r = Form("/token", CodeForm(code), basic("other:rp", "x:y"));
  EXPECT_EQ(r.status, 400);
  // This client authenticates correctly but did not begin the sign-in, so the answer is 400 and
  // not 401.
  EXPECT_EQ(r.Message(), "client and previously used do not match");
  EXPECT_EQ(Form("/token", CodeForm(code), basic("rp", "s3cret")).status, 200);

  const std::string other = SignIn(Open("other:rp", "https://other.test/cb"));
  r = Form("/token", CodeForm(other, "https://other.test/cb"), basic("other:rp", "x:y"));
  EXPECT_EQ(r.status, 200) << r.body;
  const std::string pub = SignIn(Open("public", "https://pub.test/cb"));
  // A client registered with an empty secret has nothing to authenticate with and names itself in
  // the form.
  EXPECT_EQ(Form("/token", CodeForm(pub, "https://pub.test/cb") + "&client_id=public").status, 200);

  const std::string grant = "grant_type=password&username=alice&password=" + std::string(kPassword);
  // Once clients are registered, the password grant needs client authentication as well.
  EXPECT_EQ(Form("/token", grant).status, 401);
  EXPECT_EQ(Form("/token", grant, basic("rp", "s3cret")).status, 200);
}

// Over-long parameters are refused before a session is kept or a redirect names them.
TEST_F(Endpoints, OverlongParametersAreRefused) {
  const std::string req = Open();
  // 102400 bytes, meant to be far past the bound, while the two strings below sit exactly on it
  // and one byte under it.
  const std::string big(100 * 1024, 'x');
  const std::string at(oidc::kMaxParameterBytes, 's');
  // One byte shorter than the other, so that in the combined case state is the single longest
  // parameter and the message has one possible name.
  const std::string belowAt(oidc::kMaxParameterBytes - 1, 's');
  const std::string authorize =
      "/oauth2/"
      "authorize?client_id=rp&redirect_uri=https%3A%2F%2Frp.test%2Fcb&response_type=code&scope=openid"
      "&switch_user_uri=%2Fs";
  struct Case {
    std::string target, message;
  };
  const Case cases[] = {
      {authorize + "&login_hint=alice&state=" + big, "parameter 'state' is too long"},
      {authorize + "&state=s&login_hint=" + big, "parameter 'login_hint' is too long"},
      {authorize + "&state=s&login_hint=alice&nonce=" + big, "parameter 'nonce' is too long"},
      {"/authorize/domain?req=" + req + "&login_hint=" + big, "parameter 'login_hint' is too long"},
      {"/authorize/domain?req=" + req + "&login_hint=alice&switch_user_uri=" + big,
       "parameter 'switch_user_uri' is too long"},
      {"/authorize/domain?req=" + big + "&login_hint=alice", "parameter 'req' is too long"},
      // Each within the bound, but together past what req may carry: the longest is named.
      {"/authorize?client_id=rp&redirect_uri=https%3A%2F%2Frp.test%2Fcb&response_type=code&scope=openid"
       "&state=" +
           at + "&nonce=" + belowAt + "&login_hint=" + belowAt + "&switch_user_uri=" + belowAt,
       "parameter 'state' is too long"},
  };
  for (const auto& c : cases) {
    const Reply r = Do("GET", c.target);
    ASSERT_EQ(r.status, 400) << c.message;
    EXPECT_EQ(r.Message(), c.message);
    // A refusal must not redirect, or the over-long value would travel on in the address.
    EXPECT_EQ(r.header.Get("Location"), "");
  }
  // At the bound itself the sign-in goes on, through its every step.
  const Reply begun = Do("GET", authorize + "&login_hint=alice&state=" + at + "&nonce=" + at);
  ASSERT_EQ(begun.status, 303);
  EXPECT_EQ(Do("GET", begun.header.Get("Location")).status, 303);
  const std::string long_req = phttp::ParseURL(begun.header.Get("Location"))->Query()["req"].front();
  // The req of such a session is itself long, and this shows that it is still accepted by the
  // sign-in and leads to a code.
  EXPECT_FALSE(SignIn(long_req).empty());
}

// Reads the resident size from Linux's statm, whose second field counts pages, hence the
// multiplication: 1000 pages of 4096 bytes give 4096000.
std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Sign-ins begun with the longest parameters take no room: the memory stays where it was.
TEST_F(Endpoints, SessionsMemoryIsBounded) {
  // The store may hold 1 MiB, far less than 5000 sign-ins of this size would need, so older ones
  // have to make room.
  Build({}, {.maxBytes = 1 << 20});
  const std::string at(oidc::kMaxParameterBytes, 's');
  const std::string target =
      "/oauth2/authorize?client_id=rp&redirect_uri=https%3A%2F%2Frp.test%2Fcb&response_type=code&scope=openid"
      "&switch_user_uri=%2Fs&login_hint=alice&state=" +
      at + "&nonce=" + at;
  // Taken after the service is built, so that its own set-up does not count as growth.
  const std::size_t before = ResidentBytes();
  int kept = 0;
  for (int i = 0; i < 5000; ++i) kept += Do("GET", target).status == 303 ? 1 : 0;
  // Each attempt must be accepted: the bound is kept by dropping sessions, not by refusing new
  // ones.
  EXPECT_EQ(kept, 5000);
#if defined(__SANITIZE_ADDRESS__)  // there freed memory waits in the sanitizer's quarantine
  (void)before;
#else
  // The allowance of 16 MiB is wider than the store's 1 MiB because the allocator and the log sink
  // also grow during the loop.
  EXPECT_LT(ResidentBytes(), before + 16 * 1024 * 1024);
#endif
}

// Only a store full of signed-in sessions waiting for their redemption refuses to sign in another, asking
// to try again; a redeemed session gives way. Beginning a sign-in is never refused for it.
TEST_F(Endpoints, AStoreFullOfFinishedSessionsAsksToRetry) {
  // With room for one live session, the first signed-in one fills the store until its code is
  // redeemed.
  Build({}, {.maxLive = 1});
  const std::string code = SignIn(Open());
  const std::string req = Open();
  const auto signIn = [&] {
    return Form("/authorize/domain?req=" + req, "login=alice&password=" + std::string(kPassword));
  };
  // Both calls use the same req, so the second also shows that the refusal left the waiting
  // session intact.
  const Reply r = signIn();
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.header.Get("Retry-After"), "60");
  EXPECT_EQ(r.body,
            R"({"error":{"domain":"Tambrel","code":"ServiceUnavailable","message":"Service Unavailable"}})"
            "\n");
  EXPECT_NE(lines->Text().find("logon failed"), std::string::npos) << lines->Text();
  // Redeeming the first code frees the place, and the same sign-in then goes through.
  EXPECT_EQ(Form("/token", CodeForm(code)).status, 200);
  EXPECT_EQ(signIn().status, 200);
}

// Refused password checks say when to try again: too many failures of the account from this address 429,
// too many checks at once 503. Failures count against the address the request came from: the agent core's
// X-Forwarded-For only on its own requests, the remote host on every other.
TEST_F(Endpoints, RefusedChecksAndTheAddressTheyCountAgainst) {
  // Two failures of an account from one address are allowed. The predicate stands in for
  // recognising the agent core, whose requests alone may name a client address.
  Build({}, {}, {.PerAccountAddress = 2},
        [](const phttp::Request& r) { return r.header.Get("Authorization") == "Bearer agent-core"; });
  // Opens a new session for each attempt, so the counts by account and address are tested and not
  // the limit of a single session.
  const auto logon = [&](const std::string& password, Headers headers = {}) {
    return Form("/authorize/domain?req=" + Open(), "login=alice&password=" + password, std::move(headers));
  };
  const Headers forwarded{{"X-Forwarded-For", "203.0.113.9, 198.51.100.4"},
                          {"Authorization", "Bearer agent-core"}};
  const Headers claimed{{"X-Forwarded-For", "198.51.100.77"}};
  // Two failures from the remote host, though each claims another address.
  EXPECT_EQ(logon("x", claimed).status, 401);
  EXPECT_EQ(logon("y", {{"X-Forwarded-For", "198.51.100.78"}}).status, 401);
  Reply r = logon(std::string(kPassword), claimed);
  // The password is right and the attempt still fails, because the limit is applied before the
  // directory's answer can matter.
  EXPECT_EQ(r.status, 429) << r.body;
  EXPECT_EQ(r.Doc()["error"]["code"], "TooManyRequests");
  // The wait is what remains of the window for the oldest counted failure, rounded up to whole
  // seconds and at least 1: 299.2 seconds left is sent as 300.
  const int after = std::stoi(r.header.Get("Retry-After"));
  EXPECT_GE(after, 1);
  EXPECT_LE(after, 300);
  // The agent core's client address is another: its owner still signs in there.
  EXPECT_EQ(logon(std::string(kPassword), forwarded).status, 200);
  // The success just before adds nothing to the count, so this address gets its own two failures
  // before it is refused.
  EXPECT_EQ(logon("z", forwarded).status, 401);
  EXPECT_EQ(logon("z", forwarded).status, 401);
  EXPECT_EQ(logon(std::string(kPassword), forwarded).status, 429);
  // The password grant counts as the sign-ins do.
  r = Form("/token", "grant_type=password&username=ALICE&password=" + std::string(kPassword));
  // "ALICE" is folded to the same account key as "alice", so changing the case of the login does
  // not start a new count.
  EXPECT_EQ(r.status, 429) << r.body;
  EXPECT_FALSE(r.header.Get("Retry-After").empty());
  // Another host forms another pair with the account, so the same login works at once.
  remote_addr = "192.0.2.2:40000";
  EXPECT_EQ(Form("/token", "grant_type=password&username=alice&password=" + std::string(kPassword)).status,
            200);

  // Every place of the checks taken: 503.
  class Held final : public model::DsClient {
   public:
    Result<ds::model::RegisteredDS> CurrentRegistration(const Context&) override {
      return ds::model::RegisteredDS{};
    }
    Result<std::string> Login(const Context&, std::string_view, std::string_view) override {
      // Keeps the first check inside the directory until the test sets go. The test and the
      // waiting logins share one condition variable, so both sides wake everyone and each rechecks
      // its own condition.
      std::unique_lock lock(mu);
      ++in;
      cv.notify_all();
      cv.wait(lock, [&] { return go; });
      return "uid";
    }
    std::mutex mu;
    std::condition_variable cv;
    int in = 0;
    bool go = false;
  };
  auto held = std::make_shared<Held>();
  auto issuer = token::New(nullptr, {}, "https://idp.test").value();
  auto one =
      oauth::New(nullptr, held, issuer, std::make_shared<storage::inmemory::Repository>(), {}, {.Checks = 1})
          .value();
  router = NewRouter(nullptr, one, {.Issuer = "https://idp.test", .Files = nullptr});
  // Up to the join the test uses non-fatal expectations: a fatal one would return early, and
  // destroying a thread that has not been joined ends the process.
  std::thread first([&] { (void)Form("/token", "grant_type=password&username=a&password=p"); });
  {
    std::unique_lock lock(held->mu);
    // Without this wait the second request could arrive first and take the single place itself,
    // then block for good.
    held->cv.wait(lock, [&] { return held->in == 1; });
  }
  r = Form("/token", "grant_type=password&username=b&password=p");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.Doc()["error"]["code"], "ServiceUnavailable");
  // How long a check will take is not known, so a full house asks for a retry after one second,
  // unlike the window-based wait above.
  EXPECT_EQ(r.header.Get("Retry-After"), "1");
  {
    std::lock_guard lock(held->mu);
    // Set under the lock, so that a login cannot miss the change between testing go and going to
    // sleep.
    held->go = true;
  }
  held->cv.notify_all();
  // The place is held until the first request has ended, so the next one must come after the join
  // to be sure of finding it free.
  first.join();
  EXPECT_EQ(Form("/token", "grant_type=password&username=b&password=p").status, 200);
}

TEST_F(Endpoints, NoSecretInTheLogs) {
  Build({{.ClientID = "rp", .ClientSecret = "Cl1ent-S3cret", .RedirectURIs = {"https://rp.test/cb"}}});
  const Headers basic{{"Authorization", "Basic " + sevrane::cryptox::Base64Encode("rp:Cl1ent-S3cret")}};
  const std::string code = SignIn(Open());
  EXPECT_EQ(Form("/token", CodeForm(code), basic).status, 200);
  // The repeated exchanges and failures are here to reach the paths that write to the log, where a
  // request's contents are most likely to slip in.
  EXPECT_EQ(Form("/token", CodeForm(code), basic).status, 400);
  // A directory failure on the token route gives 400, where the sign-in form gives 500 for the
  // same failure.
  EXPECT_EQ(
      Form("/token", "grant_type=password&username=broken&password=" + std::string(kPassword), basic).status,
      400);
  EXPECT_EQ(Form("/token", "grant_type=password&username=alice", basic).status, 400);
  const std::string log = lines->Text();
  // Proves that the log was captured and holds the refusal; with an empty log the search for
  // secrets below would pass without testing anything.
  EXPECT_NE(log.find("token handler error validate body"), std::string::npos) << log;
  for (std::string_view secret :
       {kPassword, std::string_view("Cl1ent-S3cret"), std::string_view("cnA6Q2wxZW50")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
  }
}

}  // namespace
}  // namespace tambrel::oauth::http
