// The checks of the uninstaller's command line: which options must come together, which exclude each other,
// which values an option may take, which components exist, which tokens were not understood. A check reads
// the parsed command line through the options processor (a value only once the option was found present)
// and reports each violation as an issue (kind 2) to a consumer; it changes nothing and raises nothing.
//
//   HalbrinInstaller::PortOptionsCheck check(processor, "web-server-port");
//   check.Verify(consumer);  // "'12a' is an invalid value for parameter 'web-server-port'."
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/noncopyable.h"
#include "dezudororo/installer/applications/common/logic/options_processor.h"
#include "dezudororo/installer/domain/configuration/specification.h"
#include "dezudororo/installer/domain/installer/inspection.h"

namespace DezudororoInstaller {

inline constexpr std::int32_t kOptionIssueKind = 2;

struct Issue {
  std::int32_t kind = kOptionIssueKind;
  std::wstring text;
};

using IssueConsumer = Consumer<const Issue&>;

class Check : Common::NonCopyable {
 public:
  virtual ~Check() = default;
  virtual void Verify(IssueConsumer& consumer) = 0;
};

}  // namespace DezudororoInstaller

namespace HalbrinInstaller {

// The base of the checks: the processor and the issue patterns.
class OptionsCheck : public DezudororoInstaller::Check {
 public:
  explicit OptionsCheck(std::shared_ptr<OptionsProcessor> processor) : processor_(std::move(processor)) {}

 protected:
  bool Has(const std::string& name) const { return processor_->HasOption(name); }
  std::wstring Value(const std::string& name) const { return processor_->GetOption(name); }

  std::shared_ptr<OptionsProcessor> processor_;
};

// The type option T with its login L and password P: "system" and "new" take neither, "custom" both.
struct AccountOptionNames {
  std::string type;
  std::string login;
  std::string password;
};

class AccountOptionsCheck final : public OptionsCheck {
 public:
  AccountOptionsCheck(std::shared_ptr<OptionsProcessor> processor, AccountOptionNames names)
      : OptionsCheck(std::move(processor)), names_(std::move(names)) {}
  void Verify(DezudororoInstaller::IssueConsumer& consumer) override;

 private:
  AccountOptionNames names_;
};

// The management server's database: "built-in" or "mssql" with its instance, and the "user:password" text.
class VexmorDbOptionsCheck final : public OptionsCheck {
 public:
  using OptionsCheck::OptionsCheck;
  void Verify(DezudororoInstaller::IssueConsumer& consumer) override;
};

// The items of add-components and remove-components against the specification's selectable components and
// component groups.
class ComponentsOptionsCheck final : public OptionsCheck {
 public:
  ComponentsOptionsCheck(std::shared_ptr<OptionsProcessor> processor,
                         std::shared_ptr<DezudororoInstaller::Specification> specification)
      : OptionsCheck(std::move(processor)), specification_(std::move(specification)) {}
  void Verify(DezudororoInstaller::IssueConsumer& consumer) override;

 private:
  std::shared_ptr<DezudororoInstaller::Specification> specification_;
};

class EsxiOptionsCheck final : public OptionsCheck {
 public:
  using OptionsCheck::OptionsCheck;
  void Verify(DezudororoInstaller::IssueConsumer& consumer) override;
};

class HttpProxyOptionsCheck final : public OptionsCheck {
 public:
  using OptionsCheck::OptionsCheck;
  void Verify(DezudororoInstaller::IssueConsumer& consumer) override;
};

// "language" against the program's available languages (its archive's "locales").
class LanguageOptionsCheck final : public OptionsCheck {
 public:
  using OptionsCheck::OptionsCheck;
  void Verify(DezudororoInstaller::IssueConsumer& consumer) override;
};

// Decimal digits only; the range is not checked.
class PortOptionsCheck final : public OptionsCheck {
 public:
  PortOptionsCheck(std::shared_ptr<OptionsProcessor> processor, std::string name)
      : OptionsCheck(std::move(processor)), name_(std::move(name)) {}
  void Verify(DezudororoInstaller::IssueConsumer& consumer) override;

 private:
  std::string name_;
};

class RegistrationOptionsCheck final : public OptionsCheck {
 public:
  using OptionsCheck::OptionsCheck;
  void Verify(DezudororoInstaller::IssueConsumer& consumer) override;
};

// Every token the processor could not match, in its order.
class UnrecognizedOptionsCheck final : public OptionsCheck {
 public:
  using OptionsCheck::OptionsCheck;
  void Verify(DezudororoInstaller::IssueConsumer& consumer) override;
};

}  // namespace HalbrinInstaller
