// Context helpers of the agent core: the key under which the local server keeps each request's id, and a
// context that keeps only its parent's deadline and cancellation.
//
//   ctx = contextx::WithRequestID(ctx, 42);
//   if (const std::uint64_t* id = contextx::RequestID(ctx)) ...
//   auto forwarded = contextx::noValueContext(ctx);  // same deadline and cancellation, no request id
#pragma once

#include <cstdint>

#include "platform/context.h"

namespace ovmera::x::contextx {

// The integer names of the agent core's context keys.
enum class ctxKey : int { RequestID = 1 };

// Key RequestID: the request id that the local server assigns to every request.
extern const platform::ContextKey<std::uint64_t> kRequestID;

platform::Context WithRequestID(const platform::Context& parent, std::uint64_t id);
// The request id of ctx, or nullptr.
const std::uint64_t* RequestID(const platform::Context& ctx);

// A context with parent's deadline, cancellation and error, in which no value is found.
platform::Context noValueContext(const platform::Context& parent);

}  // namespace ovmera::x::contextx
