#include "tolvik/otel_handler.h"

#include <algorithm>
#include <limits>

#include "platform/format.h"
#include "platform/trace.h"

namespace tolvik {

namespace telemetry = platform::telemetry;
using skelmar::Value;

int SeverityNumber(skelmar::Level level) { return std::clamp(level.Value() + 9, 1, 24); }

std::string SeverityText(skelmar::Level level) {
  struct Band {
    const char* name;
    int base;
  };
  static constexpr Band kBands[] = {{"ERROR", 8}, {"WARN", 4}, {"INFO", 0}, {"DEBUG", -4}};
  const int v = level.Value();
  const Band* band = &kBands[3];
  for (const auto& b : kBands) {
    if (v >= b.base) {
      band = &b;
      break;
    }
  }
  const int offset = v - band->base;
  if (offset == 0) return band->name;
  return platform::Sprintf("%s%s%d", band->name, offset > 0 ? "+" : "", offset);
}

namespace {

void Append(std::vector<telemetry::AnyKeyValue>& out, const skelmar::Attr& attr);

telemetry::AnyValue Convert(const Value& v) {
  switch (v.GetKind()) {
    case Value::Kind::kString: return {v.AsString()};
    case Value::Kind::kInt64: return {v.AsInt64()};
    case Value::Kind::kUint64:
      // Beyond the signed range the number travels as its text rather than wrapping.
      if (v.AsUint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return {std::to_string(v.AsUint64())};
      }
      return {static_cast<std::int64_t>(v.AsUint64())};
    case Value::Kind::kFloat64: return {v.AsFloat64()};
    case Value::Kind::kBool: return {v.AsBool()};
    case Value::Kind::kDuration: return {static_cast<std::int64_t>(v.AsDuration().count())};
    case Value::Kind::kTime:
      return {static_cast<std::int64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(v.AsTime().time_since_epoch()).count())};
    case Value::Kind::kLevel: return {v.AsLevel().String()};
    case Value::Kind::kGroup: {
      telemetry::AnyValue::Map members;
      for (const auto& a : v.AsGroup()) Append(members, a);
      return {std::move(members)};
    }
  }
  return {};
}

// A group with an empty key puts its members in its place; an empty group is left out.
void Append(std::vector<telemetry::AnyKeyValue>& out, const skelmar::Attr& attr) {
  if (attr.value.GetKind() == Value::Kind::kGroup) {
    if (attr.value.AsGroup().empty()) return;
    if (attr.key.empty()) {
      for (const auto& a : attr.value.AsGroup()) Append(out, a);
      return;
    }
  }
  out.push_back({attr.key, Convert(attr.value)});
}

}  // namespace

OTELHandler::OTELHandler(std::shared_ptr<telemetry::LoggerProvider> provider, telemetry::InstrumentationScope scope)
    : provider_(std::move(provider)), scope_(std::move(scope)) {}

bool OTELHandler::Enabled(const platform::Context&, skelmar::Level) const { return provider_->Enabled(); }

platform::Result<void> OTELHandler::Handle(const platform::Context& ctx, skelmar::Record record) {
  // The innermost group takes the record's own attributes; each group then becomes a map in its parent.
  std::vector<telemetry::AnyKeyValue> inner = frames_.back().attrs;
  for (const auto& a : record.attrs) Append(inner, a);
  for (std::size_t i = frames_.size() - 1; i > 0; --i) {
    std::vector<telemetry::AnyKeyValue> outer = frames_[i - 1].attrs;
    if (!inner.empty()) outer.push_back({frames_[i].group, {std::move(inner)}});
    inner = std::move(outer);
  }
  telemetry::LogRecord out;
  out.timestamp = record.time;
  out.severity_number = SeverityNumber(record.level);
  out.severity_text = SeverityText(record.level);
  out.body = {std::move(record.message)};
  out.attributes = std::move(inner);
  if (auto sc = platform::SpanContextFromContext(ctx); sc && sc->IsValid()) out.span_context = *sc;
  provider_->Emit(scope_, std::move(out));
  return {};
}

std::shared_ptr<skelmar::RecordHandler> OTELHandler::WithAttrs(std::vector<skelmar::Attr> attrs) const {
  auto h = std::make_shared<OTELHandler>(*this);
  for (const auto& a : attrs) Append(h->frames_.back().attrs, a);
  return h;
}

std::shared_ptr<skelmar::RecordHandler> OTELHandler::WithGroup(std::string name) const {
  if (name.empty()) return std::make_shared<OTELHandler>(*this);
  auto h = std::make_shared<OTELHandler>(*this);
  h->frames_.push_back(Frame{.group = std::move(name)});
  return h;
}

}  // namespace tolvik
