// Propagation of the trace (and baggage) across process boundaries through text headers.
//
// A propagator writes the context's span into a carrier of header-like pairs (Inject) and reads a remote
// parent back from one (Extract). The HTTP layer adapts its header map to TextMapCarrier.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"

namespace platform::telemetry {

class TextMapCarrier {
 public:
  virtual ~TextMapCarrier() = default;
  // The value under key, matched without regard to case (as HTTP header names are); empty when absent.
  virtual std::string Get(std::string_view key) const = 0;
  // Sets key to value, replacing an earlier value.
  virtual void Set(std::string_view key, std::string_view value) = 0;
  virtual std::vector<std::string> Keys() const = 0;
};

// A carrier over a map with lower-cased keys.
class MapCarrier final : public TextMapCarrier {
 public:
  MapCarrier() = default;
  MapCarrier(std::initializer_list<std::pair<const std::string, std::string>> items);
  std::string Get(std::string_view key) const override;
  void Set(std::string_view key, std::string_view value) override;
  std::vector<std::string> Keys() const override;
  const std::map<std::string, std::string>& Items() const { return items_; }

 private:
  std::map<std::string, std::string> items_;
};

class TextMapPropagator {
 public:
  virtual ~TextMapPropagator() = default;
  virtual void Inject(const Context& ctx, TextMapCarrier& carrier) const = 0;
  // ctx with what the carrier holds; ctx unchanged when the carrier holds nothing valid.
  virtual Context Extract(const Context& ctx, const TextMapCarrier& carrier) const = 0;
  // The keys this propagator reads and writes.
  virtual std::vector<std::string> Fields() const = 0;
};

// W3C Trace Context: "traceparent" (version-traceid-spanid-flags, lower-case hexadecimal, identifiers not
// zero) and "tracestate". An extracted parent is marked remote; only the sampled flag is kept.
class TraceContextPropagator final : public TextMapPropagator {
 public:
  void Inject(const Context& ctx, TextMapCarrier& carrier) const override;
  Context Extract(const Context& ctx, const TextMapCarrier& carrier) const override;
  std::vector<std::string> Fields() const override { return {"traceparent", "tracestate"}; }
};

// Runs its propagators in order; with none it does nothing.
class CompositePropagator final : public TextMapPropagator {
 public:
  explicit CompositePropagator(std::vector<std::shared_ptr<TextMapPropagator>> propagators = {});
  void Inject(const Context& ctx, TextMapCarrier& carrier) const override;
  Context Extract(const Context& ctx, const TextMapCarrier& carrier) const override;
  std::vector<std::string> Fields() const override;

 private:
  std::vector<std::shared_ptr<TextMapPropagator>> propagators_;
};

}  // namespace platform::telemetry
