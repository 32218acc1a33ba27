// The OTLP JSON encoding against the OpenTelemetry JavaScript transformer (tests/npm/otlp_tool.mjs), which
// makes reference bodies for the same spans, log records and metrics; the two are compared field by field.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/telemetry/otlp/encode.h"
#include "peer.h"
#include "test_paths.h"

namespace {

using namespace std::chrono_literals;
namespace telemetry = platform::telemetry;
using nlohmann::json;
using nlohmann::ordered_json;

// Nanoseconds travel as text because a JavaScript number is exact only up to 2^53, about 9.0e15,
// while these times are near 1.7e18.
std::string Nanos(platform::Time t) {
  return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// Builds the plain object the reference tool takes as attributes. ordered_json keeps the insertion
// order, which matters because encoded attributes are lists and ExpectSame compares lists position
// by position.
ordered_json Attributes(const telemetry::AttributeSet& attrs) {
  ordered_json out = ordered_json::object();
  for (const auto& kv : attrs.Items()) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          // An attribute without a value is left out altogether, while AnyJSON turns such a value
          // into null. The if constexpr also keeps the assignment from being compiled for
          // monostate.
          if constexpr (!std::is_same_v<T, std::monostate>) out[kv.key] = v;
        },
        kv.value);
  }
  return out;
}

// Turns a log value into plain JSON by calling itself for each list item and map entry, so nesting
// of any depth keeps its shape. Scalars fall through to the last branch and keep their type.
ordered_json AnyJSON(const telemetry::AnyValue& v) {
  return std::visit(
      [](const auto& x) -> ordered_json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, telemetry::AnyValue::List>) {
          ordered_json a = ordered_json::array();
          for (const auto& item : x) a.push_back(AnyJSON(item));
          return a;
        } else if constexpr (std::is_same_v<T, telemetry::AnyValue::Map>) {
          ordered_json o = ordered_json::object();
          for (const auto& kv : x) o[kv.key] = AnyJSON(kv.value);
          return o;
        } else {
          return x;
        }
      },
      v.value);
}

// Unset fields go out as empty strings. That does no harm, since Normalize removes empty strings
// from both sides.
ordered_json ScopeJSON(const telemetry::InstrumentationScope& s) {
  return {{"name", s.name}, {"version", s.version}, {"schemaUrl", s.schema_url}};
}

// Default values are left out of protobuf's JSON and written by the transformer; numbers of 64 bits are texts
// on one side and numbers on the other.
json Normalize(const json& j) {
  // Integers become text, so 12 and "12" compare equal. Doubles stay numbers, so a whole double
  // written as 5 by one side and 5.0 by the other would not match; the doubles in these tests all
  // have a fraction.
  if (j.is_number_integer() || j.is_number_unsigned()) return j.dump();
  if (j.is_array()) {
    json out = json::array();
    // Items are normalised but never dropped, because losing one would shift the rest. Bucket
    // counts 1, 2, 0, 1 become "1", "2", "0", "1" with the zero still in place.
    for (const auto& item : j) out.push_back(Normalize(item));
    return out;
  }
  if (!j.is_object()) return j;
  json out = json::object();
  for (const auto& [key, value] : j.items()) {
    // The child is normalised before it is judged, so emptiness travels upwards:
    // {"status":{"code":0}} first loses code, then the empty status goes too.
    json n = Normalize(value);
    // After this a missing field and one holding its default look the same, so the comparison
    // cannot tell them apart. An object in a list that loses its only field, such as
    // {"boolValue":false}, stays there as {}.
    if (n.is_null() || n == "" || n == "0" || n == false || (n.is_structured() && n.empty())) continue;
    out[key] = std::move(n);
  }
  return out;
}

