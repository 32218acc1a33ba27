#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "platform/format.h"
#include "platform/http/tests/test_server.h"
#include "platform/sentry/client.h"
#include "platform/sentry/dsn.h"
#include "platform/sentry/tracing.h"
#include "platform/telemetry/tracer_provider.h"

namespace platform::sentry {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;

TEST(DSN, ParsesTheProjectAddress) {
  struct Case {
    std::string dsn;
    std::string envelope_url;  // empty: invalid
  };
  const std::vector<Case> cases = {
      {"https://pub@o1.ingest.test/42", "https://o1.ingest.test/api/42/envelope/"},
      {"http://pub:sec@localhost:9000/base/path/7", "http://localhost:9000/base/path/api/7/envelope/"},
      {"https://o1.ingest.test/42", ""},      // no key
      {"ftp://pub@o1.ingest.test/42", ""},    // scheme
      {"https://pub@o1.ingest.test/", ""},    // no project
      {"https://pub@o1.ingest.test/abc", ""},  // project is a number
      {"not a url", ""},
  };
  for (const auto& c : cases) {
    auto dsn = ParseDSN(c.dsn);
    if (c.envelope_url.empty()) {
      ASSERT_FALSE(dsn) << c.dsn;
      EXPECT_THAT(dsn.error().Message(), HasSubstr("sentry: invalid DSN: "));
    } else {
      ASSERT_TRUE(dsn) << c.dsn << ": " << dsn.error().Message();
      EXPECT_EQ(dsn->EnvelopeURL(), c.envelope_url);
    }
  }
  auto dsn = ParseDSN("http://pub:sec@localhost:9000/7").value();
  EXPECT_EQ(dsn.AuthHeader("c/1"), "Sentry sentry_version=7, sentry_client=c/1, sentry_key=pub, sentry_secret=sec");
}

// The ingest endpoint of the service, keeping every envelope it is sent.
struct Envelope {
  std::string path;
  std::string auth;
  json header;
  std::vector<std::pair<json, json>> items;  // item header, payload
};

class Ingest {
 public:
  Ingest()
      : server_(http::ServerConfig{.handler = [this](http::ResponseWriter& w, http::Request& r) { Handle(w, r); }}) {}

  std::string DSN() const { return "http://pubkey@" + server_.addr + "/42"; }
  void SetDelay(Duration d) { delay_ = d; }

  std::vector<Envelope> Envelopes() {
    std::lock_guard lock(mu_);
    return envelopes_;
  }
  bool WaitFor(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return envelopes_.size() >= n; });
  }

 private:
  void Handle(http::ResponseWriter& w, http::Request& r) {
    if (delay_.load() > Duration::zero()) std::this_thread::sleep_for(delay_.load());
    Envelope e{.path = r.url.path, .auth = r.header.Get("X-Sentry-Auth")};
    const std::string body = io::ReadAll(*r.body).value_or("");
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < body.size();) {
      auto end = body.find('\n', start);
      if (end == std::string::npos) end = body.size();
      lines.push_back(body.substr(start, end - start));
      start = end + 1;
    }
    if (!lines.empty()) e.header = json::parse(lines[0]);
    for (std::size_t i = 1; i + 1 < lines.size(); i += 2) {
      auto item = json::parse(lines[i]);
      EXPECT_EQ(item["length"].get<std::size_t>(), lines[i + 1].size());
      e.items.emplace_back(item, json::parse(lines[i + 1]));
    }
    {
      std::lock_guard lock(mu_);
      envelopes_.push_back(std::move(e));
    }
    cv_.notify_all();
    w.WriteHeader(200);
  }

  std::atomic<Duration> delay_{Duration::zero()};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Envelope> envelopes_;
  http::testing::TestServer server_;
};

