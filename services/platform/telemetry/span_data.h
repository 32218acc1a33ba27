// The record of an ended span that span processors and exporters receive.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/time.h"
#include "platform/telemetry/attribute.h"
#include "platform/telemetry/resource.h"
#include "platform/telemetry/trace.h"

namespace platform::telemetry {

struct Event {
  std::string name;
  Time time;
  AttributeSet attributes;
  int dropped_attributes = 0;
};

struct SpanLink {
  SpanContext span_context;
  AttributeSet attributes;
  int dropped_attributes = 0;
};

struct Status {
  StatusCode code = StatusCode::kUnset;
  std::string description;
};

struct SpanData {
  std::string name;
  SpanContext span_context;
  SpanContext parent;  // invalid for a root span
  SpanKind kind = SpanKind::kInternal;
  Time start_time;
  Time end_time;
  AttributeSet attributes;
  std::vector<Event> events;
  std::vector<SpanLink> links;
  Status status;
  int dropped_attributes = 0;
  int dropped_events = 0;
  int dropped_links = 0;
  std::shared_ptr<const Resource> resource;
  // The tracer's, shared by its spans; none reads as the empty scope.
  std::shared_ptr<const InstrumentationScope> scope;
};

using SpanBatch = std::vector<std::shared_ptr<const SpanData>>;

}  // namespace platform::telemetry