// The reference transformer predates the span flags that say whether the parent is remote.
void DropSpanFlags(json& traces) {
  // Edits the parsed document in place. Erasing a key that is absent does nothing, so spans
  // without flags need no check.
  for (auto& rs : traces["resourceSpans"]) {
    for (auto& ss : rs["scopeSpans"]) {
      for (auto& span : ss["spans"]) {
        span.erase("flags");
        // Asked first because operator[] on a missing key would add a null links member to the
        // span.
        if (span.contains("links")) {
          for (auto& link : span["links"]) link.erase("flags");
        }
      }
    }
  }
}

// Hands the request to the Node script as its input and parses what it prints. The result has one
// member per signal, and each caller picks traces, logs or metrics.
json Reference(const ordered_json& request) {
  const auto run = platform::http::testing::RunProgram(
      {"node", "--no-warnings", test_paths::Source("tests/npm/otlp_tool.mjs")}, request.dump(), 30000);
  // This does not stop the function: after a failed run the parse below still happens, and it
  // throws if the output is not JSON.
  EXPECT_EQ(run.status, 0) << run.out;
  return json::parse(run.out);
}

// Both sides go through Normalize, so neither writer's habits count as a difference. The diff is a
// JSON patch that leads from the reference to our output, and it is worked out only when the
// comparison fails.
void ExpectSame(const json& ours, const json& reference) {
  const json a = Normalize(ours), b = Normalize(reference);
  EXPECT_EQ(a, b) << "differences (reference to ours): " << json::diff(b, a).dump(1);
}

