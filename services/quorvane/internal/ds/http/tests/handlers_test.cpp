// The directory REST API over HTTP, driven by curl against the real service over stand-ins of its
// neighbours.
#include "quorvane/internal/ds/http/handlers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/http/tests/test_server.h"
#include "quorvane/internal/ds/dstest/fakes.h"
#include "quorvane/internal/ds/http/tests/api.h"
#include "quorvane/internal/ds/ldap/errors.h"
#include "quorvane/internal/ds/model/errors.h"
#include "skelmar/skelmartest/discard.h"

namespace quorvane::ds::http {
namespace {

using testing::Curl;
using testing::Reply;
using testing::Routes;
using namespace std::chrono_literals;
using nlohmann::json;
namespace phttp = platform::http;

// Has the form of a UUID because the API refuses a credentials_id of another form with 400. SetUp
// stores the bind credentials under this key.
constexpr std::string_view kCred = "4b0e3c8a-0f61-4a8e-9d1b-3f4f2e6c7a10";

// Runs the real service and routes behind a live HTTP server for each test, with the repository,
// secrets and connector held in memory. Tests steer the connector through the hooks and the delay
// of conn, and look at repo and lines to see what the service stored and logged.
struct DirectoryAPI : ::testing::Test {
  std::shared_ptr<dstest::MemoryRepository> repo = std::make_shared<dstest::MemoryRepository>();
  std::shared_ptr<dstest::MemorySecrets> secrets = std::make_shared<dstest::MemorySecrets>();
  std::shared_ptr<dstest::FakeConnector> conn = std::make_shared<dstest::FakeConnector>();
  std::shared_ptr<Service> svc;
  std::shared_ptr<phttp::Router> router;
  std::unique_ptr<phttp::testing::TestServer> server;
  std::shared_ptr<skelmar::skelmartest::Lines> lines = std::make_shared<skelmar::skelmartest::Lines>();

  void SetUp() override {
    secrets->Put(std::string(kCred), {"cn=bind", "pw"});
    auto l = skelmar::New({.Level = skelmar::LevelDebug, .Writer = lines});
    // The one repository object also serves as the transacter. MaxAbandonedTasks is 1, so a single
    // search whose caller has left is enough to fill the limit; the tests on abandoned requests
    // count on that.
    svc = New({.Logger = l,
               .Repository = repo,
               .Transacter = repo,
               .SecretsClient = secrets,
               .Connectors = [c = conn](model::DS kind, std::shared_ptr<skelmar::Skelmar>)
                   -> platform::Result<std::shared_ptr<Connector>> {
                 // An unspecified kind goes to the real NewConnector, so its own refusal is what
                 // the tests see. The other kinds share the one fake.
                 if (kind == model::DS::kUnspecified) return NewConnector(kind, nullptr);
                 // The same object is returned on every call, so a hook or delay set on conn in
                 // the middle of a test also applies to a registration made earlier.
                 return c;
               },
               .MaxAbandonedTasks = 1})
              .value();
    router = Routes(l, svc);
    server = std::make_unique<phttp::testing::TestServer>(testing::ServeRoutes(router));
  }
  std::string URL(const std::string& path) const { return server->URL(path); }
  // The default controller is empty on purpose: a plain registration then also exercises the
  // fallback to the domain.
  static std::string Registration(const std::string& kind = "ad", const std::string& controller = "") {
    return json{
        {"domain", "corp.example"}, {"controller", controller}, {"directory_service", kind}, {"port", 389},
        {"credentials_id", kCred},  {"use_ssl", false},         {"timeout_sec", 5}}
        .dump();
  }
  // Needs at least one stored row, since back() on an empty vector is undefined. Call it only
  // after a registration has succeeded.
  std::string CurrentID() const { return repo->Rows().back().ID; }
  // The log lines holding text, once at least one does (within a bound).
  std::vector<std::string> LinesWith(std::string_view text) const {
    std::vector<std::string> found;
    // The log line may be written after curl has returned, so the text is polled: up to 500 looks,
    // 10 ms apart, about 5 s in all. The loop stops at the first look that finds a match, and an
    // empty result means that time ran out.
    for (int i = 0; i < 500 && found.empty(); ++i) {
      if (i > 0) std::this_thread::sleep_for(10ms);
      std::istringstream in(lines->Text());
      for (std::string line; std::getline(in, line);) {
        if (line.find(text) != std::string::npos) found.push_back(line);
      }
    }
    return found;
  }
};

TEST_F(DirectoryAPI, RegistrationLifecycle) {
  EXPECT_EQ(Curl("GET", URL("/ds/current")).status, 404);
  // The trailing slash is deliberate: ServeRoutes strips it, so "/ds/" must reach the same route
  // as "/ds".
  auto created = Curl("POST", URL("/ds/"), Registration());
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.body, "");
  EXPECT_EQ(repo->Rows().back().Controller, "corp.example");  // an empty controller takes the domain

