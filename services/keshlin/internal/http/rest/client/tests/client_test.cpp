/*
 * Runs APIClient against a local HTTP service and checks the three things a call leaves behind:
 * the DOResult, the request the service received and the exported span. A test sets the service's
 * reply, calls DO, then compares. The fixture swaps the process-wide tracer provider and
 * propagator for its own, so these tests cannot share a process with others that run at the same
 * time and use those globals. The replies cover success, both error kinds and bodies left
 * undecoded; the last test covers failures that come before a reply.
 */
#include "keshlin/internal/http/rest/client/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/http/tests/test_server.h"
#include "platform/telemetry/global.h"
#include "platform/telemetry/in_memory_exporter.h"
#include "platform/telemetry/span_data.h"
#include "platform/telemetry/tracer_provider.h"

namespace keshlin::rest::client {
namespace {

namespace http = platform::http;
namespace telemetry = platform::telemetry;

struct Reply {
  int status;
  std::string content_type;
  std::string body;
};

// A service answering every request with the reply the test sets, keeping the last request seen.
class Service {
 public:
  // The handler captures this and reads reply when a request arrives, so a test can change the
  // reply between calls without a new server.
  Service()
      : server_(http::ServerConfig{.handler = [this](http::ResponseWriter& w, http::Request& r) {
          auto body = http::ReadBody(r);
          {
            std::lock_guard lock(mu_);
            last_header = r.header;
            last_body = body.value_or("");
            last_target = r.request_uri;
          }
          // An empty content_type sets no header here; the 502 case uses that to send a body
          // without a declared type.
          if (!reply.content_type.empty()) w.Header().Set("Content-Type", reply.content_type);
          w.WriteHeader(reply.status);
          (void)w.Write(reply.body);
        }}) {}
  // The base ends in "/api" without a slash, so a path has to bring its own: "/v1/items" is
  // requested as "/api/v1/items".
  APIClient Client(bool do_not_parse = false) const {
    return APIClient{.BaseURL = "http://" + server_.addr + "/api",
                     .HTTPClient = std::make_shared<http::Client>(http::NewTransport()),
                     .DoNotParseAPIError = do_not_parse};
  }
  Reply reply{200, "application/json", "{}"};
  std::mutex mu_;
  http::Header last_header;
  std::string last_body;
  std::string last_target;

