/*
 * Keeps the process-wide handler behind an atomic shared pointer, where null stands for the
 * default of writing to standard error.
 */
#include "platform/telemetry/error_handler.h"

#include <atomic>
#include <cstdio>
#include <memory>

namespace platform::telemetry {
namespace {

std::atomic<std::shared_ptr<const ErrorHandler>>& Holder() {
  static std::atomic<std::shared_ptr<const ErrorHandler>> holder;
  return holder;
}

}  // namespace

void SetErrorHandler(ErrorHandler handler) {
  Holder().store(handler ? std::make_shared<const ErrorHandler>(std::move(handler)) : nullptr);
}

void HandleError(const Error& err) {
  // The loaded pointer keeps the handler alive through the call even when another thread replaces
  // it meanwhile.
  if (auto handler = Holder().load()) {
    (*handler)(err);
    return;
  }
  const std::string text = err.Message();
  std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace platform::telemetry