  auto current = Curl("GET", URL("/ds/current"));
  ASSERT_EQ(current.status, 200);
  // Compared as text, not as parsed JSON, so that key order, the omitted empty fields and the
  // final newline are checked as well.
  EXPECT_EQ(current.body,
            R"({"id":")" + CurrentID() +
                R"(","domain":"corp.example","controller":"corp.example","directory_service":"ad",)"
                R"("port":389,"credentials_id":")" +
                std::string(kCred) + R"(","use_ssl":false,"timeout_sec":5,"use_stored_ca":false})" + "\n");

  auto twice = Curl("POST", URL("/ds"), Registration());
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(twice.body, "domain already exists");

  EXPECT_EQ(Curl("DELETE", URL("/ds/current")).status, 204);
  // Deleting when nothing is registered is also answered with 204, so a client can repeat the
  // call.
  EXPECT_EQ(Curl("DELETE", URL("/ds/current")).status, 204);
  EXPECT_EQ(Curl("GET", URL("/ds/current")).status, 404);
  // After the deletion the same domain can be registered again; without it the answer was 409.
  EXPECT_EQ(Curl("POST", URL("/ds"), Registration()).status, 201);
}

TEST_F(DirectoryAPI, RegistrationRequestsThatFail) {
  // Each body breaks a different check: syntax, the range of port, the content type, the kind, the
  // form of credentials_id and the root CA. The last one also shows that a charset parameter after
  // application/json is accepted, since the request gets as far as the certificate.
  struct Case {
    std::string body, content_type;
    int status;
    std::string reply;  // a prefix; "-" for none
  } cases[] = {
      {"{", "application/json", 400, "record: json: parse error"},
      {R"({"port":70000})", "application/json", 400, "record: "},
      {Registration(), "text/plain", 415, "-"},
      {Registration("AD"), "application/json", 500, "-"},  // kind 0: the probe fails
      {json{{"domain", "corp.example"}, {"credentials_id", "../../v1/secrets"}}.dump(), "application/json",
       400, "credentials_id must be a UUID"},
      {json{{"domain", "corp.example"},
            {"directory_service", "ad"},
            {"credentials_id", kCred},
            {"root_ca", "garbage"}}
           .dump(),
       "application/json; charset=utf-8", 400, "invalid root CA"},
  };
  for (auto& c : cases) {
    auto reply = Curl("POST", URL("/ds"), c.body, c.content_type);
    EXPECT_EQ(reply.status, c.status) << c.body;
    if (c.reply == "-") {
      EXPECT_EQ(reply.body, "") << c.body;
    } else {
      // Only the start is compared, because the rest of a decoding message depends on the parser.
      EXPECT_TRUE(reply.body.starts_with(c.reply)) << c.body << " -> " << reply.body;
    }
  }
  // None of the failed requests may leave a row behind, whichever step refused it.
  EXPECT_TRUE(repo->Rows().empty());
}

