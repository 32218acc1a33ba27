#include "ovmera/internal/comm/context.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "platform/io.h"

namespace ovmera::comm {
namespace {

namespace http = platform::http;

// Keeps its fields and the lines written through it.
class fieldLogger final : public log::Logger {
 public:
  struct Sink {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  explicit fieldLogger(std::shared_ptr<Sink> sink, std::string fields = {})
      : sink_(std::move(sink)), fields_(std::move(fields)) {}
  log::Level Level() const override { return log::Level::Debug; }
  void SetLevel(log::Level) override {}
  std::shared_ptr<log::Logger> WithField(std::string_view key, const log::FieldValue& value) const override {
    return std::make_shared<fieldLogger>(sink_, fields_ + "," + std::string(key) + "=" + value.text());
  }

 protected:
  void Print(log::Level, std::string_view message) const override {
    std::lock_guard lock(sink_->mu);
    sink_->lines.push_back(std::string(message) + fields_);
  }

 private:
  std::shared_ptr<Sink> sink_;
  std::string fields_;
};

http::Request makeRequest(std::string_view method, std::string_view url, std::string body = {}) {
  auto r = http::NewRequest(platform::Context::Background(), method, url, std::move(body));
  EXPECT_TRUE(r.has_value());
  return std::move(*r);
}

// The pipe's peer is a fresh identifier per connection and a tunnel's names its connection and channel:
// neither is the caller, whose name lasts across its connections.
TEST(RequestContext, CallerNames) {
  http::Request tcp = makeRequest("GET", "http://localhost/");
  tcp.remote_addr = "10.0.0.5:41000";
  EXPECT_EQ(callerName(tcp), "10.0.0.5");
  tcp.remote_addr = "[::1]:41000";
  EXPECT_EQ(callerName(tcp), "::1");
  // A loopback caller whose connection the kernel does not know (gone) keeps its address.
  tcp.remote_addr = "127.0.0.1:1";
  tcp.ctx = platform::WithValue(
      tcp.ctx, http::kConnInfo,
      http::ConnInfo{.network = "tcp", .local_addr = "127.0.0.1:1", .remote_addr = "127.0.0.1:1"});
  EXPECT_EQ(callerName(tcp), "127.0.0.1");

  http::Request pipe = makeRequest("GET", "http://localhost/");
  pipe.remote_addr = "0b7f6a52-3c1d-11ef-9f20-6d5c4b3a2e10";
  pipe.ctx =
      platform::WithValue(pipe.ctx, http::kConnInfo,
                          http::ConnInfo{.network = "unix", .peer = http::PeerCredentials{.uid = 1000}});
  EXPECT_EQ(callerName(pipe), "uid:1000");

  http::Request tunnel = makeRequest("GET", "http://localhost/");
  tunnel.remote_addr = "term-7+12+34";
  requestWithApnTransportTag(tunnel);
  EXPECT_EQ(callerName(tunnel), "apn:term-7");
}

TEST(RequestContext, ClaimsSetSubjectSourceAndLogField) {
  auto sink = std::make_shared<fieldLogger::Sink>();
  http::Request r = makeRequest("GET", "http://localhost/api");
  EXPECT_EQ(sourceFromRequest(r), "");
  EXPECT_EQ(claimsFromRequest(r), nullptr);
  requestWithLogger(r, std::make_shared<fieldLogger>(sink));
  const platform::Context before = r.ctx;

  Claims claims;
  claims.Subject = "S-1-22-1-1000";
  requestWithClaims(r, claims);
  debugf(r, "hello %d", 1);

  ASSERT_NE(claimsFromRequest(r), nullptr);
  EXPECT_EQ(claimsFromRequest(r)->Subject, "S-1-22-1-1000");
  EXPECT_EQ(sourceFromRequest(r), "S-1-22-1-1000");
  ASSERT_EQ(sink->lines.size(), 1u);
  EXPECT_EQ(sink->lines[0], "hello 1,subject=\"S-1-22-1-1000\"");
  // A context taken before keeps its own entries.
  http::Request old = makeRequest("GET", "http://localhost/api");
  old.ctx = before;
  EXPECT_EQ(claimsFromRequest(old), nullptr);
  EXPECT_EQ(sourceFromRequest(old), "");
}

TEST(RequestContext, Markers) {
  http::Request r = makeRequest("GET", "http://localhost/");
  EXPECT_FALSE(isAuthDisabled(r));
  EXPECT_FALSE(isUpstreamCall(r));
  requestWithoutAuth(r);
  requestWithApnTransportTag(r);
  requestWithSource(r, "agent_core");
  EXPECT_TRUE(isAuthDisabled(r));
  EXPECT_TRUE(isUpstreamCall(r));
  EXPECT_EQ(sourceFromRequest(r), "agent_core");
}

TEST(RequestLog, MessageTexts) {
  http::Request get = makeRequest("GET", "http://localhost/api/x?a=1");
  EXPECT_EQ(formatRequestMsg(get), "'GET http://localhost/api/x?a=1', ContentLength:[0]");
  auto stream = http::NewStreamRequest(platform::Context::Background(), "POST", "http://localhost/p",
                                       std::make_unique<platform::io::StringReader>("abc"), -1);
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(formatRequestMsg(*stream), "'POST http://localhost/p', ContentLength:[-1]");
  EXPECT_EQ(formatResponseMsg(get, 404, 12),
            "'GET http://localhost/api/x?a=1', StatusCode:[404], ContentLength:[12]");
}

TEST(HandlerContext, QueryBool) {
  const std::map<std::string, bool> cases = {
      {"?f=1", true},  {"?f=true", true}, {"?f=TRUE", false}, {"?f=yes", false},
      {"?f=0", false}, {"", false},       {"?f=", false},     {"?g=1", false},
  };
  for (const auto& [query, want] : cases) {
    http::Request r = makeRequest("GET", "http://localhost/x" + query);
    ctx c(&r);
    EXPECT_EQ(c.queryBool("f"), want) << query;
  }
}

TEST(HandlerContext, QueryVarReadsFormBodyThenQuery) {
  http::Request r = makeRequest("POST", "http://localhost/x?a=q&b=q", "a=body+one&c=%21");
  r.header.Set("Content-Type", "application/x-www-form-urlencoded");
  ctx c(&r);
  EXPECT_EQ(c.queryVar("a"), "body one");
  EXPECT_EQ(c.queryVar("b"), "q");
  EXPECT_EQ(c.queryVar("c"), "!");
  // The body stays readable after the form was read.
  EXPECT_EQ(c.body().value(), "a=body+one&c=%21");
}

struct record {
  std::string Name;
  int Count = 0;
  static constexpr auto Fields() {
    using platform::Field;
    return platform::Fields(Field("name", &record::Name), Field("count", &record::Count));
  }
};

TEST(HandlerContext, ParseBody) {
  struct Case {
    std::string body;
    bool ok;
  };
  const std::vector<Case> cases = {
      {R"({"name":"a","count":2,"extra":{"x":1}})", true},
      {"", false},
      {"{", false},
      {R"({"count":"two"})", false},
  };
  for (const auto& tc : cases) {
    http::Request r = makeRequest("POST", "http://localhost/x", tc.body);
    ctx c(&r);
    record rec;
    kit::RawJson extra;
    auto res = c.parseBodyEx(rec, &extra);
    ASSERT_EQ(res.has_value(), tc.ok) << tc.body;
    if (tc.ok) {
      EXPECT_EQ(rec.Name, "a");
      EXPECT_EQ(extra, kit::RawJson::parse(R"({"extra":{"x":1}})"));
      continue;
    }
    const auto* de = errors::FindDomainError(res.error());
    ASSERT_NE(de, nullptr) << tc.body;
    EXPECT_EQ(de->model().Code, "UNMARSHAL_ERROR");
    EXPECT_EQ(errors::HTTPStatus(res.error()), 400);
    EXPECT_TRUE(res.error().Message().starts_with("parsing request body: ")) << res.error().Message();
  }
}

// A body whose read fails.
class failingReader final : public platform::io::Reader {
 public:
  platform::Result<std::size_t> Read(std::span<char>) override {
    return platform::Fail(platform::Error::New("disk gone"));
  }
};

TEST(HandlerContext, BodyReadFailureIsIOError) {
  auto r = http::NewStreamRequest(platform::Context::Background(), "POST", "http://localhost/x",
                                  std::make_unique<failingReader>(), 10);
  ASSERT_TRUE(r.has_value());
  ctx c(&*r);
  record rec;
  auto res = c.parseBody(rec);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(errors::FindDomainError(res.error())->model().Code, "IO_ERROR");
  EXPECT_EQ(errors::HTTPStatus(res.error()), 500);
  EXPECT_EQ(res.error().Message(), "reading response body: disk gone");
}

}  // namespace
}  // namespace ovmera::comm