TEST(Client, SendsErrorEventsWithTheTraceOfTheirContext) {
  Ingest ingest;
  auto client = Client::New({.dsn = ingest.DSN(), .release = "1.2.3", .environment = "test"}).value();
  SpanProcessor processor(client);  // adds the trace to error events

  telemetry::SpanContext sc;
  sc.trace_id[15] = 1;
  sc.span_id[7] = 2;
  sc.trace_flags = 1;
  auto ctx = telemetry::ContextWithRemoteSpanContext(Context::Background(), sc);
  const std::string id = client->CaptureError(ctx, Errorf("connect: %w", Error::New("refused")));
  ASSERT_EQ(id.size(), 32u);
  ASSERT_TRUE(client->Flush(Context::Background()));

  auto envelopes = ingest.Envelopes();
  ASSERT_EQ(envelopes.size(), 1u);
  const auto& e = envelopes[0];
  EXPECT_EQ(e.path, "/api/42/envelope/");
  EXPECT_THAT(e.auth, HasSubstr("sentry_key=pubkey"));
  EXPECT_EQ(e.header["event_id"], id);
  ASSERT_EQ(e.items.size(), 1u);
  EXPECT_EQ(e.items[0].first["type"], "event");
  const auto& event = e.items[0].second;
  EXPECT_EQ(event["exception"]["values"][0]["value"], "connect: refused");
  EXPECT_EQ(event["release"], "1.2.3");
  EXPECT_EQ(event["environment"], "test");
  EXPECT_EQ(event["contexts"]["trace"]["trace_id"], sc.TraceIDHex());
  EXPECT_EQ(event["contexts"]["trace"]["span_id"], sc.SpanIDHex());
}

TEST(Client, WithoutADSNNothingIsSentAndABadDSNFailsInit) {
  unsetenv("SENTRY_DSN");
  auto client = Client::New({}).value();
  EXPECT_FALSE(client->Enabled());
  EXPECT_TRUE(client->CaptureError(Context::Background(), Error::New("x")).empty());
  EXPECT_TRUE(client->Flush(Context::Background()));
  EXPECT_FALSE(Init({.dsn = "https://nokey.test/1"}));
  EXPECT_EQ(CurrentClient(), nullptr);
}

TEST(Client, FlushIsBoundedAndTheQueueDropsWhenFull) {
  Ingest ingest;
  ingest.SetDelay(1s);
  auto client = Client::New({.dsn = ingest.DSN(), .queue_size = 2}).value();
  for (int i = 0; i < 5; ++i) client->CaptureError(Context::Background(), Error::New("e"));
  EXPECT_GE(client->Dropped(), 2u);
  auto [ctx, cancel] = WithTimeout(Context::Background(), 100ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client->Flush(ctx));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
  cancel();
}

class Tracing : public ::testing::Test {
 protected:
  std::shared_ptr<telemetry::Tracer> TracerFor(double rate) {
    client_ = Client::New({.dsn = ingest_.DSN(), .enable_tracing = true, .traces_sample_rate = rate}).value();
    provider_ = std::make_shared<telemetry::TracerProviderImpl>(
        telemetry::TracerProviderOptions{.processors = {std::make_shared<SpanProcessor>(client_)}});
    return provider_->GetTracer("t");
  }
  void Flush() { ASSERT_TRUE(client_->Flush(Context::Background())); }

  Ingest ingest_;
  std::shared_ptr<Client> client_;
  std::shared_ptr<telemetry::TracerProviderImpl> provider_;
};

TEST_F(Tracing, ARootSpanBecomesATransactionWithItsChildren) {
  auto tracer = TracerFor(1);
  auto [ctx, root] = tracer->Start(Context::Background(), "GET /ds",
                                   {.kind = telemetry::SpanKind::kServer,
                                    .attributes = {telemetry::String("http.request.method", "GET")}});
  auto [child_ctx, child] = tracer->Start(ctx, "ldap search");
  child->SetStatus(telemetry::StatusCode::kError, "down");
  child->End();
  root->End();
  Flush();

  auto envelopes = ingest_.Envelopes();
  ASSERT_EQ(envelopes.size(), 1u);
  const auto& [item, t] = envelopes[0].items.at(0);
  EXPECT_EQ(item["type"], "transaction");
  EXPECT_EQ(t["transaction"], "GET /ds");
  EXPECT_EQ(t["contexts"]["trace"]["op"], "http.server");
  EXPECT_EQ(t["contexts"]["trace"]["trace_id"], root->GetSpanContext().TraceIDHex());
  ASSERT_EQ(t["spans"].size(), 1u);
  EXPECT_EQ(t["spans"][0]["description"], "ldap search");
  EXPECT_EQ(t["spans"][0]["parent_span_id"], root->GetSpanContext().SpanIDHex());
  EXPECT_EQ(t["spans"][0]["status"], "internal_error");
  EXPECT_LE(t["start_timestamp"].get<double>(), t["timestamp"].get<double>());
}