TEST_F(DirectoryAPI, Probe) {
  EXPECT_EQ(Curl("POST", URL("/ds/probe"), Registration()).status, 200);
  // The network errors are wrapped in longer texts, yet the reply holds only the short reason:
  // "dial tcp: lookup dc1.corp.example: ..." is answered with "no such host". An error of no known
  // sort gives 500 with an empty body, so its text does not reach the client.
  struct Case {
    platform::Error err;
    int status;
    std::string body;
  } cases[] = {
      {ldap::NewProtocolError(49, "bind"), 400, "invalid credentials"},
      {platform::Errorf("dial tcp: lookup dc1.corp.example: %w", ldap::ErrNoSuchHost), 400, "no such host"},
      {platform::Errorf("dial tcp 10.0.0.1:389: connect: %w", ldap::ErrConnectionRefused), 400,
       "connection refused"},
      {platform::Errorf("AD: vendor mismatch"), 500, ""},
  };
  for (auto& c : cases) {
    // The error is copied into the lambda, so the hook does not depend on the loop variable once
    // it is stored in conn.
    conn->validate = [e = c.err](auto&) -> platform::Result<void> { return platform::Fail(e); };
    auto reply = Curl("POST", URL("/ds/probe"), Registration());
    EXPECT_EQ(reply.status, c.status) << c.err.Message();
    EXPECT_EQ(reply.body, c.body);
  }
  // A probe only tries the connection: neither the successful one nor the failed ones store a
  // registration.
  EXPECT_TRUE(repo->Rows().empty());
}

