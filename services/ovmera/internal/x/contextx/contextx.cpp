#include "ovmera/internal/x/contextx/contextx.h"

namespace ovmera::x::contextx {

const platform::ContextKey<std::uint64_t> kRequestID{"request-id"};

platform::Context WithRequestID(const platform::Context& parent, std::uint64_t id) {
  return platform::WithValue(parent, kRequestID, id);
}

const std::uint64_t* RequestID(const platform::Context& ctx) {
  return ctx.Value(kRequestID);
}

platform::Context noValueContext(const platform::Context& parent) {
  return platform::WithoutValues(parent);
}

}  // namespace ovmera::x::contextx
