/*
 * Runs the exporters against an in-process Receiver and checks what arrives, how failures are
 * retried and how long an export may take. Most tests build settings with Plain, export the span
 * from MakeSpan and then look at the receiver's recorded requests, with ExpectSpan as the shared
 * check of a decoded span. Scripted failures are queued on the receiver before the export, and the
 * number of recorded requests shows how many attempts were made. The encoder and RetryDelay are
 * also tested directly, without a receiver.
 */
#include "platform/telemetry/otlp/exporter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/http/tests/test_certs.h"
#include "platform/telemetry/otlp/encode.h"
#include "receiver.h"

namespace platform::telemetry::otlp {
namespace {

using namespace std::chrono_literals;
using otlptest::Receiver;

// Builds the span whose values ExpectSpan and the JSON test repeat literally, so a change here
// must be made there too. It fills the identifiers, parent, times, attributes, an event, status,
// resource and scope.
std::shared_ptr<const SpanData> MakeSpan() {
  auto resource = std::make_shared<const Resource>(AttributeSet{String("service.name", "quorvane")},
                                                   "https://opentelemetry.io/schemas/1.24.0");
  SpanData s;
  s.name = "GET /ds";
  // Counting bytes make a swapped or shortened identifier visible: the trace identifier runs from
  // 01 to 10 in hexadecimal, the span's from a0 to a7 and the parent's from 10 to 17.
  for (int i = 0; i < 16; ++i) s.span_context.trace_id[i] = static_cast<std::uint8_t>(i + 1);
  for (int i = 0; i < 8; ++i) s.span_context.span_id[i] = static_cast<std::uint8_t>(0xa0 + i);
  s.span_context.trace_flags = kTraceFlagsSampled;
  s.parent.trace_id = s.span_context.trace_id;
  for (int i = 0; i < 8; ++i) s.parent.span_id[i] = static_cast<std::uint8_t>(0x10 + i);
  // A remote parent adds a bit to the exported flags, which ExpectSpan checks.
  s.parent.remote = true;
  s.kind = SpanKind::kServer;
  // Uses digits down to the nanosecond, so a conversion through microseconds or a double would
  // change the value.
  s.start_time = Time(std::chrono::nanoseconds(1700000000123456789));
  s.end_time = s.start_time + 1500us;
  // One attribute for each of five value types. Their order matters, as ExpectSpan reads them by
  // index.
  s.attributes = AttributeSet{String("http.request.method", "GET"), Int64("http.response.status_code", 500),
                              Bool("ok", false), Float64("ratio", 0.25), StringSlice("tags", {"a", "b"})};
  s.events.push_back(Event{.name = "exception", .time = s.start_time + 1ms,
                           .attributes = AttributeSet{String("exception.message", "boom")}});
  s.status = Status{StatusCode::kError, "HTTP code is 500"};
  s.resource = resource;
  s.scope = std::make_shared<const InstrumentationScope>(
      InstrumentationScope{.name = "dirlink.services.tolvik", .version = "0.15.1"});
  return std::make_shared<const SpanData>(std::move(s));
}

// Settings for a plaintext receiver with waits of 20 ms at most, so that tests with retries stay
// quick. The 5 s timeout and the 2 s retry limit leave room for the tests that expect success.
ExporterSettings Plain(const std::string& endpoint) {
  return ExporterSettings{.endpoint = endpoint, .insecure = true, .timeout = 5s,
                          .retry = {.initial_interval = 10ms, .max_interval = 20ms, .max_elapsed_time = 2s}};
}

// Checks a decoded request against MakeSpan, whichever transport carried it. The sizes use ASSERT
// because the lines after them index into those lists, and a failed ASSERT leaves this function
// only, not the calling test.
void ExpectSpan(const otlptest::pbtrace::ExportTraceServiceRequest& req) {
  ASSERT_EQ(req.resource_spans_size(), 1);
  const auto& rs = req.resource_spans(0);
  EXPECT_EQ(rs.schema_url(), "https://opentelemetry.io/schemas/1.24.0");
  ASSERT_EQ(rs.resource().attributes_size(), 1);
  EXPECT_EQ(rs.resource().attributes(0).value().string_value(), "quorvane");
  ASSERT_EQ(rs.scope_spans_size(), 1);
  EXPECT_EQ(rs.scope_spans(0).scope().name(), "dirlink.services.tolvik");
  EXPECT_EQ(rs.scope_spans(0).scope().version(), "0.15.1");
  ASSERT_EQ(rs.scope_spans(0).spans_size(), 1);
  const auto& span = rs.scope_spans(0).spans(0);
  EXPECT_EQ(span.name(), "GET /ds");
  // Identifiers travel as raw bytes in protobuf, 16 of them here, not as hexadecimal text.
  EXPECT_EQ(span.trace_id(), std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 16));
  EXPECT_EQ(span.span_id().size(), 8u);
  EXPECT_EQ(static_cast<unsigned char>(span.parent_span_id()[0]), 0x10);
  EXPECT_EQ(span.kind(), opentelemetry::proto::trace::v1::Span::SPAN_KIND_SERVER);
  EXPECT_EQ(span.start_time_unix_nano(), 1700000000123456789u);
  // The span lasts 1500 µs, which is 1,500,000 ns.
  EXPECT_EQ(span.end_time_unix_nano() - span.start_time_unix_nano(), 1500000u);
  // 0x301 is 0x001 for sampled, 0x100 for "remoteness is known" and 0x200 for "is remote".
  EXPECT_EQ(span.flags(), 0x301u);  // sampled, parent known to be remote
  ASSERT_EQ(span.attributes_size(), 5);
  EXPECT_EQ(span.attributes(0).key(), "http.request.method");
  EXPECT_EQ(span.attributes(1).value().int_value(), 500);
  // Index 4 is the string list; its second element shows that the list's order is kept.
  EXPECT_EQ(span.attributes(4).value().array_value().values(1).string_value(), "b");
  ASSERT_EQ(span.events_size(), 1);
  EXPECT_EQ(span.events(0).attributes(0).value().string_value(), "boom");
  EXPECT_EQ(span.status().code(), opentelemetry::proto::trace::v1::Status::STATUS_CODE_ERROR);
  EXPECT_EQ(span.status().message(), "HTTP code is 500");
}

// Covers the defaults: no url_path, no gzip and no JSON, so path and content type come from the
// exporter itself.
TEST(OTLPHTTPExporter, SendsProtobufSpansToTheTracesPath) {
  Receiver receiver;
  auto exporter = NewHTTPSpanExporter(Plain(receiver.HTTPEndpoint())).value();
  ASSERT_TRUE(exporter->ExportSpans(Context::Background(), {MakeSpan()}));
  auto requests = receiver.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/traces");
  EXPECT_EQ(requests[0].content_type, "application/x-protobuf");
  EXPECT_FALSE(requests[0].gzip);
  ExpectSpan(Receiver::Traces(requests[0]));
}

// Sets the optional HTTP features together, so it also shows that they do not disturb each other:
// the body is JSON inside gzip, posted to a custom path with an extra header.
TEST(OTLPHTTPExporter, GzipHeadersPathAndJSON) {
  Receiver receiver;
  auto settings = Plain(receiver.HTTPEndpoint());
  settings.gzip = true;
  settings.json = true;
  settings.url_path = "/custom/traces";
  settings.headers = {{"Authorization", "Bearer s3cret"}};
  auto exporter = NewHTTPSpanExporter(settings).value();
  ASSERT_TRUE(exporter->ExportSpans(Context::Background(), {MakeSpan()}));
  auto requests = receiver.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/custom/traces");
  EXPECT_TRUE(requests[0].gzip);
  // The receiver's header map is looked up by lower-case name, although the setting was written
  // with a capital.
  EXPECT_EQ(requests[0].headers["authorization"], "Bearer s3cret");
  ASSERT_TRUE(requests[0].json);
  auto j = nlohmann::json::parse(requests[0].body);
  const auto& span = j["resourceSpans"][0]["scopeSpans"][0]["spans"][0];
  // In JSON the identifiers are hexadecimal: 16 bytes give 32 digits and 8 bytes give 16.
  EXPECT_EQ(span["traceId"], "0102030405060708090a0b0c0d0e0f10");
  EXPECT_EQ(span["spanId"], "a0a1a2a3a4a5a6a7");
  EXPECT_EQ(span["parentSpanId"], "1011121314151617");
  // Enums go out as numbers: 2 is the server kind, and 2 is also the error code in the status
  // below.
  EXPECT_EQ(span["kind"], 2);
  EXPECT_EQ(span["status"]["code"], 2);
  // 64-bit integers are strings in protobuf's JSON mapping. This value is above 2^53, so a reader
  // that keeps numbers as doubles would round it.
  EXPECT_EQ(span["startTimeUnixNano"], "1700000000123456789");
}

// Protobuf string fields must hold valid UTF-8, so the encoder has to repair text from outside.
// Each broken byte here becomes one U+FFFD, and the valid characters around it stay.
TEST(OTLPEncoding, TextThatIsNotUtf8GetsReplacementCharacters) {
  const std::string kFFFD = "\xef\xbf\xbd";
  SpanData s = *MakeSpan();
  // Three kinds of damage are covered: ff, which never occurs in UTF-8; c3 followed by '(' instead
  // of a continuation byte; and, in the status, e2 cut off at the end of the text.
  s.name = "GET /search\xff";
  s.attributes = AttributeSet{String("user_agent.original", "curl\xc3(")};
  s.status.description = "no such user \xe2";
  auto record = std::make_shared<LogRecord>();
  // The literal is split because a hexadecimal escape takes in all the hex digits that follow, and
  // the 'b' of "bob" is one.
  record->body.value = std::string("login of \xff") + "bob";
  record->attributes = {{"user", {std::string("\xc3(")}}};
  record->resource = s.resource;

  const auto spans =
      nlohmann::json::parse(EncodeTraces({std::make_shared<const SpanData>(s)},
                                         Encoding::kJSON))["resourceSpans"][0]["scopeSpans"][0]["spans"][0];
  EXPECT_EQ(spans["name"], "GET /search" + kFFFD);
  // Only the c3 is replaced; the '(' after it is a valid character and must survive.
  EXPECT_EQ(spans["attributes"][0]["value"]["stringValue"], "curl" + kFFFD + "(");
  EXPECT_EQ(spans["status"]["message"], "no such user " + kFFFD);
  const auto logs = nlohmann::json::parse(
      EncodeLogs({record}, Encoding::kJSON))["resourceLogs"][0]["scopeLogs"][0]["logRecords"][0];
  EXPECT_EQ(logs["body"]["stringValue"], "login of " + kFFFD + "bob");
  EXPECT_EQ(logs["attributes"][0]["value"]["stringValue"], kFFFD + "(");
  // The binary encoding carries the same valid text.
  EXPECT_NE(EncodeLogs({record}, Encoding::kProtobuf).find("login of " + kFFFD + "bob"), std::string::npos);
}

TEST(OTLPHTTPExporter, RetriesWhatTheCollectorMayTakeLaterAndNothingElse) {
  Receiver receiver;
  auto exporter = NewHTTPSpanExporter(Plain(receiver.HTTPEndpoint())).value();

  // Two retryable answers followed by a success make three requests for one export.
  receiver.FailNext({503, 429});
  EXPECT_TRUE(exporter->ExportSpans(Context::Background(), {MakeSpan()}));
  EXPECT_EQ(receiver.Requests().size(), 3u);

  receiver.Clear();
  // A 400 is final: one request is made, and the error message must carry the status.
  receiver.FailNext({400});
  auto failed = exporter->ExportSpans(Context::Background(), {MakeSpan()});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().Message().find("400"), std::string::npos);
  EXPECT_EQ(receiver.Requests().size(), 1u);