TEST_F(DirectoryAPI, Patch) {
  ASSERT_EQ(Curl("POST", URL("/ds"), Registration()).status, 201);
  const std::string id = CurrentID();
  EXPECT_EQ(Curl("PATCH", URL("/ds/" + id), "not json").status, 400);
  // An id that is not a UUID is answered like an unknown one, with 404 and not 400.
  EXPECT_EQ(Curl("PATCH", URL("/ds/abc"), "{}").status, 404);
  EXPECT_EQ(Curl("PATCH", URL("/ds/" + id), "{}").status, 200);
  // An empty object is a valid patch that succeeds without writing to the repository.
  EXPECT_EQ(repo->updates, 0);
  EXPECT_EQ(Curl("PATCH", URL("/ds/" + id), R"({"timeout_sec":0,"port":636})").status, 200);
  // The sent 0 must be stored as 0 s and not be taken for a missing field, since the registration
  // began with 5 s.
  EXPECT_EQ(repo->Rows().back().Timeout, 0s);
  EXPECT_EQ(repo->Rows().back().Port, 636);
  EXPECT_EQ(Curl("PATCH", URL("/ds/" + id), R"({"credentials_id":"x/.."})").status, 400);
  // The text starts like a PEM certificate but holds none that can be read, so it gets the same
  // answer as plain garbage.
  auto bad_ca = Curl("PATCH", URL("/ds/" + id), R"({"root_ca":"-----BEGIN CERTIFICATE-----\nAA==\n"})");
  EXPECT_EQ(bad_ca.status, 400);
  EXPECT_EQ(bad_ca.body, "invalid root CA");
  // The changed settings are tried against the directory, so a connector that refuses them turns
  // the patch into a 400.
  conn->validate = [](auto&) -> platform::Result<void> {
    return platform::Fail(ldap::NewProtocolError(49, "no"));
  };
  auto refused = Curl("PATCH", URL("/ds/" + id), R"({"port":1636})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "invalid credentials");
  // Validation must succeed again here, so that the statuses below come from the unknown id, the
  // content type and the deleted row.
  conn->validate = [](auto&) { return platform::Result<void>{}; };
  EXPECT_EQ(Curl("PATCH", URL("/ds/00000000-0000-4000-8000-000000000099"), R"({"port":1})").status, 404);
  EXPECT_EQ(Curl("PATCH", URL("/ds/" + id), R"({"port":1})", "text/plain").status, 415);
  ASSERT_EQ(Curl("DELETE", URL("/ds/current")).status, 204);
  EXPECT_EQ(Curl("PATCH", URL("/ds/" + id), R"({"port":1})").status, 404);
}

TEST_F(DirectoryAPI, ConcurrentPatchAndDelete) {
  ASSERT_EQ(Curl("POST", URL("/ds"), Registration()).status, 201);
  const std::string id = CurrentID();
  // The delay holds the patch in the connector long enough for the delete to overlap it.
  conn->delay = 100ms;
  auto patch =
      std::async(std::launch::async, [&] { return Curl("PATCH", URL("/ds/" + id), R"({"port":1389})"); });
  // std::launch::async forces a thread of its own; a deferred call would run only at get(), one
  // after the other. Curl names its temporary file by process and thread id, so the two calls do
  // not share one.
  auto del = std::async(std::launch::async, [&] { return Curl("DELETE", URL("/ds/current")); });
  const int patched = patch.get().status;
  EXPECT_EQ(del.get().status, 204);
  // Either order is allowed: 200 if the patch finished first, 404 if the delete took the row away
  // before it. What must hold in both cases is checked next: the patch does not bring the deleted
  // registration back.
  EXPECT_TRUE(patched == 200 || patched == 404) << patched;
  EXPECT_EQ(Curl("GET", URL("/ds/current")).status, 404);
  EXPECT_EQ(Curl("DELETE", URL("/ds/current")).status, 204);
}

TEST_F(DirectoryAPI, Search) {
  // Without a registration a search is answered with empty lists, not with an error.
  EXPECT_EQ(Curl("GET", URL("/search?q=smith")).body, "{\"users\":[],\"groups\":[]}\n");  // no registration
  ASSERT_EQ(Curl("POST", URL("/ds"), Registration()).status, 201);
  std::vector<bool> exact;
  conn->search = [&](std::string_view q, bool e,
                     std::uint16_t) -> platform::Result<std::vector<model::SearchResult>> {
    // Recorded before the query is looked at, so searches that fail in the connector are counted
    // too.
    exact.push_back(e);
    if (q == "none") return std::vector<model::SearchResult>{};
    if (q == "many") return platform::Failf("search: %w", ldap::NewProtocolError(4, "size limit"));
    if (q == "broken") return platform::Failf("search: operations error");
    return std::vector<model::SearchResult>{
        {.ID = "u1",
         .FQDN = "corp.example",
         .LogonName = "jsmith",
         .Name = "J <Smith> & Co",
         .Email = "j@x",
         .Type = model::DomainObjectType::kUser},
        {.ID = "g1", .FQDN = "corp.example", .Name = "Smiths", .Type = model::DomainObjectType::kGroup},
        {.ID = "x", .Type = model::DomainObjectType::kUnspecified}};
  };
  auto hit = Curl("GET", URL("/search?q=smith&exact_match=True"));
  ASSERT_EQ(hit.status, 200);
  EXPECT_EQ(hit.body,
            R"({"users":[{"id":"u1","logon_name":"jsmith","display_name":"J \u003cSmith\u003e \u0026 Co",)"
            R"("email":"j@x","domain":"corp.example"}],"groups":[{"id":"g1","name":"Smiths","email":"",)"
            R"("domain":"corp.example"}]})"
            "\n");
  // The queries answered with 400 are a missing or empty q, a control character, a byte that is
  // not UTF-8, and an exact_match that is no boolean. An empty exact_match counts as false. The
  // size limit error gives 409, as the caller can narrow the query, while other search errors give
  // 500.
  struct Case {
    std::string query;
    int status;
  } cases[] = {{"/search", 400},
               {"/search?q=", 400},
               {"/search?q=%00", 400},
               {"/search?q=a%0Ab", 400},
               {"/search?q=%FF", 400},
               {"/search?q=smith&exact_match=yes", 400},
               {"/search?q=smith&exact_match=0", 200},
               {"/search?q=smith&exact_match=", 200},
               {"/search?q=none", 200},
               {"/search?q=many", 409},
               {"/search?q=broken", 500}};
  for (auto& c : cases) EXPECT_EQ(Curl("GET", URL(c.query)).status, c.status) << c.query;
  // Six entries stand for the six searches that reached the connector: the first with
  // exact_match=True, then the two accepted "smith" queries, "none", "many" and "broken". The
  // refused queries add none, which shows that they were stopped earlier.
  EXPECT_EQ(exact, (std::vector<bool>{true, false, false, false, false, false}));
}

TEST_F(DirectoryAPI, Login) {
  auto unregistered = Curl("POST", URL("/login"), R"({"username":"alice","password":"pw"})");
  EXPECT_EQ(unregistered.status, 404);
  EXPECT_NE(unregistered.body.find("directory service registration not found"), std::string::npos);

  ASSERT_EQ(Curl("POST", URL("/ds"), Registration()).status, 201);
  // Each user name selects one outcome. Names not listed, such as "alice-wrong", fall through to
  // the protocol error 49 at the end.
  conn->login = [](std::string_view user, std::string_view pass) -> platform::Result<std::string> {
    if (user == "alice" && pass == "pw") return std::string("alice");
    if (user == "nobody") return platform::Failf("AD: %w", model::ErrUserNotFound);
    if (user == "bad\\format") return platform::Failf("AD: %w", model::ErrUnexpectedUsernameFormat);
    if (user == "slow") return platform::Fail(ldap::NewProtocolError(85, "timed out"));
    if (user == "weird") return platform::Failf("AD: something odd");
    return platform::Fail(ldap::NewProtocolError(49, "80090308"));
  };
  // The id in the answer comes from this second lookup; the login hook itself returns only a name.
  conn->user_by_login = [](std::string_view login) -> platform::Result<model::UserInformation> {
    return model::UserInformation{.ID = "S-1-5-21-1", .LogonName = std::string(login)};
  };
  auto ok = Curl("POST", URL("/login"), R"({"username":"alice","password":"pw"})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"id\":\"S-1-5-21-1\",\"username\":\"alice\"}\n");

  // Refused credentials give 422 here, whereas the probe answers the same error 49 with 400. An
  // unknown error gives 500 in both, but a login also returns its text.
  struct Case {
    std::string user;
    int status;
    std::string body;
  } cases[] = {{"alice-wrong", 422, "invalid credentials"},
               {"nobody", 404, "AD: user not found"},
               {"bad\\\\format", 400, "AD: unexpected username format"},
               {"slow", 504, "timeout"},
               {"weird", 500, "AD: something odd"}};
  for (auto& c : cases) {
    // The user is spliced into the JSON as it stands, so a backslash has to be escaped for JSON
    // too: "bad\\\\format" in C++ is two backslashes in the body and a single one once decoded,
    // which is what the hook compares with.
    auto reply = Curl("POST", URL("/login"), R"({"username":")" + c.user + R"(","password":"x"})");
    EXPECT_EQ(reply.status, c.status) << c.user;
    EXPECT_EQ(reply.body, c.body) << c.user;
  }
  EXPECT_EQ(Curl("POST", URL("/login"), "[1]").status, 400);
  EXPECT_EQ(Curl("POST", URL("/login"), R"({"username":"alice","password":"pw"})", "text/plain").status, 415);
}

TEST_F(DirectoryAPI, GroupMembers) {
  // No registration means an empty list with this route, as with the search.
  EXPECT_EQ(Curl("GET", URL("/ds/groups/g1/members")).body, "[]\n");
  ASSERT_EQ(Curl("POST", URL("/ds"), Registration()).status, 201);
  conn->members = [](std::string_view id) -> platform::Result<std::vector<model::SearchResult>> {
    if (id == "unknown") return platform::Failf("AD: %w", model::ErrGroupNotFound);
    return std::vector<model::SearchResult>{
        {.ID = "u1",
         .LogonName = "alice",
         .Name = "Alice",
         .Email = "a@x",
         .Type = model::DomainObjectType::kUser},
        {.ID = "g2", .Name = "Inner", .Type = model::DomainObjectType::kGroup}};
  };
  // The connector reports the group as not found, but the client sees an empty list and no 404.
  EXPECT_EQ(Curl("GET", URL("/ds/groups/unknown/members")).body, "[]\n");
  auto reply = Curl("GET", URL("/ds/groups/g1/members"));
  EXPECT_EQ(reply.status, 200);
  // The group has no logon name, so its "login" key is missing, while its empty email is still
  // written.
  EXPECT_EQ(
      reply.body,
      R"([{"type":"user","name":"Alice","login":"alice","email":"a@x"},{"type":"group","name":"Inner","email":""}])"
      "\n");
}

TEST_F(DirectoryAPI, AccessPolicies) {
  // Only objects with a rule accept policies. "obj-1" is made known here and "obj-2" is not, so
  // the second PUT is refused with "records not found" even though its item list is empty.
  repo->AddRule("obj-1");
  EXPECT_EQ(Curl("PUT", URL("/access_policies"), R"({"id":"obj-1","items":[{"role_id":"r1"}]})").status, 200);
  EXPECT_EQ(repo->Policies().at("obj-1"), std::vector<std::string>{"r1"});
  auto unknown = Curl("PUT", URL("/access_policies"), R"({"id":"obj-2","items":[]})");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "records not found");
  EXPECT_EQ(Curl("PUT", URL("/access_policies"), R"({"id":1})").status, 400);
}

