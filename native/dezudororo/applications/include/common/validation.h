// Validators check one condition of the machine before an installation step and answer with an error (empty
// when the condition holds). Validations combine them: all must pass (And) or one must pass (Or); each
// member's failure is routed through an error-handling strategy chosen by a mode.
//
//   auto checks = AppBackup::CreateStrictAndValidation();
//   checks->Add(powershell, AppBackup::EHM_TRACE);  // traced, the run goes on
//   checks->Add(dotnet, AppBackup::EHM_THROW);      // ends the run, becomes its result
//   Common::Error failed = checks->Validate();
//
// Validations are built and run by one thread; members and strategies live as long as the validation.
#pragma once

#include <cstdint>
#include <memory>

#include "common/error.h"
#include "dezudororo/applications/include/common/error_strategy.h"

namespace AppBackup {

namespace Diagnostics {

class Validator {
 public:
  virtual ~Validator() = default;
  // Empty when the condition holds; an implementation may also throw a Common::Error.
  virtual Common::Error Validate() = 0;
};

class Validation : public Validator {
 public:
  // The member runs with the mode's strategy behind the given one. Every mode is accepted.
  virtual void Add(std::shared_ptr<Validator> validator, std::int32_t mode,
                   std::shared_ptr<ErrorHandlingStrategy> strategy) = 0;
  // The member runs with the mode's strategy; EHM_SILENT is refused with the expression-test error.
  virtual void Add(std::shared_ptr<Validator> validator, std::int32_t mode) = 0;
};

}  // namespace Diagnostics

// Error-handling modes: pass the failure on, trace it at level 3 and pass it on, throw it.
inline constexpr std::int32_t EHM_SILENT = 0;
inline constexpr std::int32_t EHM_TRACE = 1;
inline constexpr std::int32_t EHM_THROW = 2;

// The mode's strategy: null, tracing at level 3, throwing; any other mode throws 0x15D0022.
std::unique_ptr<ErrorHandlingStrategy> CreateStrategyByMode(std::int32_t mode);

// Members run in insertion order; a thrown error ends the run and is its result. Every member failure reaches
// its strategy.
std::unique_ptr<Diagnostics::Validation> CreateStrictAndValidation();
// The same, but a failure reaches its strategy only when its chain holds an installer return code; other
// failures are traced at level 3 and dropped.
std::unique_ptr<Diagnostics::Validation> CreateAndValidation();
// Passes as soon as a member passes (a member whose strategy does not throw passes); when every member fails,
// their errors are traced at level 3 and the result is failure (which may be empty).
std::unique_ptr<Diagnostics::Validation> CreateOrValidation(const Common::Error& failure);
// Always passes.
std::unique_ptr<Diagnostics::Validator> CreateDummyValidator();

}  // namespace AppBackup
