// How the connector's request handlers log a failure: at ERROR, unless the request was canceled.
#pragma once

#include "platform/context.h"
#include "platform/error.h"
#include "quorvane/internal/log/attributes.h"
#include "skelmar/skelmar.h"

namespace quorvane::log {

// ERROR, or DEBUG when the request was canceled (its caller left, so its context or the failure is "context
// canceled"): a caller that goes away is no fault of the program.
skelmar::Level FailureLevel(const platform::Context& ctx, const platform::Error& err);

// Logs msg with the error attribute and args at FailureLevel.
template <class... A>
void Failure(skelmar::Skelmar& l, const platform::Context& ctx, skelmar::Message msg,
             const platform::Error& err, const A&... args) {
  l.Log(ctx, FailureLevel(ctx, err), std::move(msg), Error(err), args...);
}

// Logs a reply that could not be written under msg, at FailureLevel; nothing when it was written.
void Written(skelmar::Skelmar& l, const platform::Context& ctx, const platform::Result<void>& written,
             skelmar::Message msg = "write error to response");

}  // namespace quorvane::log
