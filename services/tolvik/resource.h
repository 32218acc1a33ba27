// The resource that describes the process in every span, metric and log record the library exports.
#pragma once

#include "platform/telemetry/resource.h"
#include "tolvik/config/config.h"

namespace tolvik {

inline constexpr const char* kSemanticConventionsSchemaURL = "https://opentelemetry.io/schemas/1.24.0";

// The section's service, SDK, host, OS and deployment attributes, in that order, merged over the resource of
// OTEL_RESOURCE_ATTRIBUTES and OTEL_SERVICE_NAME; on a key present in both the section wins. A failed merge
// is reported through the telemetry error handler and its attributes are used as they came out.
platform::telemetry::Resource newResource(const config::Config& section);

// The section's own attributes, before the merge.
std::vector<platform::telemetry::KeyValue> ResourceAttributes(const config::Config& section);

}  // namespace tolvik
