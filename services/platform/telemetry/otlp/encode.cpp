/*
 * Turns batches of spans, metrics and logs into OTLP request bodies, in binary protobuf or JSON.
 * Each public encoder builds a protobuf request with the ToProto overload for its batch, then
 * serialises it in the requested encoding. Spans and log records arrive as flat lists and are
 * first grouped by resource and scope, while metrics come already nested. The JSON route prints
 * the protobuf message, parses the text again and rewrites the identifiers. Nothing is carried
 * over from one call to the next.
 */
#include "platform/telemetry/otlp/encode.h"

#include <google/protobuf/util/json_util.h>

#include <map>
#include <nlohmann/json.hpp>
#include <tuple>

#include "platform/record.h"
#include "platform/telemetry/otlp/detail/convert.h"
#include "platform/text.h"

namespace platform::telemetry::otlp {

namespace detail {

namespace common = opentelemetry::proto::common::v1;
namespace pbresource = opentelemetry::proto::resource::v1;
namespace trace = opentelemetry::proto::trace::v1;
namespace metrics = opentelemetry::proto::metrics::v1;
namespace logs = opentelemetry::proto::logs::v1;

namespace {

// Times before 1970 become 0, since the field is unsigned: -1 ns would otherwise wrap round to
// 18446744073709551615.
std::uint64_t UnixNano(Time t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// Protobuf strings must be UTF-8 (its JSON printer drops other bytes): outside text gets U+FFFD in their
// place.
std::string Text(const std::string& s) {
  return platform::text::ToValidUTF8(s);
}

// The identifier's raw bytes, not text: the explicit length keeps zero bytes, and UTF-8 repair
// must not be applied to them.
template <std::size_t N>
std::string Bytes(const std::array<std::uint8_t, N>& id) {
  return std::string(reinterpret_cast<const char*>(id.data()), N);
}

void SetValue(common::AnyValue& out, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) {
          out.set_bool_value(x);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out.set_int_value(x);
        } else if constexpr (std::is_same_v<T, double>) {
          out.set_double_value(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out.set_string_value(Text(x));
        } else if constexpr (!std::is_same_v<T, std::monostate>) {
          // What remains is a vector of scalars; a monostate matches no branch and leaves the
          // message unset. Asking for the array before the loop makes an empty vector go out as an
          // empty array, not as a missing value.
          auto* array = out.mutable_array_value();
          // The cast yields a plain element even where iteration gives a proxy, as
          // std::vector<bool> does, so that Value is built from the element type itself. The
          // recursion goes one level deep for scalar elements.
          for (const auto& item : x) SetValue(*array->add_values(), Value(static_cast<typename T::value_type>(item)));
        }
      },
      v);
}

void SetAttributes(google::protobuf::RepeatedPtrField<common::KeyValue>& out, const AttributeSet& attrs) {
  for (const auto& kv : attrs.Items()) {
    auto* item = out.Add();
    item->set_key(Text(kv.key));
    SetValue(*item->mutable_value(), kv.value);
  }
}

// Declared ahead because a map's entries are values and a value may be a map, so the two functions
// call each other.
void SetAnyValue(common::AnyValue& out, const AnyValue& v);

void SetAnyAttributes(google::protobuf::RepeatedPtrField<common::KeyValue>& out, const std::vector<AnyKeyValue>& attrs) {
  for (const auto& kv : attrs) {
    auto* item = out.Add();
    item->set_key(Text(kv.key));
    SetAnyValue(*item->mutable_value(), kv.value);
  }
}

// Like SetValue, but for values that nest: lists and maps recurse, so the call depth follows the
// depth of the value. A type with no branch here leaves the message unset.
void SetAnyValue(common::AnyValue& out, const AnyValue& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) {
          out.set_bool_value(x);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out.set_int_value(x);
        } else if constexpr (std::is_same_v<T, double>) {
          out.set_double_value(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out.set_string_value(Text(x));
        } else if constexpr (std::is_same_v<T, AnyValue::List>) {
          auto* array = out.mutable_array_value();
          for (const auto& item : x) SetAnyValue(*array->add_values(), item);
        } else if constexpr (std::is_same_v<T, AnyValue::Map>) {
          // Entries keep their order, and repeated keys are passed on rather than merged.
          SetAnyAttributes(*out.mutable_kvlist_value()->mutable_values(), x);
        }
      },
      v.value);
}