TEST_F(Tracing, TextThatIsNotUtf8IsSentWithReplacementCharacters) {
  auto tracer = TracerFor(1);
  auto [ctx, root] = tracer->Start(Context::Background(), "GET /search\xff",
                                   {.kind = telemetry::SpanKind::kServer,
                                    .attributes = {telemetry::String("user_agent.original", "curl\xc3(")}});
  root->End();
  client_->CaptureError(ctx, Error::New("no such user \xe2\x82"));
  Flush();

  auto envelopes = ingest_.Envelopes();
  ASSERT_EQ(envelopes.size(), 2u);
  const auto& t = envelopes[0].items.at(0).second;
  EXPECT_EQ(t["transaction"], "GET /search\xef\xbf\xbd");
  EXPECT_EQ(t["contexts"]["trace"]["data"]["user_agent.original"], "curl\xef\xbf\xbd(");
  EXPECT_EQ(envelopes[1].items.at(0).second["message"]["formatted"], "no such user \xef\xbf\xbd");
}

TEST_F(Tracing, TheSampleRateDecidesUnlessTheIncomingHeaderDid) {
  auto tracer = TracerFor(0);
  tracer->Start(Context::Background(), "dropped").second->End();

  auto propagator = NewPropagator();
  const std::string trace = "0af7651916cd43dd8448eb211c80319c";
  for (const char* flag : {"-1", "-0", ""}) {
    telemetry::MapCarrier carrier{{"sentry-trace", trace + "-b7ad6b7169203331" + flag}};
    auto incoming = propagator->Extract(Context::Background(), carrier);
    tracer->Start(incoming, std::string("incoming") + flag, {.kind = telemetry::SpanKind::kServer}).second->End();
  }
  Flush();
  auto envelopes = ingest_.Envelopes();
  ASSERT_EQ(envelopes.size(), 1u);
  const auto& t = envelopes[0].items.at(0).second;
  EXPECT_EQ(t["transaction"], "incoming-1");
  EXPECT_EQ(t["contexts"]["trace"]["trace_id"], trace);
  EXPECT_EQ(t["contexts"]["trace"]["parent_span_id"], "b7ad6b7169203331");

  // And the header goes out with the span of the context.
  auto [ctx, span] = tracer->Start(Context::Background(), "out");
  telemetry::MapCarrier out;
  propagator->Inject(ctx, out);
  EXPECT_EQ(out.Get("sentry-trace"), span->GetSpanContext().TraceIDHex() + "-" + span->GetSpanContext().SpanIDHex() + "-1");
  span->End();
}

TEST_F(Tracing, TheClientsOwnSpansMakeATransaction) {
  TracerFor(1);
  SetCurrentClient(client_);
  auto root = StartSpan(Context::Background(), "job", {WithDescription("nightly")});
  auto child = StartSpan(ContextWithSpan(Context::Background(), root), "step");
  EXPECT_EQ(child->Trace().trace_id, root->Trace().trace_id);
  EXPECT_EQ(child->Trace().parent_span_id, root->Trace().span_id);
  child->Finish();
  root->Finish();
  root->Finish();
  Flush();
  SetCurrentClient(nullptr);
  auto envelopes = ingest_.Envelopes();
  ASSERT_EQ(envelopes.size(), 1u);
  const auto& t = envelopes[0].items.at(0).second;
  EXPECT_EQ(t["transaction"], "nightly");
  ASSERT_EQ(t["spans"].size(), 1u);
  EXPECT_EQ(t["spans"][0]["op"], "step");

  // Without a client nothing is recorded.
  auto lone = StartSpan(Context::Background(), "x");
  EXPECT_FALSE(lone->Sampled());
  lone->Finish();
}

}  // namespace
}  // namespace platform::sentry
