/*
 * Sends requests through Router in memory and compares the status, body, middleware trace and
 * Allow header that come back. Handlers from Named write the matched pattern and parameters into
 * the body, and middleware from Tag writes its name and the pattern into X-Mw, so a single answer
 * shows which route was chosen, through which chain and with what values. Serve makes the request
 * and records the answer; Build makes the route tree used by the table test and the listing test.
 */
#include "platform/http/router.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/http/recorder.h"

namespace platform::http {
namespace {

// A handler that answers with its name, the matched pattern and the URL parameters it names.
Handler Named(std::string name, std::vector<std::string> params = {}) {
  return [name = std::move(name), params = std::move(params)](ResponseWriter& w, Request& r) {
    std::string out = name + " " + RoutePattern(r.ctx);
    // A parameter with an empty value still prints its name: /files/ gives "*=".
    for (const auto& p : params) out += " " + p + "=" + URLParam(r, p);
    (void)w.Write(out);
  };
}

// Middleware that records its name in a header, so the order of wrapping shows.
Middleware Tag(std::string name) {
  return [name = std::move(name)](Handler next) -> Handler {
    // The outer lambda runs when a chain is built, this one on each request. It owns next, so the
    // wrapped handler lives as long as the chain.
    return [name, next = std::move(next)](ResponseWriter& w, Request& r) {
      // Added before next runs, so that outer names come before inner ones and the header is in
      // place when the handler first writes.
      w.Header().Add("X-Mw", name + "(" + RoutePattern(r.ctx) + ")");
      next(w, r);
    };
  };
}

struct Answer {
  int status;
  std::string body;
  std::string mw;  // the X-Mw values joined by ","
  std::string allow;
};

Answer Serve(Router& router, std::string_view method, std::string_view target) {
  Request r;
  r.method = std::string(method);
  r.url = ParseURL(target).value();
  ResponseRecorder w;
  router.ServeHTTP(w, r);
  std::string mw;
  for (const auto& v : w.sent_header().Values("X-Mw")) mw += (mw.empty() ? "" : ",") + v;
  return {w.status(), w.body(), mw, w.sent_header().Get("Allow")};
}

std::shared_ptr<Router> Build() {
  auto r = std::make_shared<Router>();
  // Wraps matched routes only: the 404 and 405 answers in the table have an empty trace.
  r->Use(Tag("root"));
  r->Get("/", Named("home"));
  // A parameter takes exactly one segment that is not empty, so /units/ and /units/x/y both end in
  // a 404.
  r->Get("/units/{name}", Named("unit", {"name"}));
  r->Put("/units/{name}", Named("put-unit", {"name"}));
  // The expression must fit the whole segment. /ds/abc is too short for the eight hex digits and
  // falls through to the slug route; /ds/ABC fits neither and gets a 404.
  r->Get("/ds/{id:[0-9a-f]{8}}", Named("ds", {"id"}));
  r->Get("/ds/{slug:[a-z]+}", Named("ds-slug", {"slug"}));
  r->Handle("*", "/any", Named("any"));
  r->Get("/files/*", Named("files", {"*"}));
  r->Get("/users/{uid}/keys/{kid}", Named("key", {"uid", "kid"}));
  r->Route("/api/v1", [](Router& api) {
    api.Use(Tag("api"));
    // The full pattern becomes /api/v1/, yet a request for /api/v1 without the last slash reaches
    // it.
    api.Get("/", Named("api-root"));
    // With tags this one route and leaves api itself unchanged, so the routes added later do not
    // show "auth".
    api.With({Tag("auth")}).Post("/login", Named("login"));
    api.Group([](Router& g) {
      g.Use(Tag("group"));
      g.Get("/items/{item}", Named("item", {"item"}));
    });
    api.Get("/plain", Named("plain"));
  });
  auto admin = std::make_shared<Router>();
  admin->Get("/stats", Named("stats"));
  // This router's own answer is used below its mount: /admin/nothing gets this text, not the
  // root's "404 page not found".
  admin->NotFound([](ResponseWriter& w, Request&) {
    w.WriteHeader(404);
    (void)w.Write("admin: no such page");
  });
  // The trailing slash is not doubled when patterns are joined: the route inside reads
  // /admin/stats.
  r->Mount("/admin/", admin);
  // tid is matched in the mount prefix but read by a handler of the inner router, so parameters
  // must carry across the mount.
  r->Mount("/tenants/{tid}", [] {
    auto t = std::make_shared<Router>();
    t->Get("/users", Named("tenant-users", {"tid"}));
    return t;
  }());
  return r;
}

TEST(RouterTest, Table) {
  auto router = Build();
  struct Case {
    std::string method, target;
    Answer want;
  };
  // The less obvious rows: a%2Fb counts as one segment and reaches the handler as a/b, HEAD is not
  // served by the GET route, and a 405 names in Allow the methods the path does have.
  const std::vector<Case> cases = {
      {"GET", "/", {200, "home /", "root(/)", ""}},
      {"GET", "/units/agent", {200, "unit /units/{name} name=agent", "root(/units/{name})", ""}},
      {"PUT", "/units/a%2Fb", {200, "put-unit /units/{name} name=a/b", "root(/units/{name})", ""}},
      {"DELETE", "/units/x", {405, "405 method not allowed\n", "", "GET, PUT"}},
      {"HEAD", "/units/x", {405, "405 method not allowed\n", "", "GET, PUT"}},
      {"GET", "/units/", {404, "404 page not found\n", "", ""}},
      {"GET", "/units/x/y", {404, "404 page not found\n", "", ""}},
      {"GET", "/ds/0123abcd", {200, "ds /ds/{id:[0-9a-f]{8}} id=0123abcd", "root(/ds/{id:[0-9a-f]{8}})", ""}},
      {"GET", "/ds/abc", {200, "ds-slug /ds/{slug:[a-z]+} slug=abc", "root(/ds/{slug:[a-z]+})", ""}},
      {"GET", "/ds/ABC", {404, "404 page not found\n", "", ""}},
      {"PATCH", "/any", {200, "any /any", "root(/any)", ""}},
      {"GET", "/files/a/b.txt", {200, "files /files/* *=a/b.txt", "root(/files/*)", ""}},
      {"GET", "/files/", {200, "files /files/* *=", "root(/files/*)", ""}},
      {"GET",
       "/users/u1/keys/k2",
       {200, "key /users/{uid}/keys/{kid} uid=u1 kid=k2", "root(/users/{uid}/keys/{kid})", ""}},
      {"GET", "/api/v1", {200, "api-root /api/v1/", "root(/api/v1/),api(/api/v1/)", ""}},
      {"POST",
       "/api/v1/login",
       {200, "login /api/v1/login", "root(/api/v1/login),api(/api/v1/login),auth(/api/v1/login)", ""}},
      {"GET", "/api/v1/login", {405, "405 method not allowed\n", "", "POST"}},
      {"GET",
       "/api/v1/items/7",
       {200, "item /api/v1/items/{item} item=7",
        "root(/api/v1/items/{item}),api(/api/v1/items/{item}),group(/api/v1/items/{item})", ""}},
      // Group and With middleware stays inside its group.
      {"GET", "/api/v1/plain", {200, "plain /api/v1/plain", "root(/api/v1/plain),api(/api/v1/plain)", ""}},
      {"GET", "/api/v2/plain", {404, "404 page not found\n", "", ""}},
      {"GET", "/admin/stats", {200, "stats /admin/stats", "root(/admin/stats)", ""}},
      {"GET", "/admin/nothing", {404, "admin: no such page", "", ""}},
      {"GET",
       "/tenants/t9/users",
       {200, "tenant-users /tenants/{tid}/users tid=t9", "root(/tenants/{tid}/users)", ""}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method + " " + tc.target);
    const Answer got = Serve(*router, tc.method, tc.target);
    EXPECT_EQ(got.status, tc.want.status);
    EXPECT_EQ(got.body, tc.want.body);
    EXPECT_EQ(got.mw, tc.want.mw);
    EXPECT_EQ(got.allow, tc.want.allow);
  }
}

// The chain of a route is made once for each way the route is reached, and made again once middleware is
// added.
TEST(RouterTest, MiddlewareWrapsARouteOncePerChain) {
  int wraps = 0;
  // Counts how often a chain is built, not how often it runs. It returns next as it is, so it
  // leaves no mark in X-Mw.
  const Middleware counting = [&wraps](Handler next) {
    ++wraps;
    return next;
  };
  auto shared = std::make_shared<Router>();
  shared->Get("/x", Named("x"));
  Router r;
  r.Use(counting);
  r.Mount("/a", shared);
  // The same router is reached a second way, with one more middleware, so its /x needs a second
  // chain.
  r.With({Tag("b")}).Mount("/b", shared);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Serve(r, "GET", "/a/x").mw, "");
    EXPECT_EQ(Serve(r, "GET", "/b/x").mw, "b(/b/x)");
  }
  // Six requests were served, but only two chains were built, one for each mount.
  EXPECT_EQ(wraps, 2);
  // Middleware added after serving must still take effect. The next /a/x builds its chain anew,
  // which is the third wrap, and the one after it reuses that chain; /b/x is not requested again,
  // so no fourth follows.
  r.Use(Tag("late"));
  EXPECT_EQ(Serve(r, "GET", "/a/x").mw, "late(/a/x)");
  EXPECT_EQ(Serve(r, "GET", "/a/x").mw, "late(/a/x)");
  EXPECT_EQ(wraps, 3);
}