void SetResource(pbresource::Resource& out, const Resource& resource) {
  SetAttributes(*out.mutable_attributes(), resource.Attributes());
}

void SetScope(common::InstrumentationScope& out, const InstrumentationScope& scope) {
  out.set_name(scope.name);
  out.set_version(scope.version);
}

// Span and link flags: the W3C trace flags, and whether the parent (or linked) span is remote.
constexpr std::uint32_t kHasIsRemote = 0x100;
constexpr std::uint32_t kIsRemote = 0x200;

// One bit says that remoteness is known and the other gives the answer, so "local" differs from
// "not stated". With trace flags 1, a local parent gives 0x101 and a remote one 0x301.
std::uint32_t Flags(const SpanContext& sc, bool remote) {
  return sc.trace_flags | kHasIsRemote | (remote ? kIsRemote : 0);
}

trace::Span::SpanKind Kind(SpanKind kind) {
  switch (kind) {
    case SpanKind::kInternal: return trace::Span::SPAN_KIND_INTERNAL;
    case SpanKind::kServer: return trace::Span::SPAN_KIND_SERVER;
    case SpanKind::kClient: return trace::Span::SPAN_KIND_CLIENT;
    case SpanKind::kProducer: return trace::Span::SPAN_KIND_PRODUCER;
    case SpanKind::kConsumer: return trace::Span::SPAN_KIND_CONSUMER;
  }
  // Reached only by a value outside the enumerators, for instance one cast from an integer.
  return trace::Span::SPAN_KIND_UNSPECIFIED;
}

trace::Status::StatusCode Code(StatusCode code) {
  switch (code) {
    case StatusCode::kUnset: return trace::Status::STATUS_CODE_UNSET;
    case StatusCode::kOk: return trace::Status::STATUS_CODE_OK;
    case StatusCode::kError: return trace::Status::STATUS_CODE_ERROR;
  }
  return trace::Status::STATUS_CODE_UNSET;
}

void SetSpan(trace::Span& out, const SpanData& s) {
  out.set_trace_id(Bytes(s.span_context.trace_id));
  out.set_span_id(Bytes(s.span_context.span_id));
  out.set_trace_state(s.span_context.trace_state.String());
  // A root span leaves the field empty, which is how OTLP marks a span without a parent; eight
  // zero bytes would not be the same.
  if (s.parent.HasSpanID()) out.set_parent_span_id(Bytes(s.parent.span_id));
  // Two contexts meet here: the trace flags are the span's own, the remote bit is its parent's.
  out.set_flags(Flags(s.span_context, s.parent.remote));
  out.set_name(Text(s.name));
  out.set_kind(Kind(s.kind));
  out.set_start_time_unix_nano(UnixNano(s.start_time));
  out.set_end_time_unix_nano(UnixNano(s.end_time));
  SetAttributes(*out.mutable_attributes(), s.attributes);
  // The protocol's dropped counts are 32 bits wide, hence the narrowing here and for events and
  // links.
  out.set_dropped_attributes_count(static_cast<std::uint32_t>(s.dropped_attributes));
  for (const auto& e : s.events) {
    auto* event = out.add_events();
    event->set_time_unix_nano(UnixNano(e.time));
    event->set_name(Text(e.name));
    SetAttributes(*event->mutable_attributes(), e.attributes);
    event->set_dropped_attributes_count(static_cast<std::uint32_t>(e.dropped_attributes));
  }
  out.set_dropped_events_count(static_cast<std::uint32_t>(s.dropped_events));
  for (const auto& l : s.links) {
    auto* link = out.add_links();
    link->set_trace_id(Bytes(l.span_context.trace_id));
    link->set_span_id(Bytes(l.span_context.span_id));
    link->set_trace_state(l.span_context.trace_state.String());
    SetAttributes(*link->mutable_attributes(), l.attributes);
    link->set_dropped_attributes_count(static_cast<std::uint32_t>(l.dropped_attributes));
    // For a link both the trace flags and the remote bit come from the linked context, unlike the
    // span's own flags above.
    link->set_flags(Flags(l.span_context, l.span_context.remote));
  }
  out.set_dropped_links_count(static_cast<std::uint32_t>(s.dropped_links));
  // An unset status is left out together with its description; a receiver reads a missing status
  // as unset.
  if (s.status.code != StatusCode::kUnset) {
    out.mutable_status()->set_code(Code(s.status.code));
    out.mutable_status()->set_message(Text(s.status.description));
  }
}

