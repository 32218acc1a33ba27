// The process-wide tracer provider, meter provider and propagator. Each starts as a no-op (nothing recorded,
// nothing injected) and can be read and replaced atomically from any thread.
#pragma once

#include <memory>

#include "platform/telemetry/metric.h"
#include "platform/telemetry/propagation.h"
#include "platform/telemetry/trace.h"

namespace platform::telemetry {

std::shared_ptr<TracerProvider> GetTracerProvider();
// A null provider restores the no-op one.
void SetTracerProvider(std::shared_ptr<TracerProvider> provider);

std::shared_ptr<MeterProvider> GetMeterProvider();
void SetMeterProvider(std::shared_ptr<MeterProvider> provider);

std::shared_ptr<TextMapPropagator> GetTextMapPropagator();
// A null propagator restores the one that does nothing.
void SetTextMapPropagator(std::shared_ptr<TextMapPropagator> propagator);

}  // namespace platform::telemetry