TEST(RouterTest, RoutesListsEveryRouteWithItsFullPattern) {
  std::vector<std::string> got;
  for (const auto& r : Build()->Routes()) got.push_back(r.method + " " + r.pattern);
  // Routes come in the order they were registered, with those of a group or mounted router
  // standing where it was added and carrying its prefix.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "GET /", "GET /units/{name}", "PUT /units/{name}", "GET /ds/{id:[0-9a-f]{8}}",
                     "GET /ds/{slug:[a-z]+}", "* /any", "GET /files/*", "GET /users/{uid}/keys/{kid}",
                     "GET /api/v1/", "POST /api/v1/login", "GET /api/v1/items/{item}", "GET /api/v1/plain",
                     "GET /admin/stats", "GET /tenants/{tid}/users"}));
}

TEST(RouterTest, FirstRegisteredRouteWinsAndCustomAnswers) {
  Router r;
  r.Get("/a/{x}", Named("param"));
  // Also fits /a/b, but a literal has no precedence over a parameter: the route registered first
  // answers.
  r.Get("/a/b", Named("literal"));
  r.NotFound([](ResponseWriter& w, Request&) {
    w.WriteHeader(404);
    (void)w.Write("custom 404");
  });
  r.MethodNotAllowed([](ResponseWriter& w, Request&) {
    w.WriteHeader(405);
    (void)w.Write("custom 405");
  });
  EXPECT_EQ(Serve(r, "GET", "/a/b").body, "param /a/{x}");
  EXPECT_EQ(Serve(r, "GET", "/zzz").body, "custom 404");
  const auto a = Serve(r, "POST", "/a/b");
  EXPECT_EQ(a.body, "custom 405");
  // The custom handler sets no Allow header, so the router supplies it. Two GET routes fit the
  // path, yet GET is named once.
  EXPECT_EQ(a.allow, "GET");
}

