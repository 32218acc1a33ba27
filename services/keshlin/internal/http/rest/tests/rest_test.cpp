/*
 * Exercises the REST layer in memory, with no network: requests are built by hand, responses go to
 * a recorder, and a stub parser takes the place of real token verification. The tests follow a
 * request through the layer, from the authorization header to claims, from parameters and body to
 * a handler's values, and from a payload or error to status, envelope and content type. The
 * resource tree and its link templates are tested on their own. Table-driven tests name the
 * current row with SCOPED_TRACE, so a failed expectation shows which case it belongs to.
 */
#include <gtest/gtest.h>

#include "keshlin/internal/http/rest/auth.h"
#include "keshlin/internal/http/rest/errors.h"
#include "keshlin/internal/http/rest/request.h"
#include "keshlin/internal/http/rest/resource.h"
#include "keshlin/internal/http/rest/response.h"
#include "platform/http/recorder.h"
#include "platform/http/router.h"
#include "platform/time.h"

namespace keshlin::rest {
namespace {

using sevrane::idp_token::Claims;

// Hands out the claims it is given for the token "good" and remembers what it was asked.
class StubParser final : public sevrane::idp_token::Parser {
 public:
  explicit StubParser(Claims claims) : claims_(std::move(claims)) {}
  // Records the token before judging it, so a test can check what reached the parser even when the
  // token is refused.
  platform::Result<Claims> Parse(std::string_view token) override {
    last = std::string(token);
    if (token != "good") return platform::Fail(platform::Error::New("bad signature"));
    return claims_;
  }
  bool Verifies(std::string_view token) override { return token == "good"; }
  void SetStdTrustedIssuer(const sevrane::idp_token::TrustedIssuer&) override {}
  void SetTrustedIssuer(const std::string&, std::shared_ptr<sevrane::idp_token::JwksLoader>) override {}
  void UnsetTrustedIssuer(const std::string&) override {}
  std::string last;

