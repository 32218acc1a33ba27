// An OTLP JSON peer for the exporter tests, on the OpenTelemetry JavaScript transformer. Reads one JSON request
// on standard input and writes the reference bodies the transformer makes for the same data:
//   {"spans": [span], "logs": [record], "metrics": resourceMetrics}
// gives {"traces": ExportTraceServiceRequest, "logs": ExportLogsServiceRequest, "metrics": ExportMetricsServiceRequest}
// span:   {name, traceId, spanId, parentSpanId?, traceFlags, kind (0 internal .. 4 consumer), startNanos, endNanos,
//          attributes {}, events [{name, timeNanos, attributes}], links [{traceId, spanId, attributes}],
//          status {code, message?}, resource {}, scope {name, version, schemaUrl?}}
// record: {timeNanos, observedNanos, severityNumber, severityText, body, attributes {}, traceId?, spanId?,
//          traceFlags?, resource {}, scope {name, version, schemaUrl?}}
// resourceMetrics: {resource {}, scopes [{scope, metrics [{name, description, unit, kind ("sum", "gauge",
//          "histogram"), valueType ("int", "double"), monotonic, points [{attributes, startNanos, timeNanos,
//          value} or, for histograms, {attributes, startNanos, timeNanos, count, sum, min, max, bounds, counts}]}]}]}
// Times are decimal texts of nanoseconds since the epoch. Records with equal resources share one resource.
import { ValueType } from '@opentelemetry/api';
import { JsonLogsSerializer, JsonMetricsSerializer, JsonTraceSerializer } from '@opentelemetry/otlp-transformer';
import { AggregationTemporality, DataPointType } from '@opentelemetry/sdk-metrics';

const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
const request = JSON.parse(Buffer.concat(chunks).toString('utf8'));

const hrTime = (nanos) => {
  const n = BigInt(nanos);
  return [Number(n / 1000000000n), Number(n % 1000000000n)];
};

const resources = new Map();
const resourceOf = (attributes) => {
  const key = JSON.stringify(attributes);
  if (!resources.has(key)) resources.set(key, { attributes, droppedAttributesCount: 0 });
  return resources.get(key);
};

const spans = (request.spans ?? []).map((s) => ({
  name: s.name,
  kind: s.kind,
  spanContext: () => ({ traceId: s.traceId, spanId: s.spanId, traceFlags: s.traceFlags }),
  parentSpanId: s.parentSpanId,
  startTime: hrTime(s.startNanos),
  endTime: hrTime(s.endNanos),
  attributes: s.attributes ?? {},
  droppedAttributesCount: 0,
  events: (s.events ?? []).map((e) => ({ name: e.name, time: hrTime(e.timeNanos), attributes: e.attributes ?? {} })),
  droppedEventsCount: 0,
  links: (s.links ?? []).map((l) => ({
    context: { traceId: l.traceId, spanId: l.spanId, traceFlags: 1 },
    attributes: l.attributes ?? {},
  })),
  droppedLinksCount: 0,
  status: s.status ?? { code: 0 },
  resource: resourceOf(s.resource ?? {}),
  instrumentationLibrary: s.scope,
}));

const logs = (request.logs ?? []).map((r) => ({
  hrTime: hrTime(r.timeNanos),
  hrTimeObserved: hrTime(r.observedNanos),
  severityNumber: r.severityNumber,
  severityText: r.severityText,
  body: r.body,
  attributes: r.attributes ?? {},
  droppedAttributesCount: 0,
  spanContext: r.traceId ? { traceId: r.traceId, spanId: r.spanId, traceFlags: r.traceFlags } : undefined,
  resource: resourceOf(r.resource ?? {}),
  instrumentationScope: r.scope,
}));

const kinds = { sum: DataPointType.SUM, gauge: DataPointType.GAUGE, histogram: DataPointType.HISTOGRAM };
const metrics = request.metrics && {
  resource: resourceOf(request.metrics.resource ?? {}),
  scopeMetrics: request.metrics.scopes.map((s) => ({
    scope: s.scope,
    metrics: s.metrics.map((m) => ({
      descriptor: { name: m.name, description: m.description, unit: m.unit,
                    valueType: m.valueType === 'int' ? ValueType.INT : ValueType.DOUBLE },
      aggregationTemporality: AggregationTemporality.CUMULATIVE,
      dataPointType: kinds[m.kind],
      isMonotonic: m.monotonic,
      dataPoints: m.points.map((p) => ({
        attributes: p.attributes ?? {},
        startTime: hrTime(p.startNanos),
        endTime: hrTime(p.timeNanos),
        value: m.kind === 'histogram'
          ? { count: p.count, sum: p.sum, min: p.min, max: p.max, buckets: { boundaries: p.bounds, counts: p.counts } }
          : p.value,
      })),
    })),
  })),
};

const decode = (bytes) => JSON.parse(new TextDecoder().decode(bytes));
process.stdout.write(JSON.stringify({
  traces: decode(JsonTraceSerializer.serializeRequest(spans)),
  logs: decode(JsonLogsSerializer.serializeRequest(logs)),
  metrics: metrics ? decode(JsonMetricsSerializer.serializeRequest(metrics)) : null,
}));
