/*
 * Offers interchangeable ways to react to an error: hand it back, trace it and hand it back, throw
 * it, or run two reactions in sequence. Each one rejects an empty error by throwing an
 * expression-test error. A composite feeds the result of its first strategy to its second, so
 * order matters: tracing before throwing records the error, while the reverse would throw before
 * the trace ran.
 */
#include "dezudororo/applications/include/common/error_strategy.h"

#include <utility>

#include "common/assert.h"
#include "dezudororo/applications/include/common/errors.h"

namespace AppBackup {
namespace {

// Strategies are never given an empty error.
void CheckGiven(const Common::Error& error) {
  if (!error) throw MakeExpressionTestError(COMMON_ERROR_SITE, "err");
}

class NullErrorStrategy final : public ErrorHandlingStrategy {
 public:
  Common::Error OnError(const Common::Error& error) override {
    CheckGiven(error);
    return error;
  }
};

class TracingErrorStrategy final : public ErrorHandlingStrategy {
 public:
  explicit TracingErrorStrategy(std::int32_t level) : level_(level) {}
  Common::Error OnError(const Common::Error& error) override {
    CheckGiven(error);
    // The returned flag can be ignored because CheckGiven has already ruled out an empty error.
    TraceErrorAtLevel(level_, error);
    return error;
  }

 private:
  std::int32_t level_;
};

class ThrowingErrorStrategy final : public ErrorHandlingStrategy {
 public:
  Common::Error OnError(const Common::Error& error) override {
    CheckGiven(error);
    // Leaves as a Common::Error, so a composite holding this strategy passes the exception on and
    // skips whatever follows.
    throw error;
  }
};

class CompositeErrorStrategy final : public ErrorHandlingStrategy {
 public:
  CompositeErrorStrategy(PtrHolder<ErrorHandlingStrategy> first, PtrHolder<ErrorHandlingStrategy> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  Common::Error OnError(const Common::Error& error) override {
    // The second strategy sees what the first returned, which may differ from the original error.
    // An empty result from either one breaks the contract and throws.
    const Common::Error passed = first_->OnError(error);
    if (!passed) throw MakeExpressionTestError(COMMON_ERROR_SITE, "error");
    Common::Error result = second_->OnError(passed);
    if (!result) throw MakeExpressionTestError(COMMON_ERROR_SITE, "error");
    return result;
  }

 private:
  // Released second first.
  PtrHolder<ErrorHandlingStrategy> first_;
  PtrHolder<ErrorHandlingStrategy> second_;
};

}  // namespace

std::unique_ptr<ErrorHandlingStrategy> CreateNullErrorStrategy() {
  return std::make_unique<NullErrorStrategy>();
}

std::unique_ptr<ErrorHandlingStrategy> CreateTracingErrorStrategy(std::int32_t level) {
  return std::make_unique<TracingErrorStrategy>(level);
}

std::unique_ptr<ErrorHandlingStrategy> CreateThrowingErrorStrategy() {
  return std::make_unique<ThrowingErrorStrategy>();
}

std::unique_ptr<ErrorHandlingStrategy> CreateCompositeErrorStrategy(PtrHolder<ErrorHandlingStrategy> first,
                                                                    PtrHolder<ErrorHandlingStrategy> second) {
  return std::make_unique<CompositeErrorStrategy>(std::move(first), std::move(second));
}

Common::Error KeepReturnCodeErrors(const Common::Error& error) {
  // An empty error and one with a return-code error anywhere in its chain go back to the caller
  // unchanged.
  if (!error || HasReturnCodeError(error)) return error;
  // Other errors are traced at level 3 and then swallowed: the caller receives an empty Error and
  // carries on as if nothing had failed.
  Common::GetProcessTracer().Error(nullptr, 3, error);
  return {};
}

}  // namespace AppBackup
