// Recording a failure on the current span, the same way in every package of the connector.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>

#include "platform/error.h"
#include "platform/telemetry/attribute.h"
#include "platform/telemetry/trace.h"

namespace quorvane::log {

// Does nothing without a span or an error. Otherwise sets attrs on the span, then the string attribute
// "error" with the error's text, records the error as an error event and sets the status to Error with the
// error's text.
void RecordSpanError(const std::shared_ptr<platform::telemetry::Span>& span, const std::optional<platform::Error>& err,
                     std::initializer_list<platform::telemetry::KeyValue> attrs = {});

}  // namespace quorvane::log
