// The W3C "tracestate" list: vendor entries carried along with a trace.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace platform::telemetry {

// An immutable list of at most 32 key=value members, newest first.
class TraceState {
 public:
  TraceState() = default;

  // Reads a "tracestate" header value; fails on a malformed or duplicate member or more than 32 members.
  static Result<TraceState> Parse(std::string_view header);

  // "k1=v1,k2=v2".
  std::string String() const;
  // The member's value, or an empty text.
  std::string Get(std::string_view key) const;
  // A list with key set to value in front (replacing an earlier member); fails on an invalid key or value,
  // or when the list is full.
  Result<TraceState> Insert(std::string_view key, std::string_view value) const;
  TraceState Delete(std::string_view key) const;
  std::size_t Len() const { return members_.size(); }
  bool Empty() const { return members_.empty(); }
  bool operator==(const TraceState&) const = default;

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

}  // namespace platform::telemetry