TEST(OTLPJSON, SpansMatchTheReferenceTransformer) {
  auto resource = std::make_shared<const telemetry::Resource>(telemetry::AttributeSet{
      telemetry::String("service.name", "quorvane"), telemetry::StringSlice("host.ip", {"10.0.0.1", "10.0.0.2"})});
  // The second resource is there to test grouping. Spans 1 and 2 have equal scopes but different
  // resources, while spans 0 and 1 share a resource and differ in scope, so no two spans belong in
  // the same group.
  auto other = std::make_shared<const telemetry::Resource>(telemetry::AttributeSet{telemetry::String("service.name", "keshlin")});
  const platform::Time t0 = platform::Time(std::chrono::nanoseconds(1700000000123456789));
  telemetry::SpanBatch batch;
  for (int i = 0; i < 3; ++i) {
    telemetry::SpanData s;
    s.name = "span " + std::to_string(i);
    // The bytes run 0x11, 0x22 up to 0xff at index 14, and the modulo starts again at 0x11 for
    // index 15, where 16 * 0x11 = 0x110 would not fit a byte. Nearly every byte differs, so a
    // wrong order would show.
    for (int b = 0; b < 16; ++b) s.span_context.trace_id[b] = static_cast<std::uint8_t>(0x11 * (b % 15 + 1));
    s.span_context.span_id[0] = static_cast<std::uint8_t>(i + 1);
    s.span_context.trace_flags = 1;
    // Spans 1 and 2 are children of span 0, whose id starts with byte 1. Span 0 keeps an empty
    // parent and stands for the root case.
    if (i > 0) {
      s.parent.trace_id = s.span_context.trace_id;
      s.parent.span_id[0] = 1;
    }
    // The loop index doubles as the kind, so values 0 to 2 are covered, and the request sends the
    // same number back.
    s.kind = static_cast<telemetry::SpanKind>(i);
    s.start_time = t0 + std::chrono::milliseconds(i);
    // The length is not a whole number of microseconds, so an end time rounded to a coarser unit
    // would not match.
    s.end_time = s.start_time + 1234567ns;
    // One attribute for each shape in use: text, integer, truth value, double, and lists of
    // integers and truth values. The texts list sits in the resource.
    s.attributes = telemetry::AttributeSet{
        telemetry::String("http.route", "/ds/{id}"), telemetry::Int64("http.response.status_code", 200 + i),
        telemetry::Bool("cached", true), telemetry::Float64("ratio", 0.75),
        telemetry::Int64Slice("ports", {389, 636}), telemetry::BoolSlice("flags", {true, false})};
    // Only the middle span has an event, a link and an error, so spans with and without these
    // parts are compared in the same run.
    if (i == 1) {
      s.events.push_back(telemetry::Event{.name = "exception", .time = s.start_time + 5us,
                                          .attributes = telemetry::AttributeSet{telemetry::String("exception.message", "boom")}});
      s.status = telemetry::Status{telemetry::StatusCode::kError, "HTTP code is 500"};
      telemetry::SpanLink link;
      link.span_context.trace_id[0] = 0xab;
      link.span_context.span_id[0] = 0xcd;
      link.attributes = telemetry::AttributeSet{telemetry::String("why", "retry")};
      s.links.push_back(link);
    }
    // Together with the error on span 1 and the untouched status of span 0 this covers all three
    // status codes.
    if (i == 2) s.status = telemetry::Status{telemetry::StatusCode::kOk, ""};
    s.resource = i == 2 ? other : resource;
    s.scope = std::make_shared<const telemetry::InstrumentationScope>(
        telemetry::InstrumentationScope{.name = i == 0 ? "first" : "dirlink.services.tolvik", .version = "0.15.1"});
    batch.push_back(std::make_shared<const telemetry::SpanData>(std::move(s)));
  }

  ordered_json request{{"spans", ordered_json::array()}};
  // The request is read back from the batch itself, so both encoders work from the same values and
  // a change to the data above needs no second edit here.
  for (const auto& s : batch) {
    // The status code is mapped by name to 2 for an error, 1 for ok and 0 otherwise, so the
    // request does not depend on how StatusCode numbers its members.
    ordered_json span{{"name", s->name},
                      {"traceId", s->span_context.TraceIDHex()},
                      {"spanId", s->span_context.SpanIDHex()},
                      {"traceFlags", s->span_context.trace_flags},
                      {"kind", static_cast<int>(s->kind)},
                      {"startNanos", Nanos(s->start_time)},
                      {"endNanos", Nanos(s->end_time)},
                      {"attributes", Attributes(s->attributes)},
                      {"status", {{"code", s->status.code == telemetry::StatusCode::kError ? 2
                                            : s->status.code == telemetry::StatusCode::kOk ? 1 : 0},
                                  {"message", s->status.description}}},
                      {"resource", Attributes(s->resource->Attributes())},
                      {"scope", ScopeJSON(*s->scope)}};
    // The root span gets no parentSpanId key at all, rather than an id made of zeros.
    if (s->parent.HasSpanID()) span["parentSpanId"] = s->parent.SpanIDHex();
    for (const auto& e : s->events) {
      // The first push_back turns the null that operator[] creates into an array, so a span
      // without events gets no events key. Links below work the same way.
      span["events"].push_back({{"name", e.name}, {"timeNanos", Nanos(e.time)}, {"attributes", Attributes(e.attributes)}});
    }
    for (const auto& l : s->links) {
      span["links"].push_back({{"traceId", l.span_context.TraceIDHex()}, {"spanId", l.span_context.SpanIDHex()},
                               {"attributes", Attributes(l.attributes)}});
    }
    request["spans"].push_back(std::move(span));
  }

  json ours = json::parse(telemetry::otlp::EncodeTraces(batch, telemetry::otlp::Encoding::kJSON));
  // Only our side is stripped, and it has to happen before the comparison, or each flags value
  // that is not zero would be reported as a difference.
  DropSpanFlags(ours);
  ExpectSame(ours, Reference(request)["traces"]);
}