TEST_F(DirectoryAPI, CertInfoNeedsControllerAndServerName) {
  // An empty server_name and a missing controller are each refused on their own, before the last
  // case gets as far as a connection.
  EXPECT_EQ(Curl("POST", URL("/ds/ldap/cert_info"), R"({"controller":"127.0.0.1","server_name":""})").status,
            400);
  EXPECT_EQ(Curl("POST", URL("/ds/ldap/cert_info"), R"({"server_name":"x"})").status, 400);
  EXPECT_EQ(Curl("POST", URL("/ds/ldap/cert_info"), "nope").status, 400);
  // Nothing listens on port 1 of loopback.
  auto refused = Curl("POST", URL("/ds/ldap/cert_info"),
                      R"({"controller":"127.0.0.1","port":1,"timeout_sec":2,"server_name":"dc1"})");
  // A failed connection counts as a problem with the given address, so the status is 400 and the
  // reason is in the body.
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "connection refused");
}

TEST_F(DirectoryAPI, TooManyAbandonedTasks) {
  ASSERT_EQ(Curl("POST", URL("/ds"), Registration()).status, 201);
  // Must outlast curl's 0.3 s plus the pause below, so that the first search is still running when
  // the second arrives.
  conn->delay = 1500ms;
  conn->search = [](std::string_view, bool,
                    std::uint16_t) -> platform::Result<std::vector<model::SearchResult>> {
    return std::vector<model::SearchResult>{};
  };
  // curl gives up after 0.3 s; its request's context ends and the task is abandoned.
  (void)std::system(("curl -s -m 0.3 -o /dev/null '" + URL("/search?q=slow") + "'").c_str());
  // Gives the server time to notice that the caller has left. About 0.5 s have passed by then, so
  // the 1.5 s search still takes up the only place, and the next request is turned away with 503.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Curl("GET", URL("/search?q=again")).status, 503);
  // Brings the total to about 2 s, past the end of the 1.5 s search. Its place is free again, and
  // the final search must succeed.
  std::this_thread::sleep_for(1500ms);
  conn->delay = 0ms;
  EXPECT_EQ(Curl("GET", URL("/search?q=again")).status, 200);
}

