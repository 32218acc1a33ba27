// The OTLP request bodies of spans, metrics and log records, in the protobuf binary encoding or the OTLP
// JSON encoding (lowerCamelCase field names, enums as numbers, trace and span identifiers as hexadecimal).
#pragma once

#include <string>

#include "platform/telemetry/log.h"
#include "platform/telemetry/metric_data.h"
#include "platform/telemetry/span_data.h"

namespace platform::telemetry::otlp {

enum class Encoding { kProtobuf, kJSON };

// ExportTraceServiceRequest: spans grouped by resource, then by instrumentation scope, in batch order.
std::string EncodeTraces(const SpanBatch& batch, Encoding encoding);
// ExportMetricsServiceRequest.
std::string EncodeMetrics(const ResourceMetrics& metrics, Encoding encoding);
// ExportLogsServiceRequest: records grouped by resource, then by instrumentation scope.
std::string EncodeLogs(const LogBatch& batch, Encoding encoding);

}  // namespace platform::telemetry::otlp
