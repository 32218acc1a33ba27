/*
 * Keeps one atomic holder each for the tracer provider, the meter provider and the propagator; the
 * public getters and setters only pass through to them. The holders are function-local statics
 * built on first use, so they also work when called while other globals are still being
 * initialized.
 */
#include "platform/telemetry/global.h"

#include <atomic>

namespace platform::telemetry {
namespace {

// A holder whose empty state means the default.
template <class T, class Default>
class Holder {
 public:
  std::shared_ptr<T> Get() {
    // Loads once and returns that same pointer; a second load could see null after a concurrent
    // Set.
    if (auto v = value_.load()) return v;
    // One default per holder type, made at the first Get that finds nothing set and shared by
    // later ones.
    static const std::shared_ptr<T> kDefault = std::make_shared<Default>();
    return kDefault;
  }
  void Set(std::shared_ptr<T> v) { value_.store(std::move(v)); }

 private:
  std::atomic<std::shared_ptr<T>> value_;
};

Holder<TracerProvider, NoopTracerProvider>& Tracers() {
  static Holder<TracerProvider, NoopTracerProvider> holder;
  return holder;
}

Holder<MeterProvider, NoopMeterProvider>& Meters() {
  static Holder<MeterProvider, NoopMeterProvider> holder;
  return holder;
}

Holder<TextMapPropagator, CompositePropagator>& Propagators() {
  static Holder<TextMapPropagator, CompositePropagator> holder;
  return holder;
}

}  // namespace

std::shared_ptr<TracerProvider> GetTracerProvider() { return Tracers().Get(); }
void SetTracerProvider(std::shared_ptr<TracerProvider> provider) { Tracers().Set(std::move(provider)); }

std::shared_ptr<MeterProvider> GetMeterProvider() { return Meters().Get(); }
void SetMeterProvider(std::shared_ptr<MeterProvider> provider) { Meters().Set(std::move(provider)); }

std::shared_ptr<TextMapPropagator> GetTextMapPropagator() { return Propagators().Get(); }
void SetTextMapPropagator(std::shared_ptr<TextMapPropagator> propagator) { Propagators().Set(std::move(propagator)); }

}  // namespace platform::telemetry
