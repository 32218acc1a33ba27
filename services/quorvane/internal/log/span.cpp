#include "quorvane/internal/log/span.h"

namespace quorvane::log {

namespace telemetry = platform::telemetry;

void RecordSpanError(const std::shared_ptr<telemetry::Span>& span, const std::optional<platform::Error>& err,
                     std::initializer_list<telemetry::KeyValue> attrs) {
  if (!span || !err) return;
  if (attrs.size() != 0) span->SetAttributes(attrs);
  const std::string text = err->Message();
  span->SetAttributes({telemetry::String("error", text)});
  span->RecordError(*err);
  span->SetStatus(telemetry::StatusCode::kError, text);
}

}  // namespace quorvane::log