 private:
  Claims claims_;
};

// The target is appended to the host, so it has to start with "/". An empty authorization sets no
// header at all, which makes the "" row below the case of a missing header.
platform::http::Request Req(std::string target, std::string authorization = "", std::string body = "") {
  auto r = platform::http::NewRequest(platform::Context::Background(), "POST", "http://h" + target,
                                      std::move(body))
               .value();
  if (!authorization.empty()) r.header.Set("Authorization", authorization);
  return r;
}

TEST(ParseAuthorization, Outcomes) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  Claims valid;
  // Ten minutes ahead leaves ample room for a slow test run; the expired claims need only one
  // second in the past.
  valid.ExpiresAt = now + 600;
  Claims expired;
  expired.ExpiresAt = now - 1;
  // ExpiresAt keeps its default here. The table expects 419 for it, so a token without an expiry
  // is refused and not taken as unlimited.
  Claims noExpiry;
  Claims early;
  early.ExpiresAt = now + 600;
  // The expiry of these claims is fine, so only the not-before time, still 300 seconds away, can
  // cause the refusal.
  early.NotBefore = now + 300;
  // The rows pin down the prefix rule: "Bearer " and "bearer " are cut off, while any other text
  // goes to the parser whole. "BEARER good" therefore arrives unchanged and fails there, since the
  // stub accepts only "good"; a bare "good" passes without a prefix.
  struct Case {
    std::string header;
    Claims claims;
    std::string token;  // what reaches the parser
    int status;         // 0: claims
    std::string message;
  } cases[] = {
      {"Bearer good", valid, "good", 0, ""},
      {"bearer good", valid, "good", 0, ""},
      {"BEARER good", valid, "BEARER good", 401, "Authorization token parse failed: bad signature"},
      {"Bearergood", valid, "Bearergood", 401, "Authorization token parse failed: bad signature"},
      {"good", valid, "good", 0, ""},
      {"", valid, "", 401, "Authorization token parse failed: bad signature"},
      {"Bearer good", expired, "good", 419, "Authorization token timed out or not valid yet"},
      {"Bearer good", noExpiry, "good", 419, "Authorization token timed out or not valid yet"},
      {"Bearer good", early, "good", 419, "Authorization token timed out or not valid yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    StubParser parser(c.claims);
    auto got = ParseAuthorization(Req("/", c.header), &parser);
    // Checked ahead of the outcome because it holds for accepted and refused tokens alike.
    EXPECT_EQ(parser.last, c.token);
    if (c.status == 0) {
      ASSERT_TRUE(got);
      ASSERT_NE(*got, nullptr);
      EXPECT_EQ(**got, c.claims);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().StatusCode(), c.status);
    EXPECT_EQ(got.error().GetMessage(), c.message);
    // The two refusals carry different codes: a token that does not parse gives 401, and one that
    // parses but lies outside its validity period gives 419.
    EXPECT_EQ(got.error().Record.Code, c.status == 419 ? "AuthenticationTimeout" : "UnauthorizedRequest");
  }
  // Without a parser the result is a success that holds a null pointer, so callers have to test
  // the pointer as well as the result before they read claims.
  auto none = ParseAuthorization(Req("/"), nullptr);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
}

// A record with its own keys, a record of the platform's field mapping, and a failing self-encoder.
struct IDBody {
  std::string ID;
  // IDBody has no MarshalJSON, so MakeBody falls through to its last branch and writes the record
  // from this mapping: ID "x1" becomes {"id":"x1"}. ParseBody fills the same field from the key
  // "id".
  static constexpr auto Fields() { return platform::Fields(platform::Field("id", &IDBody::ID)); }
};
// The return type matches the SelfEncoding concept exactly, so MakeBody calls this method and
// hands its failure on; the factory turns that into a 500 with "no form" as the debug message.
struct Failing {
  platform::Result<std::string> MarshalJSON() const {
    return platform::Fail(platform::Error::New("no form"));
  }
};

TEST(Responses, Envelopes) {
  struct Case {
    std::string name;
    std::function<std::unique_ptr<Response>(ResponseFactory&)> make;
    int status;
    std::string body;
    std::string contentType;
  } cases[] = {
      {"record", [](ResponseFactory& f) { return f.NewWithStatusCode(IDBody{"x1"}, 201); }, 201,
       R"({"id":"x1"})", "application/json"},
      {"text", [](ResponseFactory& f) { return f.New(std::string("abc")); }, 200, R"({"value":"abc"})",
       "application/json"},
      {"number", [](ResponseFactory& f) { return f.New(7); }, 200, R"({"value":7})", "application/json"},
      {"list",
       [](ResponseFactory& f) {
         return f.New(std::vector<std::string>{"a", "b"});
       },
       200, R"({"items":["a","b"]})", "application/json"},
      {"json object",
       [](ResponseFactory& f) {
         // The nested braces make an object and not a list, because the inner pair starts with a
         // string; MakeBody then sees is_object() and adds no envelope.
         return f.New(nlohmann::json{{"k", 1}});
       },
       200, R"({"k":1})", "application/json"},
      {"empty", [](ResponseFactory& f) { return f.NewEmpty(204); }, 204, "", ""},
      {"204 with a payload", [](ResponseFactory& f) { return f.NewWithStatusCode(IDBody{"x"}, 204); }, 204,
       "", ""},
      {"error payload",
       [](ResponseFactory& f) { return f.NewWithStatusCode(NewError(ReasonNotFound, "gone"), 200); }, 404,
       R"({"domain":"General","code":"NotFound","reason":"NotFound","debug":{"msg":"gone"}})",
       "application/json"},
      {"NewError", [](ResponseFactory& f) { return f.NewError(ReasonConflict, "taken", "in use"); }, 409,
       R"({"domain":"General","code":"Conflict","reason":"Conflict","context":{"context":"taken"},"debug":{"msg":"in use"}})",
       "application/json"},
      {"failing payload", [](ResponseFactory& f) { return f.New(Failing{}); }, 500,
       R"({"domain":"General","code":"InternalServerError","reason":"InternalServerError","debug":{"msg":"no form"}})",
       "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::http::ResponseRecorder w;
    // A fresh recorder and factory for each row keep status, headers and body of one case out of
    // the next.
    ResponseFactory factory(w);
    auto response = c.make(factory);
    EXPECT_EQ(response->StatusCode(), c.status);
    // In these rows an error record is present exactly when the status is 400 or above, so the
    // status alone tells which kind of response to expect.
    EXPECT_EQ(response->Error() != nullptr, c.status >= 400);
    ASSERT_TRUE(response->Write());
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.body(), c.body);
    // The rows without a body expect "", meaning that no content type was sent.
    EXPECT_EQ(w.sent_header().Get("Content-Type"), c.contentType);
  }
}

TEST(RestError, TextsAndKeys) {
  Error e = NewError(ReasonForbidden, "no role");
  // The text is domain, colon, code, then a space and the message. With an empty message the space
  // goes too, as the AccessDeniedForRole case shows.
  EXPECT_EQ(e.ErrorText(), "General:Forbidden no role");
  EXPECT_EQ(e.Keys(), (std::vector<std::string>{"General", "Forbidden"}));
  e.AddContext("tenant", "t1");
  e.AddContext("n", 3);
  // Context entries follow domain and code as key and value, sorted by key: "n" was added last but
  // comes before "tenant", and the number 3 appears as the text "3".
  EXPECT_EQ(e.Keys(), (std::vector<std::string>{"General", "Forbidden", "n", "3", "tenant", "t1"}));
  EXPECT_EQ(NewError(ReasonAccessDeniedForRole, "").ErrorText(), "Access:AccessDeniedForRole");
  // The status travels only in the HTTP response and is not part of the error's JSON.
  EXPECT_EQ(e.MarshalJSON().find("403"), std::string::npos);
}

TEST(Request, ParamsAndBody) {
  // The body holds an unknown key and text after the JSON object. Both are accepted below, so
  // ParseBody stops after the first value and ignores keys the record does not map.
  auto http = Req("/c/v?tenant_id=q1&tenant_id=q2&id=query&Tenant_id=hq", "Bearer t",
                  R"({"id":"abc","unknown":1} trailing)");
  http.header.Set("Id", "header");
  http.header.Set("tenant_id", "from-header");  // stored as "Tenant_id"
  // No router runs in this test, so the route variables are put into the context by hand under the
  // key where the request looks for them.
  http.ctx = platform::WithValue(http.ctx, platform::http::kRouteContext,
                                 std::make_shared<platform::http::RouteContext>(
                                     platform::http::RouteContext{{{"id", "var"}}, "/c/{id}"}));
  Request req = NewRequest(http, nullptr);
  // The route variable wins over the query value "query" of the same name. Names are matched by
  // exact case, so "Id" finds the header instead.
  EXPECT_EQ(req.Param("id"), "var");
  EXPECT_EQ(req.Param("Id"), "header");
  // Of several query values the first is returned. The header does not compete, as it is stored
  // under "Tenant_id".
  EXPECT_EQ(req.Param("tenant_id"), "q1");
  EXPECT_EQ(req.Param("missing"), "");
  const auto params = req.Params();
  // A query value replaces an earlier entry of the same name and is not appended to it. Params()
  // therefore gives "query" for "id" where Param() gives "var", and "hq" displaces the header
  // value of "Tenant_id".
  EXPECT_EQ(params.at("id"), std::vector<std::string>{"query"});  // query values come last
  EXPECT_EQ(params.at("Tenant_id"), (std::vector<std::string>{"hq"}));
  EXPECT_EQ(req.Headers.SessionToken(), "Bearer t");
  EXPECT_EQ(req.AuthContext().SessionToken(), "Bearer t");

  IDBody body;
  // An empty optional means success; a value is the REST error to answer with.
  EXPECT_EQ(req.ParseBody(body), std::nullopt);
  EXPECT_EQ(body.ID, "abc");

  // Three ways to be malformed: no input, input cut short, and valid JSON whose "id" is a number
  // where the record needs a string.
  for (const std::string bad : {"", "{", R"({"id": 5})"}) {
    SCOPED_TRACE(bad);
    auto r = Req("/", "", bad);
    Request empty = NewRequest(r, nullptr);
    auto err = empty.ParseBody(body);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->StatusCode(), 400);
    EXPECT_TRUE(err->GetMessage().starts_with("Request is malformed: ")) << err->GetMessage();
    EXPECT_TRUE(err->GetMessage().ends_with(".")) << err->GetMessage();
  }
  auto r = Req("/");
  auto err = NewRequest(r, nullptr).ParseBody(body);
  ASSERT_TRUE(err);
  EXPECT_NE(err->GetMessage().find("unexpected end of input"), std::string::npos) << err->GetMessage();
}

TEST(Resources, TreeAndHrefs) {
  auto root = NewRoot();
  EXPECT_EQ(root->SelfLink()->Href, "");
  Resource& list = root->AddChild("CredentialsList", "/credentials");
  auto create = list.AddLink("create", "/credentials");
  Resource& object = list.AddChild("CredentialsObject", "/credentials/{id}");
  auto ext = object.AddLink("deleteExtID", "/credentials/{id}/external_ids/{ext}/{id}");

  EXPECT_EQ(list.Parent(), root.get());
  EXPECT_EQ(create->Target, &list);
  EXPECT_EQ(object.SelfLink()->Rel, "self");
  EXPECT_EQ(object.SelfLink()->Href, "/credentials/{id}");
  // AddChild also puts a link named after the child on the parent, so the list resource ends up
  // with three links in the order they were added.
  ASSERT_EQ(list.Links().size(), 3u);  // self, create, the child's link
  EXPECT_EQ(list.Links()[2]->Rel, "CredentialsObject");
  // Each placeholder takes the first of its values at every place it occurs, so both {id} become
  // "a". A name with an empty list leaves its placeholder standing.
  EXPECT_EQ(ext->ExpandHref({{"id", {"a", "b"}}, {"ext", {}}}), "/credentials/a/external_ids/{ext}/a");
}

}  // namespace
}  // namespace keshlin::rest
