/*
 * Runs TenantHash against a local HTTP server that stands in for the account server. Each test
 * sets the reply texts and status, calls the conversion and then compares the recorded requests,
 * which shows both what was sent and whether an answer came from memory.
 */
#include "plessor/tenant_hash.h"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/http/server.h"
#include "platform/http/tests/test_server.h"

namespace plessor {
namespace {

namespace http = platform::http;

constexpr const char* kUUID = "6f1c2a4e-8b1d-4c3a-9e2f-0a1b2c3d4e5f";

// The account server's two resolve routes, answering what the test sets.
class AccountServer {
 public:
  // The handler answers by the end of the path. It records path, body and Authorization header in
  // one string, under the mutex because it runs on the server's side, before replying, so a
  // request is on record once the client has its answer.
  AccountServer()
      : server_(http::ServerConfig{.handler = [this](http::ResponseWriter& w, http::Request& r) {
          auto body = http::ReadBody(r);
          std::lock_guard lock(mu);
          requests.push_back(r.url.path + " " + body.value_or("") + " " + r.header.Get("Authorization"));
          w.Header().Set("Content-Type", "application/json");
          w.WriteHeader(status);
          (void)w.Write(r.url.path.ends_with("resolve_ids") ? ids_reply : uuids_reply);
        }}) {}
  std::string URL() const { return "http://" + server_.addr; }
  std::mutex mu;
  int status = 200;
  std::string ids_reply;
  std::string uuids_reply;
  std::vector<std::string> requests;

 private:
  // Declared last so that it is built after the mutex and strings its handler uses, and destroyed
  // before them.
  http::testing::TestServer server_;
};

TEST(TenantHash, ResolvesBothWaysAndRemembers) {
  AccountServer acc;
  acc.ids_reply = std::string(R"({"items":[{"id":42,"uuid":")") + kUUID + R"("}]})";
  // Both routes answer with the same item, as each reply carries the id and the UUID.
  acc.uuids_reply = acc.ids_reply;
  TenantHash h(acc.URL());
  EXPECT_EQ(h.GetTenantUUID("42", "tok").value(), kUUID);
  EXPECT_EQ(h.GetTenantUUID("42", "tok").value(), kUUID);
  EXPECT_EQ(h.GetTenantID(kUUID, "tok").value(), 42);
  EXPECT_EQ(h.GetTenantID(kUUID, "tok").value(), 42);
  EXPECT_EQ(h.GetTenantUUID(kUUID, "tok").value(), kUUID);  // already a UUID: no request
  // Five calls, two requests: the repeated ones are served from memory. The second request also
  // shows that the maps are separate, since resolving 42 did not teach GetTenantID the UUID.
  EXPECT_EQ(acc.requests,
            (std::vector<std::string>{R"(/api/2/tenants:resolve_ids {"items":[{"id":42}]} bearer tok)",
                                      std::string(R"(/api/2/tenants:resolve_uuids {"items":[{"uuid":")") +
                                          kUUID + R"("}]} bearer tok)"}));
}

TEST(TenantHash, BadInputAndBadAnswersAreNotCached) {
  AccountServer acc;
  TenantHash h(acc.URL());
  struct Case {
    std::string ids_reply;
    int status;
    std::string error;  // its beginning
  };
  // A correct item for 42. Sent twice in the first case, it fails on the count alone.
  const std::string item = std::string(R"({"id":42,"uuid":")") + kUUID + R"("})";
  const Case cases[] = {
      {R"({"items":[)" + item + "," + item + "]}", 200, "invalid response from account-server"},
      {R"({"items":[{"id":43,"uuid":"x"}]})", 200, "invalid response from account-server"},
      {R"({"items":[]})", 200, "invalid response from account-server"},
      {R"({"items":[{"id":42,"uuid":"not-a-uuid"}]})", 200, "invalid UUID"},
      {"not json", 200, "cannot decode the account server's reply"},
      {R"({"items":[{"id":"42"}]})", 200, "cannot decode the account server's reply"},
      {R"({"error":"denied"})", 403, "invalid response from account-server"},  // decoded whatever the status
  };
  for (const auto& c : cases) {
    acc.ids_reply = c.ids_reply;
    acc.status = c.status;
    auto r = h.GetTenantUUID("42", "tok");
    ASSERT_FALSE(r) << c.ids_reply;
    EXPECT_TRUE(r.error().Message().starts_with(c.error)) << r.error().Message();
  }
  // The same identifier is asked for in every case, so one request per case proves that no bad
  // answer was stored.
  EXPECT_EQ(acc.requests.size(), std::size(cases));

  // The first two inputs fail their syntax checks before any request. The third gets the right
  // UUID in capitals, which does not equal the one asked for.
  acc.requests.clear();
  EXPECT_FALSE(h.GetTenantUUID("4x2", "tok"));
  EXPECT_FALSE(h.GetTenantID("42", "tok"));
  acc.uuids_reply = R"({"items":[{"id":42,"uuid":"6F1C2A4E-8B1D-4C3A-9E2F-0A1B2C3D4E5F"}]})";
  acc.status = 200;
  EXPECT_EQ(h.GetTenantID(kUUID, "tok").error().Message(), "invalid response from account-server");
  EXPECT_EQ(acc.requests.size(), 1u);  // only the last one asked
}

TEST(TenantHash, UnreachableServer) {
  // Nothing is expected to listen on port 1, so the failed connection must come back as an error.
  TenantHash h("http://127.0.0.1:1");
  EXPECT_FALSE(h.GetTenantUUID("42", "tok"));
}

}  // namespace
}  // namespace plessor