TEST_F(DirectoryAPI, BodiesOverTheBoundAreRefusedUnread) {
  ASSERT_EQ(Curl("POST", URL("/ds"), Registration()).status, 201);
  // Counts the logins that reach the connector. It has to stay at 0 through all the oversized
  // bodies, which shows that they were refused before being acted on.
  int logins = 0;
  conn->login = [&logins](std::string_view user, std::string_view) -> platform::Result<std::string> {
    ++logins;
    return std::string(user);
  };
  conn->user_by_login = [](std::string_view login) -> platform::Result<model::UserInformation> {
    return model::UserInformation{.ID = "u1", .LogonName = std::string(login)};
  };
  // The text around the password takes 34 bytes. With (1 << 20) - 64 letters the body is 1048546
  // bytes, 30 below the bound of 1048576, and with 2 << 20 letters it is about twice the bound.
  const auto login = [](std::size_t password) {
    return R"({"username":"alice","password":")" + std::string(password, 'p') + R"("})";
  };
  const std::string big = login(2 << 20);
  // The same login body is sent to every route, even where its fields do not belong, because the
  // size is judged before the content. The PATCH path needs the registration made at the start.
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"POST", "/login"},
                                                        {"POST", "/ds"},
                                                        {"POST", "/ds/probe"},
                                                        {"POST", "/ds/ldap/cert_info"},
                                                        {"PATCH", "/ds/" + CurrentID()},
                                                        {"PUT", "/access_policies"}}) {
    auto reply = Curl(method, URL(path), big);
    EXPECT_EQ(reply.status, 413) << method << " " << path;
    EXPECT_EQ(reply.body, "") << method << " " << path;
  }
  // A body of unknown length is cut off at the bound too.
  const auto file =
      std::filesystem::temp_directory_path() / ("ds-http-chunked-" + std::to_string(::getpid()));
  // The stream is a temporary that closes at the end of this statement, so the whole body is on
  // disk before curl opens the file.
  std::ofstream(file, std::ios::binary) << big;
  // Chunked transfer announces no length, so the server cannot refuse by a header and has to count
  // the bytes as they come in.
  FILE* p = ::popen(("curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' -H "
                     "'Transfer-Encoding: chunked' --data-binary @" +
                     file.string() + " '" + URL("/login") + "'")
                        .c_str(),
                    "r");
  // Zero-filled, and at most 7 of the 8 bytes are read, so the text stays terminated for the
  // comparison below.
  char status[8] = {};
  ASSERT_NE(p, nullptr);
  (void)std::fread(status, 1, sizeof status - 1, p);
  ::pclose(p);
  std::filesystem::remove(file);
  EXPECT_STREQ(status, "413");
  EXPECT_EQ(logins, 0);
  // Up to the bound of 1 MiB a body is read.
  EXPECT_EQ(Curl("POST", URL("/login"), login((1 << 20) - 64)).status, 200);
  EXPECT_EQ(logins, 1);
}

