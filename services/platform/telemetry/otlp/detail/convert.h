// The telemetry records as OTLP protobuf messages; private to the exporters (keeps protobuf headers out of
// the public ones).
#pragma once

#include "opentelemetry/proto/collector/logs/v1/logs_service.pb.h"
#include "opentelemetry/proto/collector/metrics/v1/metrics_service.pb.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.pb.h"
#include "platform/telemetry/log.h"
#include "platform/telemetry/metric_data.h"
#include "platform/telemetry/span_data.h"

namespace platform::telemetry::otlp::detail {

namespace pbtrace = opentelemetry::proto::collector::trace::v1;
namespace pbmetrics = opentelemetry::proto::collector::metrics::v1;
namespace pblogs = opentelemetry::proto::collector::logs::v1;

pbtrace::ExportTraceServiceRequest ToProto(const SpanBatch& batch);
pbmetrics::ExportMetricsServiceRequest ToProto(const ResourceMetrics& metrics);
pblogs::ExportLogsServiceRequest ToProto(const LogBatch& batch);

// The message in the OTLP JSON encoding.
std::string ToJSON(const google::protobuf::Message& message);

}  // namespace platform::telemetry::otlp::detail