TEST(RouterTest, OuterLayerSeesThePatternAfterTheHandler) {
  Router r;
  r.Get("/units/{name}", Named("unit"));
  Request req;
  req.url = ParseURL("/units/x").value();
  // The caller places its own route context in the request and keeps a pointer to it. The router
  // fills in that same object, so the pattern and parameters can be read after ServeHTTP returns.
  auto rc = std::make_shared<RouteContext>();
  req.ctx = WithValue(req.ctx, kRouteContext, rc);
  ResponseRecorder w;
  r.ServeHTTP(w, req);
  EXPECT_EQ(rc->pattern, "/units/{name}");
  ASSERT_EQ(rc->params.size(), 1u);
  EXPECT_EQ(rc->params[0], (std::pair<std::string, std::string>{"name", "x"}));
}

TEST(RouterTest, EncodedPathMode) {
  // The class allows "%" but no slash, so an id such as a%2Fb fits only while it is still encoded.
  const char* id = "/c/{id:[0-9a-zA-Z%]+}";
  Router decoded;
  decoded.Get(id, Named("c", {"id"}));
  Router encoded;
  encoded.UseEncodedPath();
  encoded.Get(id, Named("c", {"id"}));
  encoded.Get("/lit%3Aeral", Named("lit"));
  auto mounted = std::make_shared<Router>();
  // Encoded matching is set on the mounted router alone; the outer one keeps its default, and the
  // id still arrives as a%2Fb.
  mounted->UseEncodedPath();
  mounted->Get(id, Named("m", {"id"}));
  Router outer;
  outer.Mount("/api", mounted);

  EXPECT_EQ(Serve(decoded, "GET", "/c/a%2Fb").status, 404);  // decoded, "a/b" fails the pattern
  EXPECT_EQ(Serve(decoded, "GET", "/c/ab").body, "c /c/{id:[0-9a-zA-Z%]+} id=ab");
  EXPECT_EQ(Serve(encoded, "GET", "/c/a%2Fb").body, "c /c/{id:[0-9a-zA-Z%]+} id=a%2Fb");
  EXPECT_EQ(Serve(encoded, "GET", "/lit%3Aeral").body, "lit /lit%3Aeral");  // literals compare decoded
  EXPECT_EQ(Serve(encoded, "GET", "/lit:eral").body, "lit /lit%3Aeral");
  EXPECT_EQ(Serve(outer, "GET", "/api/c/a%2Fb").body, "m /api/c/{id:[0-9a-zA-Z%]+} id=a%2Fb");
}

TEST(RouterTest, BadPatternsThrow) {
  Router r;
  // In turn: no leading slash, a wildcard before the last segment, an unclosed brace, an empty
  // parameter name, an expression that does not compile, and a parameter that shares its segment
  // with other text.
  for (const char* p : {"no-slash", "/a/*/b", "/{x", "/{}", "/{x:(}", "/a{x}"}) {
    SCOPED_TRACE(p);
    // The error comes at registration, before any request is served.
    EXPECT_THROW(r.Get(p, Named("x")), std::invalid_argument);
  }
}

}  // namespace
}  // namespace platform::http