TEST_F(DirectoryAPI, ACallerThatLeavesIsNoErrorLine) {
  ASSERT_EQ(Curl("POST", URL("/ds"), Registration()).status, 201);
  // Three times as long as curl waits, so the caller is gone well before the search ends.
  conn->delay = 600ms;
  conn->search = [](std::string_view q, bool,
                    std::uint16_t) -> platform::Result<std::vector<model::SearchResult>> {
    if (q == "broken") return platform::Failf("search: operations error");
    return std::vector<model::SearchResult>{};
  };
  (void)std::system(("curl -s -m 0.2 -o /dev/null '" + URL("/search?q=slow") + "'").c_str());
  // curl returns before the server has logged the outcome, hence the polling.
  auto left = LinesWith("search in directory service failed");
  ASSERT_EQ(left.size(), 1u) << lines->Text();
  // The same message is used for a caller that left and for a real failure; only the level and the
  // error text differ. A cancelled request must stay at DEBUG so that impatient clients do not
  // fill the log with errors.
  EXPECT_NE(left[0].find("level=DEBUG"), std::string::npos) << left[0];
  EXPECT_NE(left[0].find("context canceled"), std::string::npos) << left[0];
  EXPECT_EQ(lines->Text().find("level=ERROR"), std::string::npos) << lines->Text();

  // With a limit of one abandoned task, the next search would get 503 and not the expected 500 if
  // the first were still running.
  std::this_thread::sleep_for(600ms);  // the abandoned search ends
  EXPECT_EQ(Curl("GET", URL("/search?q=broken")).status, 500);
  // The counterpart: when the directory itself fails, exactly one line at ERROR must appear,
  // carrying the connector's own text.
  auto failed =
      LinesWith(R"(level=ERROR msg="search in directory service failed" error="search: operations error")");
  EXPECT_EQ(failed.size(), 1u) << lines->Text();
}

}  // namespace
}  // namespace quorvane::ds::http