  // Switched off, a retryable answer is final too.
  receiver.Clear();
  auto settings = Plain(receiver.HTTPEndpoint());
  settings.retry.enabled = false;
  // The same 503 that was retried above now ends the export after its first request.
  receiver.FailNext({503});
  EXPECT_FALSE(NewHTTPSpanExporter(settings).value()->ExportSpans(Context::Background(), {MakeSpan()}));
  EXPECT_EQ(receiver.Requests().size(), 1u);
}

// The back-off from Plain is 20 ms at most, so a full second can only come from the Retry-After
// header. That second still fits in the 2 s retry limit; a longer request would end the export
// instead.
TEST(OTLPHTTPExporter, WaitsAsLongAsTheCollectorAsks) {
  Receiver receiver;
  receiver.SetRetryAfter("1");
  receiver.FailNext({503});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(NewHTTPSpanExporter(Plain(receiver.HTTPEndpoint())).value()->ExportSpans(Context::Background(), {MakeSpan()}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(receiver.Requests().size(), 2u);
}

// The elapsed limit of one minute is far away and the receiver has 1000 failures queued, so the
// 300 ms timeout is what ends the export.
TEST(OTLPHTTPExporter, TheTimeoutBoundsAnExportWithItsRetries) {
  Receiver receiver;
  auto settings = Plain(receiver.HTTPEndpoint());
  settings.timeout = 300ms;
  // Each wait is between 40 and 50 ms after jitter, which leaves time for several attempts within
  // 300 ms.
  settings.retry = {.initial_interval = 50ms, .max_interval = 50ms, .max_elapsed_time = 1min};
  receiver.FailNext(std::vector<int>(1000, 503));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(NewHTTPSpanExporter(settings).value()->ExportSpans(Context::Background(), {MakeSpan()}));
  // The bound is ten times the timeout to allow for slow machines, yet far below the minute that
  // the retry policy would permit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_GE(receiver.Requests().size(), 2u);
}

// Tries each transport first without and then with the test authority, so the success is shown to
// depend on root_cas and not on skipped verification.
TEST(OTLPExporter, SpeaksTLSToACollectorItTrusts) {
  auto ca = http::testing::MakeCA("test CA");
  auto leaf = http::testing::MakeLeaf(ca, "collector", {"127.0.0.1", "localhost"});
  Receiver receiver(leaf.cert_pem, leaf.key_pem);
  auto settings = Plain(receiver.HTTPEndpoint());
  settings.insecure = false;
  // With retries on, a failed handshake would be tried again until a limit is reached, as it
  // counts as retryable.
  settings.retry.enabled = false;
  EXPECT_FALSE(NewHTTPSpanExporter(settings).value()->ExportSpans(Context::Background(), {MakeSpan()}));
  settings.root_cas = {ca.cert_pem};
  ASSERT_TRUE(NewHTTPSpanExporter(settings).value()->ExportSpans(Context::Background(), {MakeSpan()}));
  // Takes the latest request, the one the export just above delivered.
  ExpectSpan(Receiver::Traces(receiver.Requests().back()));

  auto grpc = Plain(receiver.GRPCEndpoint());
  grpc.insecure = false;
  grpc.retry.enabled = false;
  // Bounds the calls that are meant to fail, so the test does not hang on a handshake that never
  // succeeds.
  grpc.timeout = 2s;
  EXPECT_FALSE(NewGRPCSpanExporter(grpc).value()->ExportSpans(Context::Background(), {MakeSpan()}));
  grpc.root_cas = {ca.cert_pem};
  ASSERT_TRUE(NewGRPCSpanExporter(grpc).value()->ExportSpans(Context::Background(), {MakeSpan()}));
  ExpectSpan(Receiver::Traces(receiver.Requests().back()));
  // A plaintext client does not get through to a TLS collector.
  grpc.insecure = true;
  EXPECT_FALSE(NewGRPCSpanExporter(grpc).value()->ExportSpans(Context::Background(), {MakeSpan()}));
}

// Sends one export of each signal to the same receiver, so the recorded requests can be told apart
// by index: spans, metrics, logs.
TEST(OTLPGRPCExporter, SendsSpansMetricsAndLogsWithMetadataAndGzip) {
  Receiver receiver;
  auto settings = Plain(receiver.GRPCEndpoint());
  settings.gzip = true;
  settings.headers = {{"Authorization", "Bearer s3cret"}};

  ASSERT_TRUE(NewGRPCSpanExporter(settings).value()->ExportSpans(Context::Background(), {MakeSpan()}));

  ResourceMetrics metrics{.resource = Resource(AttributeSet{String("service.name", "quorvane")})};
  // The histogram is consistent in itself: two bounds make three buckets, and one value in each
  // gives a count of 3. Values of 0.05, 0.55 and 2 would fit its minimum, maximum and sum of 2.6.
  metrics.scope_metrics.push_back(ScopeMetrics{
      .scope = {.name = "m"},
      .metrics = {Metrics{.name = "requests", .unit = "1",
                          .data = Sum<std::int64_t>{.data_points = {DataPoint<std::int64_t>{.value = 7}},
                                                    .is_monotonic = true}},
                  Metrics{.name = "latency", .unit = "s",
                          .data = HistogramData<double>{.data_points = {HistogramDataPoint<double>{
                                                            .count = 3, .bounds = {0.1, 1}, .bucket_counts = {1, 1, 1},
                                                            .min = 0.05, .max = 2, .sum = 2.6}}}}}});
  ASSERT_TRUE(NewGRPCMetricExporter(settings).value()->Export(Context::Background(), metrics));

  LogRecord record{.severity_number = 1, .severity_text = "DEBUG-4", .body = {std::string("hello")}};
  record.attributes.push_back({"user", {std::string("alice")}});
  // Borrows the span's context, so the log record should arrive with its trace identifier and
  // sampled flag.
  record.span_context = MakeSpan()->span_context;
  ASSERT_TRUE(NewGRPCLogExporter(settings).value()->Export(
      Context::Background(), {std::make_shared<const LogRecord>(record)}));

  auto requests = receiver.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    // The sender lower-cases metadata names; at() throws if the header is absent, which fails the
    // test.
    EXPECT_EQ(r.headers.at("authorization"), "Bearer s3cret");
  }
  EXPECT_EQ(requests[0].path, "/opentelemetry.proto.collector.trace.v1.TraceService/Export");
  ExpectSpan(Receiver::Traces(requests[0]));

  const auto m = Receiver::Metrics(requests[1]);
  const auto& sum = m.resource_metrics(0).scope_metrics(0).metrics(0);
  EXPECT_EQ(sum.name(), "requests");
  EXPECT_EQ(sum.sum().data_points(0).as_int(), 7);
  EXPECT_TRUE(sum.sum().is_monotonic());
  // The sum above does not set a temporality, so this checks what the default is exported as.
  EXPECT_EQ(sum.sum().aggregation_temporality(), opentelemetry::proto::metrics::v1::AGGREGATION_TEMPORALITY_CUMULATIVE);
  const auto& hist = m.resource_metrics(0).scope_metrics(0).metrics(1).histogram().data_points(0);
  EXPECT_EQ(hist.count(), 3u);
  // The bounds number one fewer than the buckets, because the last bucket has no upper bound.
  EXPECT_EQ(hist.explicit_bounds_size(), 2);
  EXPECT_EQ(hist.bucket_counts_size(), 3);
  EXPECT_DOUBLE_EQ(hist.max(), 2);

  const auto l = Receiver::Logs(requests[2]);
  const auto& log = l.resource_logs(0).scope_logs(0).log_records(0);
  EXPECT_EQ(log.severity_number(), 1);
  EXPECT_EQ(log.severity_text(), "DEBUG-4");
  EXPECT_EQ(log.body().string_value(), "hello");
  EXPECT_EQ(log.attributes(0).value().string_value(), "alice");
  EXPECT_EQ(log.trace_id().size(), 16u);
  // The value 1 is the sampled bit alone; a log record has no parent to add the remote bits seen
  // on the span.
  EXPECT_EQ(log.flags(), 1u);
}

// The receiver is set to take uncompressed messages only. The plain export passing and the gzip
// one failing shows that the setting really changes what is sent.
TEST(OTLPGRPCExporter, CompressesOnlyWhenAsked) {
  Receiver receiver({}, {}, /*grpc_identity_only=*/true);
  auto settings = Plain(receiver.GRPCEndpoint());
  // Keeps the refused export to a single attempt, whatever status code the refusal brings.
  settings.retry.enabled = false;
  EXPECT_TRUE(NewGRPCSpanExporter(settings).value()->ExportSpans(Context::Background(), {MakeSpan()}));
  settings.gzip = true;
  EXPECT_FALSE(NewGRPCSpanExporter(settings).value()->ExportSpans(Context::Background(), {MakeSpan()}));
}

TEST(OTLPGRPCExporter, RetriesUnavailableButNotInvalidArgument) {
  Receiver receiver;
  auto exporter = NewGRPCSpanExporter(Plain(receiver.GRPCEndpoint())).value();
  // Both codes are in RetryableCode's list, so the third attempt delivers the span and three
  // requests are recorded.
  receiver.FailNextGRPC({grpc::StatusCode::UNAVAILABLE, grpc::StatusCode::RESOURCE_EXHAUSTED});
  EXPECT_TRUE(exporter->ExportSpans(Context::Background(), {MakeSpan()}));
  EXPECT_EQ(receiver.Requests().size(), 3u);
  receiver.Clear();
  // INVALID_ARGUMENT falls to the default case there, so the export ends after one request.
  receiver.FailNextGRPC({grpc::StatusCode::INVALID_ARGUMENT});
  EXPECT_FALSE(exporter->ExportSpans(Context::Background(), {MakeSpan()}));
  EXPECT_EQ(receiver.Requests().size(), 1u);
}

TEST(OTLPExporter, BuildingContactsNobodyAndAnUnreachableCollectorFailsTheExportOnly) {
  // A port nothing listens on: the builders succeed, the export fails within its time limit.
  auto settings = Plain("127.0.0.1:1");
  // A refused connection is retryable, so the export goes on trying until a limit ends it; a short
  // one keeps the test quick.
  settings.timeout = 300ms;
  auto http_exporter = NewHTTPSpanExporter(settings);
  auto grpc_exporter = NewGRPCSpanExporter(settings);
  // Asserted before the results are dereferenced below.
  ASSERT_TRUE(http_exporter && grpc_exporter);
  EXPECT_FALSE((*http_exporter)->ExportSpans(Context::Background(), {MakeSpan()}));
  EXPECT_FALSE((*grpc_exporter)->ExportSpans(Context::Background(), {MakeSpan()}));
}

TEST(OTLPExporter, RetryDelayDoublesUpToTheLongestWait) {
  const RetrySettings retry{.initial_interval = 100ms, .max_interval = 500ms};
  // Pairs each attempt with its wait before jitter. Attempt 3 would be 800 ms and is capped at
  // 500, and attempt 9 shows that the cap holds further on.
  for (auto [attempt, full] : std::vector<std::pair<int, Duration>>{{0, 100ms}, {1, 200ms}, {2, 400ms}, {3, 500ms}, {9, 500ms}}) {
    const Duration d = RetryDelay(retry, attempt);
    EXPECT_LE(d, full) << attempt;
    // Jitter takes off a fifth at most: for attempt 2 the result lies between 320 and 400 ms.
    EXPECT_GE(d, full * 4 / 5) << attempt;
  }
}

}  // namespace
}  // namespace platform::telemetry::otlp
