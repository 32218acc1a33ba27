// W3C Baggage: application-defined key-value pairs that travel with a request in the "baggage" header.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/telemetry/propagation.h"

namespace platform::telemetry {

struct BaggageProperty {
  std::string key;
  std::optional<std::string> value;
  bool operator==(const BaggageProperty&) const = default;
};

struct BaggageMember {
  std::string key;    // an HTTP token
  std::string value;  // decoded; percent-encoded on the wire
  std::vector<BaggageProperty> properties;
  bool operator==(const BaggageMember&) const = default;
};

// An immutable list of members with unique keys, in the order they were read or set.
class Baggage {
 public:
  Baggage() = default;

  // Reads a "baggage" header value: "k1=v1;prop,k2=v2". Fails on a malformed member, more than 180 members,
  // a member over 4096 bytes or a header over 8192 bytes.
  static Result<Baggage> Parse(std::string_view header);
  std::string String() const;

  std::span<const BaggageMember> Members() const { return members_; }
  const BaggageMember* Member(std::string_view key) const;
  // A baggage with member set (replacing one of the same key); fails on an invalid key or property.
  Result<Baggage> SetMember(BaggageMember member) const;
  Baggage DeleteMember(std::string_view key) const;
  std::size_t Len() const { return members_.size(); }
  bool operator==(const Baggage&) const = default;

 private:
  std::vector<BaggageMember> members_;
};

Context ContextWithBaggage(const Context& parent, Baggage baggage);
// The baggage in ctx, or an empty one.
Baggage BaggageFromContext(const Context& ctx);

// Injects the context's baggage as "baggage" when it has members; Extract replaces the context's baggage
// with a valid header's.
class BaggagePropagator final : public TextMapPropagator {
 public:
  void Inject(const Context& ctx, TextMapCarrier& carrier) const override;
  Context Extract(const Context& ctx, const TextMapCarrier& carrier) const override;
  std::vector<std::string> Fields() const override { return {"baggage"}; }
};

}  // namespace platform::telemetry