TEST(OTLPJSON, LogRecordsMatchTheReferenceTransformer) {
  auto resource = std::make_shared<const telemetry::Resource>(telemetry::AttributeSet{telemetry::String("service.name", "tambrel")});
  telemetry::LogBatch batch;
  // Number and text are set separately on each record, so both have to be carried over as they
  // are.
  const std::vector<std::pair<int, std::string>> severities = {{1, "DEBUG-4"}, {9, "INFO"}, {21, "ERROR+4"}};
  for (std::size_t i = 0; i < severities.size(); ++i) {
    telemetry::LogRecord r;
    // The three times are 1 ns apart. Doubles of this size are 256 apart, so a path through
    // floating point would turn all three into 1700000000000000000.
    r.timestamp = platform::Time(std::chrono::nanoseconds(1700000000000000001 + static_cast<long>(i)));
    // Differs from timestamp so that mixing up the two fields would be noticed.
    r.observed_timestamp = r.timestamp + 10us;
    r.severity_number = severities[i].first;
    r.severity_text = severities[i].second;
    r.body = {std::string("login checked")};
    r.attributes.push_back({"user", {std::string("alice")}});
    r.attributes.push_back({"attempt", {std::int64_t{2}}});
    r.attributes.push_back({"req", {telemetry::AnyValue::Map{{"path", {std::string("/login")}},
                                                              {"peer", {telemetry::AnyValue::Map{{"ip", {std::string("10.1.1.1")}}}}}}}});
    r.attributes.push_back({"tags", {telemetry::AnyValue::List{{std::string("a")}, {std::string("b")}}}});
    // Only the middle record belongs to a span. One byte that is not zero in each id is enough for
    // IsValid below, and its place in the hex text shows the byte order.
    if (i == 1) {
      r.span_context.trace_id[3] = 7;
      r.span_context.span_id[1] = 9;
      r.span_context.trace_flags = 1;
    }
    r.resource = resource;
    // The schema address is filled in here, while the spans leave it empty, so ScopeJSON's third
    // field is really compared in this case.
    r.scope = telemetry::InstrumentationScope{.name = "dirlink.services.tolvik", .version = "0.15.1",
                                              .schema_url = "https://opentelemetry.io/schemas/1.24.0"};
    batch.push_back(std::make_shared<const telemetry::LogRecord>(std::move(r)));
  }

  ordered_json request{{"logs", ordered_json::array()}};
  for (const auto& r : batch) {
    ordered_json attrs = ordered_json::object();
    for (const auto& kv : r->attributes) attrs[kv.key] = AnyJSON(kv.value);
    ordered_json record{{"timeNanos", Nanos(r->timestamp)},
                        {"observedNanos", Nanos(r->observed_timestamp)},
                        {"severityNumber", r->severity_number},
                        {"severityText", r->severity_text},
                        {"body", AnyJSON(r->body)},
                        {"attributes", attrs},
                        {"resource", Attributes(r->resource->Attributes())},
                        {"scope", ScopeJSON(r->scope)}};
    // Records 0 and 2 have no valid context, so the three keys stay out of the request instead of
    // being sent as zeros.
    if (r->span_context.IsValid()) {
      record["traceId"] = r->span_context.TraceIDHex();
      record["spanId"] = r->span_context.SpanIDHex();
      record["traceFlags"] = r->span_context.trace_flags;
    }
    request["logs"].push_back(std::move(record));
  }

  ExpectSame(json::parse(telemetry::otlp::EncodeLogs(batch, telemetry::otlp::Encoding::kJSON)), Reference(request)["logs"]);
}

}  // namespace