// Groups items by resource (by identity, in first-seen order), then by scope.
template <class Item, class ResourceOf, class ScopeOf, class Emit>
void Group(const std::vector<std::shared_ptr<const Item>>& items, ResourceOf resource_of, ScopeOf scope_of, Emit emit) {
  // Remembers arrival order, because the map sorts by pointer and so by memory address. Items with
  // resource and scope A/x, B/x, A/y, A/x are emitted as A with x holding the first and fourth and
  // y the third, then B with x holding the second.
  std::vector<const Resource*> resources;
  // Scopes are copied and compared by value in a linear search, which keeps their order too.
  // Resources and items are borrowed pointers, valid only while the batch lives.
  std::map<const Resource*, std::vector<std::pair<InstrumentationScope, std::vector<const Item*>>>> groups;
  for (const auto& item : items) {
    if (!item) continue;
    const Resource* r = resource_of(*item);
    // A null resource is a key like any other, so items without one form a group of their own. The
    // fresh flag is true only at a resource's first item, which keeps the order list free of
    // duplicates.
    auto [it, fresh] = groups.try_emplace(r);
    if (fresh) resources.push_back(r);
    auto& scopes = it->second;
    const auto& scope = scope_of(*item);
    auto s = std::find_if(scopes.begin(), scopes.end(), [&](const auto& e) { return e.first == scope; });
    // Inserting may reallocate the vector, so the iterator must be taken from the result.
    if (s == scopes.end()) s = scopes.insert(scopes.end(), {scope, {}});
    s->second.push_back(item.get());
  }
  for (const Resource* r : resources) emit(r, groups[r]);
}

template <class T>
void SetPoint(metrics::NumberDataPoint& out, const DataPoint<T>& p) {
  SetAttributes(*out.mutable_attributes(), p.attributes);
  out.set_start_time_unix_nano(UnixNano(p.start_time));
  out.set_time_unix_nano(UnixNano(p.time));
  // The two fields are alternatives of one oneof. Keeping integers out of the double field
  // preserves values above 2^53 exactly.
  if constexpr (std::is_same_v<T, double>) {
    out.set_as_double(p.value);
  } else {
    out.set_as_int(p.value);
  }
}

metrics::AggregationTemporality Temporal(Temporality t) {
  return t == Temporality::kDelta ? metrics::AGGREGATION_TEMPORALITY_DELTA : metrics::AGGREGATION_TEMPORALITY_CUMULATIVE;
}

// In each branch the first mutable call selects the metric's kind, so a metric without points
// still goes out as a sum, gauge or histogram.
void SetMetric(metrics::Metric& out, const Metrics& m) {
  out.set_name(m.name);
  out.set_description(m.description);
  out.set_unit(m.unit);
  std::visit(
      [&](const auto& data) {
        using D = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<D, Sum<std::int64_t>> || std::is_same_v<D, Sum<double>>) {
          auto* sum = out.mutable_sum();
          for (const auto& p : data.data_points) SetPoint(*sum->add_data_points(), p);
          sum->set_aggregation_temporality(Temporal(data.temporality));
          sum->set_is_monotonic(data.is_monotonic);
        } else if constexpr (std::is_same_v<D, Gauge<std::int64_t>> || std::is_same_v<D, Gauge<double>>) {
          auto* gauge = out.mutable_gauge();
          for (const auto& p : data.data_points) SetPoint(*gauge->add_data_points(), p);
        } else {
          // Only the two histogram types are left. A new alternative in MetricAggregation would
          // land here as well and needs its own branch above.
          auto* hist = out.mutable_histogram();
          hist->set_aggregation_temporality(Temporal(data.temporality));
          for (const auto& p : data.data_points) {
            auto* point = hist->add_data_points();
            SetAttributes(*point->mutable_attributes(), p.attributes);
            point->set_start_time_unix_nano(UnixNano(p.start_time));
            point->set_time_unix_nano(UnixNano(p.time));
            point->set_count(p.count);
            // OTLP histograms carry sum, min and max as doubles whatever the instrument's type, so
            // large integers may be rounded.
            point->set_sum(static_cast<double>(p.sum));
            // Lengths are not checked here: the producer must supply one more count than bounds.
            for (auto c : p.bucket_counts) point->add_bucket_counts(c);
            for (auto b : p.bounds) point->add_explicit_bounds(b);
            // Left unset when absent, so that a receiver can tell a missing minimum from a minimum
            // of 0.
            if (p.min) point->set_min(static_cast<double>(*p.min));
            if (p.max) point->set_max(static_cast<double>(*p.max));
          }
        }
      },
      m.data);
}

