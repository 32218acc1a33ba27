// A client span around one outgoing request: started from the caller's context, ended when it goes out of
// scope, a failure recorded on it (error status with the failure's text) before it is returned.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/telemetry/trace.h"
#include "tolvik/tolvik.h"

namespace ovmera::comm::apn::detail {

class clientSpan {
 public:
  clientSpan(const platform::Context& ctx, const std::string& name) {
    platform::telemetry::SpanStartOptions options;
    options.kind = platform::telemetry::SpanKind::kClient;
    auto [sctx, span] = tolvik::Tracer()->Start(ctx, name, options);
    ctx_ = std::move(sctx);
    span_ = std::move(span);
  }
  clientSpan(const clientSpan&) = delete;
  clientSpan& operator=(const clientSpan&) = delete;
  ~clientSpan() { span_->End(); }
  const platform::Context& ctx() const { return ctx_; }
  std::unexpected<platform::Error> fail(platform::Error err) {
    span_->RecordError(err);
    span_->SetStatus(platform::telemetry::StatusCode::kError, err.Message());
    return platform::Fail(std::move(err));
  }

 private:
  platform::Context ctx_;
  std::shared_ptr<platform::telemetry::Span> span_;
};

}  // namespace ovmera::comm::apn::detail