namespace {

TEST(OTLPJSON, MetricsMatchTheReferenceTransformer) {
  const platform::Time start = platform::Time(std::chrono::nanoseconds(1700000000000000000));
  const platform::Time now = start + 60s;
  const telemetry::AttributeSet get{telemetry::String("http.request.method", "GET")};
  const telemetry::AttributeSet post{telemetry::String("http.request.method", "POST")};
  telemetry::ResourceMetrics data{.resource = telemetry::Resource(telemetry::AttributeSet{telemetry::String("service.name", "keshlin")})};
  // One metric of each kind. The histogram's three bounds make four buckets, and 1 + 2 + 0 + 1
  // gives its count of 4. The figures fit the observations 0.001, 0.25, 0.25 and 3.25: they add up
  // to 3.751, and 0.25 counts in the bucket it closes.
  data.scope_metrics.push_back(telemetry::ScopeMetrics{
      .scope = {.name = "dirlink.services.tolvik", .version = "0.15.1"},
      .metrics = {
          telemetry::Metrics{.name = "http.server.request.count", .description = "requests", .unit = "1",
                             .data = telemetry::Sum<std::int64_t>{
                                 .data_points = {{.attributes = get, .start_time = start, .time = now, .value = 12},
                                                 {.attributes = post, .start_time = start, .time = now, .value = 3}},
                                 .is_monotonic = true}},
          telemetry::Metrics{.name = "process.memory", .unit = "By",
                             .data = telemetry::Gauge<double>{.data_points = {{.start_time = start, .time = now, .value = 2.5e6 + 0.5}}}},
          telemetry::Metrics{.name = "http.server.request.duration", .unit = "s",
                             .data = telemetry::HistogramData<double>{.data_points = {telemetry::HistogramDataPoint<double>{
                                 .attributes = get, .start_time = start, .time = now, .count = 4,
                                 .bounds = {0.005, 0.25, 1.5}, .bucket_counts = {1, 2, 0, 1},
                                 .min = 0.001, .max = 3.25, .sum = 3.751}}}},
      }});

  ordered_json scope{{"scope", ScopeJSON(data.scope_metrics[0].scope)}, {"metrics", ordered_json::array()}};
  // Generic because sum points hold int64 values and gauge points hold doubles. p.value keeps its
  // type, so 12 is sent as an integer and 2500000.5 as a double.
  const auto points = [&](const auto& data_points) {
    ordered_json out = ordered_json::array();
    for (const auto& p : data_points) {
      out.push_back({{"attributes", Attributes(p.attributes)}, {"startNanos", Nanos(p.start_time)},
                     {"timeNanos", Nanos(p.time)}, {"value", p.value}});
    }
    return out;
  };
  // valueType has to be spelled out because JavaScript has a single number type and could not tell
  // an integer sum from a double one. A data type outside these three branches would be sent
  // without kind or points.
  for (const auto& m : data.scope_metrics[0].metrics) {
    ordered_json metric{{"name", m.name}, {"description", m.description}, {"unit", m.unit}};
    if (const auto* sum = std::get_if<telemetry::Sum<std::int64_t>>(&m.data)) {
      metric.update({{"kind", "sum"}, {"valueType", "int"}, {"monotonic", sum->is_monotonic}, {"points", points(sum->data_points)}});
    } else if (const auto* gauge = std::get_if<telemetry::Gauge<double>>(&m.data)) {
      metric.update({{"kind", "gauge"}, {"valueType", "double"}, {"points", points(gauge->data_points)}});
    } else if (const auto* hist = std::get_if<telemetry::HistogramData<double>>(&m.data)) {
      ordered_json hp = ordered_json::array();
      for (const auto& p : hist->data_points) {
        // min and max are dereferenced without a check, so each histogram point in the data above
        // must set both.
        hp.push_back({{"attributes", Attributes(p.attributes)}, {"startNanos", Nanos(p.start_time)},
                      {"timeNanos", Nanos(p.time)}, {"count", p.count}, {"sum", p.sum}, {"min", *p.min},
                      {"max", *p.max}, {"bounds", p.bounds}, {"counts", p.bucket_counts}});
      }
      metric.update({{"kind", "histogram"}, {"valueType", "double"}, {"points", hp}});
    }
    scope["metrics"].push_back(std::move(metric));
  }
  // The extra braces around scope make a list with one entry, since scopes is an array even for a
  // single scope.
  const ordered_json request{{"metrics", {{"resource", Attributes(data.resource.Attributes())}, {"scopes", {scope}}}}};

  // Description is unset on the gauge and the histogram; the request sends it as empty text, and
  // Normalize drops that from either side.
  ExpectSame(json::parse(telemetry::otlp::EncodeMetrics(data, telemetry::otlp::Encoding::kJSON)), Reference(request)["metrics"]);
}

}  // namespace