// The resource (and its schema) of a ResourceSpans, ResourceMetrics or ResourceLogs.
template <class M>
void SetResourceOf(M& out, const Resource* resource) {
  // Without a resource both it and the schema URL stay unset, and the group's scopes are still
  // written beneath.
  if (!resource) return;
  SetResource(*out.mutable_resource(), *resource);
  out.set_schema_url(resource->SchemaURL());
}

// The scope (and its schema) of a ScopeSpans, ScopeMetrics or ScopeLogs.
template <class M>
void SetScopeOf(M& out, const InstrumentationScope& scope) {
  SetScope(*out.mutable_scope(), scope);
  out.set_schema_url(scope.schema_url);
}

}  // namespace

pbtrace::ExportTraceServiceRequest ToProto(const SpanBatch& batch) {
  pbtrace::ExportTraceServiceRequest req;
  Group(
      batch, [](const SpanData& s) { return s.resource.get(); }, [](const SpanData& s) -> const InstrumentationScope& {
        // Group binds the result by reference, so the fallback must outlive the call, and a static
        // does. Spans without a scope compare equal through it and share one nameless scope.
        static const InstrumentationScope kNone;
        return s.scope ? *s.scope : kNone;
      },
      [&](const Resource* resource, const auto& scopes) {
        auto* rs = req.add_resource_spans();
        SetResourceOf(*rs, resource);
        for (const auto& [scope, spans] : scopes) {
          auto* ss = rs->add_scope_spans();
          SetScopeOf(*ss, scope);
          for (const SpanData* s : spans) SetSpan(*ss->add_spans(), *s);
        }
      });
  return req;
}

// Always writes exactly one resource entry, even with no scopes, and keeps scopes and metrics in
// the order given.
pbmetrics::ExportMetricsServiceRequest ToProto(const ResourceMetrics& data) {
  pbmetrics::ExportMetricsServiceRequest req;
  auto* rm = req.add_resource_metrics();
  SetResourceOf(*rm, &data.resource);
  for (const auto& sm : data.scope_metrics) {
    auto* out = rm->add_scope_metrics();
    SetScopeOf(*out, sm.scope);
    for (const auto& m : sm.metrics) SetMetric(*out->add_metrics(), m);
  }
  return req;
}

pblogs::ExportLogsServiceRequest ToProto(const LogBatch& batch) {
  pblogs::ExportLogsServiceRequest req;
  // The explicit reference return type avoids copying the scope for each record.
  Group(
      batch, [](const LogRecord& r) { return r.resource.get(); }, [](const LogRecord& r) -> const auto& { return r.scope; },
      [&](const Resource* resource, const auto& scopes) {
        auto* rl = req.add_resource_logs();
        SetResourceOf(*rl, resource);
        for (const auto& [scope, records] : scopes) {
          auto* sl = rl->add_scope_logs();
          SetScopeOf(*sl, scope);
          for (const LogRecord* r : records) {
            auto* out = sl->add_log_records();
            out->set_time_unix_nano(UnixNano(r->timestamp));
            out->set_observed_time_unix_nano(UnixNano(r->observed_timestamp));
            // Passed through as a number, so the record's severities must use the OTLP numbering.
            out->set_severity_number(static_cast<logs::SeverityNumber>(r->severity_number));
            out->set_severity_text(r->severity_text);
            // The variant's first alternative counts as no body, and the field is then omitted
            // rather than sent empty.
            if (r->body.value.index() != 0) SetAnyValue(*out->mutable_body(), r->body);
            SetAnyAttributes(*out->mutable_attributes(), r->attributes);
            out->set_dropped_attributes_count(static_cast<std::uint32_t>(r->dropped_attributes));
            // A record made outside a span keeps its identifiers empty instead of all zero. The
            // flags here are the trace flags alone, without the remote bits that spans and links
            // carry.
            if (r->span_context.IsValid()) {
              out->set_flags(r->span_context.trace_flags);
              out->set_trace_id(Bytes(r->span_context.trace_id));
              out->set_span_id(Bytes(r->span_context.span_id));
            }
          }
        }
      });
  return req;
}