 private:
  // Declared last, so it is constructed after the fields its handler uses and destroyed before
  // them.
  http::testing::TestServer server_;
};

class APIClientTest : public testing::Test {
 protected:
  // No flush is made before LastSpan reads the exporter, so the tests rely on the simple processor
  // handing over a span as soon as it ends.
  APIClientTest() {
    telemetry::TracerProviderOptions options;
    options.processors.push_back(std::make_shared<telemetry::SimpleSpanProcessor>(exporter_));
    telemetry::SetTracerProvider(std::make_shared<telemetry::TracerProviderImpl>(std::move(options)));
    telemetry::SetTextMapPropagator(std::make_shared<telemetry::TraceContextPropagator>());
  }
  // Clears the globals so that later tests do not keep exporting into this fixture's exporter.
  ~APIClientTest() override {
    telemetry::SetTracerProvider(nullptr);
    telemetry::SetTextMapPropagator(nullptr);
  }
  telemetry::SpanData LastSpan() {
    auto spans = exporter_->GetSpans();
    EXPECT_FALSE(spans.empty());
    // A failed EXPECT does not stop the test, so an empty list must not reach back(), which would
    // be undefined.
    return spans.empty() ? telemetry::SpanData{} : *spans.back();
  }
  std::shared_ptr<telemetry::InMemorySpanExporter> exporter_ =
      std::make_shared<telemetry::InMemorySpanExporter>();
  Service svc_;
  platform::Context ctx_ = platform::Context::Background();
};

TEST_F(APIClientTest, SuccessDecodesIntoTheTargetAndSendsJSONWithTraceContext) {
  // The text after the object makes a whole-document parse fail; the test passes only if decoding
  // stops after the first JSON value.
  svc_.reply = {201, "application/json", R"({"id":"c-1"} trailing)"};
  nlohmann::json target;
  http::Header h;
  h.Set("X-Extra", "1");
  auto r = svc_.Client().DO(ctx_, "POST", "/v1/items?x=1", h, nlohmann::json{{"name", "a"}}, &target);
  EXPECT_EQ(r.StatusCode, 201);
  EXPECT_EQ(r.Unparsed, nullptr);
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(target["id"], "c-1");
  EXPECT_EQ(svc_.last_target, "/api/v1/items?x=1");
  EXPECT_EQ(svc_.last_body, R"({"name":"a"})");
  EXPECT_EQ(svc_.last_header.Get("Content-Type"), "application/json");
  EXPECT_EQ(svc_.last_header.Get("X-Extra"), "1");
  // The trace and span IDs are not fixed by the test, so only the header's presence is checked.
  EXPECT_FALSE(svc_.last_header.Get("traceparent").empty());
  auto span = LastSpan();
  // The span is named after the path as passed to DO, query included, without the "/api" of the
  // base URL.
  EXPECT_EQ(span.name, "POST /v1/items?x=1");
  EXPECT_EQ(span.kind, telemetry::SpanKind::kClient);
  EXPECT_EQ(span.status.code, telemetry::StatusCode::kUnset);
}

TEST_F(APIClientTest, RepliesSortIntoResultsRecordsAndErrors) {
  struct Case {
    const char* name;
    Reply reply;
    bool do_not_parse;
    int status;
    // Whether Unparsed is set. It is independent of error: the 404 case has an error but no
    // record, the 202 case a record but no error.
    bool record;
    std::string error;  // empty: none
    std::string body_str;
  };
  // An empty body_str beside a record means decoding was tried and failed, after which the body is
  // not read into BodyStr. The two "boom" cases show it: with decoding the text ends in body: '',
  // with DoNotParseAPIError it ends in body: 'boom'. The 202 reply is valid JSON and has a target,
  // yet is kept as text because only 200 and 201 are decoded.
  const Case cases[] = {
      {"charset refuses decoding",
       {200, "application/json; charset=utf-8", R"({"id":1})"},
       false,
       200,
       true,
       "",
       ""},
      {"accepted keeps the body",
       {202, "application/json", R"({"queued":true})"},
       false,
       202,
       true,
       "",
       R"({"queued":true})"},
      {"known error",
       {404, "application/json", R"({"domain":"Store","code":"NotFound","context":{"id":"x","n":2}})"},
       false,
       404,
       false,
       "domain: Store, code: NotFound, context: map[id:x n:2], debug: map[]",
       ""},
      {"plain text error, decoding tried",
       {500, "text/plain", "boom"},
       false,
       500,
       true,
       "unknown API error, status: 500, body: ''",
       ""},
      {"plain text error, not decoded",
       {500, "text/plain", "boom"},
       true,
       500,
       true,
       "unknown API error, status: 500, body: 'boom'",
       "boom"},
      {"error body that is not JSON",
       {502, "", "<html>"},
       false,
       502,
       true,
       "unknown API error, status: 502, body: ''",
       ""},
      {"no content", {204, "application/json", ""}, false, 204, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc_.reply = c.reply;
    nlohmann::json target;
    // A target is passed in each case, so a missing decode comes from the status or the content
    // type, not from the call.
    auto r = svc_.Client(c.do_not_parse).DO(ctx_, "GET", "/x", std::nullopt, Body{}, &target);
    EXPECT_EQ(r.StatusCode, c.status);
    EXPECT_EQ(r.Unparsed != nullptr, c.record);
    EXPECT_EQ(r.Err ? r.Err->Message() : "", c.error);
    if (r.Unparsed) {
      EXPECT_EQ(r.Unparsed->BodyStr, c.body_str);
    }
    // The error and the result must share one record, not hold two copies; the ASSERT stops the
    // test before a null pointer is dereferenced.
    if (r.Err && c.record) {
      auto* unparsed = platform::As<UnparsedAPIError>(*r.Err);
      ASSERT_NE(unparsed, nullptr);
      EXPECT_EQ(unparsed->Response, r.Unparsed);
    }
  }
  svc_.reply = cases[0].reply;
  auto r = svc_.Client().DO(ctx_, "GET", "/x", std::nullopt, Body{}, nullptr);
  EXPECT_EQ(r.Unparsed->BodyStr, R"({"id":1})");  // without a target the body is read
  // The same reply with a target: now decoding is tried and refused, and the reason is found in
  // JSONParseErr instead of Err.
  svc_.reply = cases[0].reply;
  nlohmann::json target;
  r = svc_.Client().DO(ctx_, "GET", "/x", std::nullopt, Body{}, &target);
  ASSERT_TRUE(r.Unparsed->JSONParseErr);
  EXPECT_EQ(r.Unparsed->JSONParseErr->Message(), "non-json content type");
  // The span is marked as failed although the status is 200 and Err is empty.
  EXPECT_EQ(LastSpan().status.code, telemetry::StatusCode::kError);
}

TEST_F(APIClientTest, KnownErrorKeysListDomainCodeAndContext) {
  // The debug entry shows the difference between the two outputs: it appears in the message, with
  // nested lists printed as [1 a], but not among the keys.
  svc_.reply = {409, "application/json",
                R"({"domain":"D","code":"C","context":{"k":"v"},"debug":{"d":[1,"a"]}})"};
  // A string body must arrive unchanged, without JSON quotes. The null target does not matter for
  // an error reply, which is decoded all the same.
  auto r = svc_.Client().DO(ctx_, "PUT", "/x", std::nullopt, std::string("raw"), nullptr);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(KnownAPIErrorKeys(*r.Err), (std::vector<std::string>{"D", "C", "k", "v"}));
  EXPECT_EQ(r.Err->Message(), "domain: D, code: C, context: map[k:v], debug: map[d:[1 a]]");
  EXPECT_TRUE(KnownAPIErrorKeys(platform::Error::New("other")).empty());
  EXPECT_EQ(svc_.last_body, "raw");
}

TEST_F(APIClientTest, TransportAndEncodingFailuresHaveNoStatus) {
  // Nothing is expected to listen on this port, so the connection fails before there is a reply.
  APIClient dead{.BaseURL = "http://127.0.0.1:1",
                 .HTTPClient = std::make_shared<http::Client>(http::NewTransport())};
  auto r = dead.DO(ctx_, "GET", "/x", std::nullopt, std::vector<std::uint8_t>{'a'}, nullptr);
  EXPECT_EQ(r.StatusCode, 0);
  EXPECT_EQ(r.Unparsed, nullptr);
  EXPECT_TRUE(r.Err);
  EXPECT_EQ(LastSpan().status.code, telemetry::StatusCode::kError);

  // These bytes are not valid UTF-8, and nlohmann's default dump throws on them; DO has to report
  // that as Err with status 0 even though the service is up.
  auto bad = svc_.Client().DO(ctx_, "POST", "/x", std::nullopt, nlohmann::json("\xff\xfe"), nullptr);
  EXPECT_EQ(bad.StatusCode, 0);
  EXPECT_TRUE(bad.Err);
}

}  // namespace
}  // namespace keshlin::rest::client
