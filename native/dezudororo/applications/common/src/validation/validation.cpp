// The validations: members wrapped with their strategies and routing, run all (And) or until one passes (Or).
#include "dezudororo/applications/include/common/validation.h"

#include <list>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "common/messages.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/enumerator/enumerators.h"
#include "dezudororo/applications/include/common/errors.h"
#include "dezudororo/applications/msexchange/managers/common/common_utils.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace AppBackup {
namespace {

using Diagnostics::Validator;
using Routing = void (*)(Validator& validator, ErrorHandlingStrategy& strategy);

// Every failure reaches the strategy; what the strategy returns is dropped.
void ReportEveryError(Validator& validator, ErrorHandlingStrategy& strategy) {
  if (const Common::Error error = validator.Validate()) strategy.OnError(error);
}

// Only failures that carry an installer return code reach the strategy.
void ReportReturnCodeErrors(Validator& validator, ErrorHandlingStrategy& strategy) {
  if (const Common::Error error = KeepReturnCodeErrors(validator.Validate())) strategy.OnError(error);
}

// A member as the validation runs it: passes unless its strategy throws.
class ErrorsValidator final : public Validator {
 public:
  ErrorsValidator(std::shared_ptr<Validator> validator, std::unique_ptr<ErrorHandlingStrategy> strategy,
                  Routing routing)
      : validator_(std::move(validator)), strategy_(std::move(strategy)), routing_(routing) {}
  Common::Error Validate() override {
    routing_(*validator_, *strategy_);
    return {};
  }

 private:
  std::shared_ptr<Validator> validator_;
  std::unique_ptr<ErrorHandlingStrategy> strategy_;
  Routing routing_;
};

class BaseValidation : public Diagnostics::Validation {
 public:
  explicit BaseValidation(Routing routing) : routing_(routing) {}

  void Add(std::shared_ptr<Validator> validator, std::int32_t mode,
           std::shared_ptr<ErrorHandlingStrategy> strategy) override {
    if (!strategy) throw MakeExpressionTestError(COMMON_ERROR_SITE, "strategy");
    std::unique_ptr<ErrorHandlingStrategy> by_mode = CreateStrategyByMode(mode);
    Append(std::move(validator), CreateCompositeErrorStrategy(std::move(strategy), std::move(by_mode)));
  }

  void Add(std::shared_ptr<Validator> validator, std::int32_t mode) override {
    if (mode == EHM_SILENT) {
      throw MakeExpressionTestError(
          COMMON_ERROR_SITE_AT("dezudororo/applications/common/src/validation/validation",
                               "`anonymous-namespace'::BaseValidation::Add", __LINE__),
          "mode != EHM_SILENT");
    }
    Append(std::move(validator), CreateStrategyByMode(mode));
  }

 protected:
  std::vector<std::shared_ptr<Validator>> members_;

 private:
  void Append(std::shared_ptr<Validator> validator, std::unique_ptr<ErrorHandlingStrategy> strategy) {
    if (!validator) throw MakeExpressionTestError(COMMON_ERROR_SITE, "validator");
    members_.push_back(
        std::make_shared<ErrorsValidator>(std::move(validator), std::move(strategy), routing_));
  }

  Routing routing_;
};

class AndValidation final : public BaseValidation {
 public:
  using BaseValidation::BaseValidation;
  Common::Error Validate() override {
    try {
      for (const std::shared_ptr<Validator>& member : members_) member->Validate();
    } catch (const Common::Error& error) {
      return error;
    }
    return {};
  }
};

Common::Error ValidatorToError(const std::shared_ptr<Validator>& validator) {
  try {
    return validator->Validate();
  } catch (const Common::Error& error) {
    return error;
  }
}

bool IsSuccess(const Common::Error& error) {
  return !error;
}

class OrValidation final : public BaseValidation {
 public:
  OrValidation(Routing routing, const Common::Error& failure) : BaseValidation(routing), failure_(failure) {}
  Common::Error Validate() override {
    try {
      // The members' errors in order, up to the first member that passes; each member runs once.
      auto errors = CreateLimitedByConditionDataEnumerator(
          CreateUnaryTransformingDataEnumerator(
              CreateShallowDataEnumerator(members_.cbegin(), members_.cend()), &ValidatorToError),
          &IsSuccess);
      std::list<Common::Error> failed;
      CollectValues(*errors, failed);
      if (failed.empty() || failed.size() < members_.size()) return {};
      for (const Common::Error& error : failed) {
        if (error) Common::GetProcessTracer().Error(nullptr, 3, error);
      }
      return failure_;
    } catch (const Common::Error& error) {
      return error;
    }
  }

 private:
  Common::Error failure_;
};

class DummyValidator final : public Validator {
 public:
  Common::Error Validate() override { return {}; }
};

}  // namespace

std::unique_ptr<ErrorHandlingStrategy> CreateStrategyByMode(std::int32_t mode) {
  switch (mode) {
    case EHM_SILENT:
      return CreateNullErrorStrategy();
    case EHM_TRACE:
      return CreateTracingErrorStrategy(3);
    case EHM_THROW:
      return CreateThrowingErrorStrategy();
    default:
      throw MakeErrorWithNumber(
          COMMON_ERROR_SITE, kUnknownHandlingModeCode,
          Common::GetMessageText(CustomActionFramework::Msg::AppBackupUnknownHandlingMode), mode);
  }
}

std::unique_ptr<Diagnostics::Validation> CreateStrictAndValidation() {
  return std::make_unique<AndValidation>(&ReportEveryError);
}

std::unique_ptr<Diagnostics::Validation> CreateAndValidation() {
  return std::make_unique<AndValidation>(&ReportReturnCodeErrors);
}

std::unique_ptr<Diagnostics::Validation> CreateOrValidation(const Common::Error& failure) {
  return std::make_unique<OrValidation>(&ReportEveryError, failure);
}

std::unique_ptr<Diagnostics::Validator> CreateDummyValidator() {
  return std::make_unique<DummyValidator>();
}

}  // namespace AppBackup