namespace {

// The value 0 to 63 of a base64 character, or -1 for any other. Both the standard and the URL-safe
// alphabets are accepted: 'a' is 26, '0' is 52, and '+' and '-' are both 62.
int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// Protobuf's JSON writes bytes in base64; OTLP writes identifiers in hexadecimal.
std::string Base64ToHex(const std::string& in) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // A bit queue: each character adds six bits at the bottom, and a byte leaves from the top once
  // eight are waiting. For "q80=", the digits 42 and 60 give 12 bits, of which the top eight are
  // ab; 52 brings the remaining four to ten, giving cd. The result is "abcd", and the last two
  // filler bits are dropped.
  unsigned bits = 0;
  int nbits = 0;
  for (char c : in) {
    const int d = Base64Digit(c);
    if (d < 0) continue;  // padding
    bits = (bits << 6) | static_cast<unsigned>(d);
    nbits += 6;
    if (nbits >= 8) {
      nbits -= 8;
      // Bits already used are never cleared from the queue; the mask hides them, and unsigned
      // shifts discard them in time.
      const unsigned byte = (bits >> nbits) & 0xFF;
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

// Rewrites the identifiers in place at any depth. Matching by JSON key cannot touch a user
// attribute named traceId, because OTLP writes an attribute's name as the value of a "key" field.
// Numbers and other scalars end the recursion.
void HexIdentifiers(nlohmann::json& j) {
  if (j.is_object()) {
    for (auto& [key, value] : j.items()) {
      if (value.is_string() && (key == "traceId" || key == "spanId" || key == "parentSpanId")) {
        value = Base64ToHex(value.get<std::string>());
      } else {
        HexIdentifiers(value);
      }
    }
  } else if (j.is_array()) {
    for (auto& item : j) HexIdentifiers(item);
  }
}

}  // namespace

std::string ToJSON(const google::protobuf::Message& message) {
  google::protobuf::util::JsonPrintOptions options;
  // The OTLP JSON encoding wants enums as integers, where protobuf prints their names by default.
  options.always_print_enums_as_ints = true;
  std::string text;
  (void)google::protobuf::util::MessageToJsonString(message, &text, options);
  // Protobuf's printer cannot write bytes in hexadecimal, hence the second pass over its output.
  // It prints 64-bit integers as strings, so times and counts lose no precision on the way.
  auto j = ParseJsonOrDiscarded(text);
  // Text that does not parse is returned as printed, with no identifier rewritten.
  if (j.is_discarded()) return text;
  HexIdentifiers(j);
  return j.dump();
}

}  // namespace detail

namespace {
std::string Serialize(const google::protobuf::Message& message, Encoding encoding) {
  // Only kJSON selects JSON; any other value gives binary protobuf.
  if (encoding == Encoding::kJSON) return detail::ToJSON(message);
  return message.SerializeAsString();
}
}  // namespace

// The batch's type selects the ToProto overload, here and in the two encoders below.
std::string EncodeTraces(const SpanBatch& batch, Encoding encoding) { return Serialize(detail::ToProto(batch), encoding); }
std::string EncodeMetrics(const ResourceMetrics& metrics, Encoding encoding) {
  return Serialize(detail::ToProto(metrics), encoding);
}
std::string EncodeLogs(const LogBatch& batch, Encoding encoding) { return Serialize(detail::ToProto(batch), encoding); }

}  // namespace platform::telemetry::otlp
