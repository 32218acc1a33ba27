// What happens to an error that is not necessarily fatal: a strategy chosen by the caller passes it on,
// traces it, throws it, or hands it through two strategies in turn. A strategy is never given an empty error:
// each checks and throws the expression-test error ("err") instead.
//
//   auto strategy = AppBackup::CreateCompositeErrorStrategy(AppBackup::CreateTracingErrorStrategy(3),
//                                                           AppBackup::CreateThrowingErrorStrategy());
//   strategy->OnError(error);  // traced once, then thrown
#pragma once

#include <cstdint>
#include <memory>

#include "common/error.h"
#include "dezudororo/applications/include/common/ptr_holder.h"

namespace AppBackup {

class ErrorHandlingStrategy {
 public:
  virtual Common::Error OnError(const Common::Error& error) = 0;
  virtual ~ErrorHandlingStrategy() = default;
};

// Hands the error on unchanged.
std::unique_ptr<ErrorHandlingStrategy> CreateNullErrorStrategy();
// Traces the error at the level (TraceErrorAtLevel), then hands it on.
std::unique_ptr<ErrorHandlingStrategy> CreateTracingErrorStrategy(std::int32_t level);
// Throws the error as it is.
std::unique_ptr<ErrorHandlingStrategy> CreateThrowingErrorStrategy();
// The error through first, then first's result through second; an empty result of either throws the
// expression-test error ("error"). The holders may own, share or borrow their strategies.
std::unique_ptr<ErrorHandlingStrategy> CreateCompositeErrorStrategy(PtrHolder<ErrorHandlingStrategy> first,
                                                                    PtrHolder<ErrorHandlingStrategy> second);

// The filter in front of a strategy that only installer return codes should reach: a set error whose chain
// holds no return-code record is traced at level 3 and becomes the empty error; anything else passes.
Common::Error KeepReturnCodeErrors(const Common::Error& error);

}  // namespace AppBackup
