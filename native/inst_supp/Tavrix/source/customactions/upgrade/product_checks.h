// The product-checking framework of brovin's upgrade actions: sources that enumerate items (the product codes
// related to an upgrade code, the rows of the Upgrade and RestrictedProducts tables), consumers, converters,
// filters and switches between them, and operations that join one source to one consumer, run at most once
// and are guarded by a "done" property. CheckingOperations runs a list of them and turns what the restriction
// checkers collected into a fatal installation error.
//
//   auto collector = std::make_shared<StringCollector>();
//   CheckingOperations operations(install, collector, tracer);
//   operations.Add(CreateOperation(source, consumer, L"DETECTRESTRICTEDPRODUCTSDONE", tracer, install));
//   operations.Execute();   // Common::Error 0xDC0017 when restrictions are not met
//
// Lines go through the action's tracer, each behind the writing function's name text
// ("`anonymous-namespace'::CheckingOperations::Execute: Done."). Failures are Common::Error 0xDC0017.
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/noncopyable.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action/impl/action_logic.h"

class si_file;

namespace Tavrix::Upgrade {

using TracerPtr = std::shared_ptr<CustomAction::Tracer>;

inline constexpr std::uint32_t kInternalError = 0xDC0017;

// The upgrade-table attribute bits the range test reads.
inline constexpr unsigned long kOnlyDetect = 0x2;
inline constexpr unsigned long kMinInclusive = 0x100;
inline constexpr unsigned long kMaxInclusive = 0x200;

struct InstalledProductInfo {
  std::wstring UpgradeCode;
  std::wstring VersionMin;
  std::wstring VersionMax;
  std::wstring Attributes;  // decimal
};

struct ProductInfo {
  std::wstring ProductName;
  std::wstring ProductCode;
  std::wstring VersionString;
  std::wstring Language;
  std::wstring InstallLocation;
};

// major.minor.build; of four numbers the third is skipped (18.1.0.41198 reads as 18.1.41198). Fewer than two
// dots: invalid, all 0.
struct ParsedVersion {
  bool valid = false;
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t build = 0;
  auto operator<=>(const ParsedVersion& other) const {
    if (major != other.major) return major <=> other.major;
    if (minor != other.minor) return minor <=> other.minor;
    return build <=> other.build;
  }
  bool operator==(const ParsedVersion& other) const {
    return major == other.major && minor == other.minor && build == other.build;
  }
};
ParsedVersion ParseVersion(const std::wstring& text);

// Bit 0x2: never. Equal to the minimum with 0x100, or to the maximum with 0x200: in range. Else strictly between.
bool IsVersionInRange(const std::wstring& version, const std::wstring& version_min, const std::wstring& version_max,
                      const std::wstring& attributes);

// The writing function's line: "`anonymous-namespace'::" + function + text.
void TraceFrom(CustomAction::Tracer& tracer, const wchar_t* function, const std::wstring& text);
// The internal error at the site, with an optional text.
Common::Error InternalError(const Common::ErrorLocation& location, const std::wstring& text = {});

// The end of an action after a caught error: "Error occured: <text>", "Done." and 1603.
UINT ActionFailed(CustomAction::Tracer& tracer, const Common::Error& error);

// The frame of a checking action: "Started.", the work, "Done." and 0; a Common::Error ends it through
// ActionFailed. No tracer: 1603.
template <typename Work>
UINT RunFramed(MSIHANDLE install, const wchar_t* name, Work work) {
  const TracerPtr tracer = CustomAction::MakeActionTracer(install, name);
  if (tracer == nullptr) return ERROR_INSTALL_FAILURE;
  CustomAction::TraceLine(*tracer, L"Started.");
  try {
    work(tracer);
  } catch (const Common::Error& error) {
    return ActionFailed(*tracer, error);
  }
  CustomAction::TraceLine(*tracer, L"Done.");
  return ERROR_SUCCESS;
}

template <typename Element>
class Consumer : Common::NonCopyable {
 public:
  virtual ~Consumer() = default;
  virtual void OnData(const Element& element) = 0;
};

template <typename Element>
class Source : Common::NonCopyable {
 public:
  virtual ~Source() = default;
  virtual void Enumerate(Consumer<Element>& consumer) = 0;
};

template <typename Element>
using ConsumerPtr = std::shared_ptr<Consumer<Element>>;

// Queries on installed products.
// The related product of that index; 259 ends silently, other failures end with a line.
std::wstring GetRelatedProduct(const std::wstring& upgrade_code, DWORD index, CustomAction::Tracer& tracer);
// State 5 only.
bool ProductIsInstalled(const std::wstring& product_code, CustomAction::Tracer& tracer);
// The product's information; a failure is the internal error with the installer's result nested.
std::wstring GetPropertyFromCachedMsi(const std::wstring& product_code, const std::wstring& property);
// The file opened for reading through the NT root directory; a failure is the internal error with the file
// library's error nested.
std::unique_ptr<si_file> OpenFile(const std::wstring& path);
// Logs "'<name>' = '<value>'." and answers whether the value is not empty.
bool IsPropertySet(CustomAction::Tracer& tracer, MSIHANDLE install, const std::wstring& name);

class RelatedProductCodeSource final : public Source<std::wstring> {
 public:
  RelatedProductCodeSource(std::wstring upgrade_code, TracerPtr tracer)
      : upgrade_code_(std::move(upgrade_code)), tracer_(std::move(tracer)) {}
  void Enumerate(Consumer<std::wstring>& consumer) override;

 private:
  std::wstring upgrade_code_;
  TracerPtr tracer_;
};

class BaseProductInfoSource : public Source<InstalledProductInfo> {
 public:
  BaseProductInfoSource(MSIHANDLE install, TracerPtr tracer) : install_(install), tracer_(std::move(tracer)) {}
  void Enumerate(Consumer<InstalledProductInfo>& consumer) override;
  virtual std::wstring GetQuery() = 0;
  virtual InstalledProductInfo MakeProductInfo(const std::vector<std::wstring>& row) = 0;

 private:
  MSIHANDLE install_;
  TracerPtr tracer_;
};

class UpgradeProductInfoSource final : public BaseProductInfoSource {
 public:
  using BaseProductInfoSource::BaseProductInfoSource;
  std::wstring GetQuery() override;
  InstalledProductInfo MakeProductInfo(const std::vector<std::wstring>& row) override;
};

// Both bounds inclusive: Attributes "768".
class RestrictedProductInfoSource final : public BaseProductInfoSource {
 public:
  using BaseProductInfoSource::BaseProductInfoSource;
  std::wstring GetQuery() override;
  InstalledProductInfo MakeProductInfo(const std::vector<std::wstring>& row) override;
};

// A product code to its information, handed to each consumer in order; any Common::Error on the way is logged.
class ProductCodeToProductInfoConverter final : public Consumer<std::wstring> {
 public:
  explicit ProductCodeToProductInfoConverter(TracerPtr tracer) : tracer_(std::move(tracer)) {}
  void Add(ConsumerPtr<ProductInfo> consumer) { consumers_.push_back(std::move(consumer)); }
  void OnData(const std::wstring& product_code) override;

 private:
  std::vector<ConsumerPtr<ProductInfo>> consumers_;
  TracerPtr tracer_;
};

// Drops its one text (exact comparison), passes the others on.
class Filter final : public Consumer<std::wstring> {
 public:
  Filter(TracerPtr tracer, std::wstring dropped) : tracer_(std::move(tracer)), dropped_(std::move(dropped)) {}
  void Add(ConsumerPtr<std::wstring> consumer) { consumers_.push_back(std::move(consumer)); }
  void OnData(const std::wstring& text) override;

 private:
  std::vector<ConsumerPtr<std::wstring>> consumers_;
  TracerPtr tracer_;
  std::wstring dropped_;
};

// A product whose cached package opens goes to the product-code consumers, its package path to the package
// consumers; one that does not open sets FatalErrorDetails and fails.
class CompositeCheckerWithExistanceCheck final : public Consumer<std::wstring> {
 public:
  CompositeCheckerWithExistanceCheck(MSIHANDLE install, TracerPtr tracer) : install_(install), tracer_(std::move(tracer)) {}
  void OnData(const std::wstring& product_code) override;
  virtual void AddProductCodeConsumer(ConsumerPtr<std::wstring> consumer);
  virtual void AddPackageConsumer(ConsumerPtr<std::wstring> consumer);

 private:
  std::wstring GetCachedPackage(const std::wstring& product_code);

  std::vector<ConsumerPtr<std::wstring>> product_code_consumers_;
  std::vector<ConsumerPtr<std::wstring>> package_consumers_;
  MSIHANDLE install_;
  TracerPtr tracer_;
};

// Collects " <name, & doubled> <version>\n" for each product in the range.
class RelatedProductsConsumer final : public Consumer<std::wstring> {
 public:
  RelatedProductsConsumer(InstalledProductInfo range, TracerPtr tracer)
      : range_(std::move(range)), tracer_(std::move(tracer)) {}
  void OnData(const std::wstring& product_code) override;
  const std::wstring& collected() const { return collected_; }

 private:
  InstalledProductInfo range_;
  TracerPtr tracer_;
  std::wstring collected_;
};

class ResultHolder : Common::NonCopyable {
 public:
  virtual ~ResultHolder() = default;
  virtual std::wstring GetResult() = 0;
};

class StringCollector final : public Consumer<std::wstring>, public ResultHolder {
 public:
  void OnData(const std::wstring& text) override { result_ += text + L"\n"; }
  std::wstring GetResult() override { return result_; }

 private:
  std::wstring result_;
};

// Reports message + "\n" + its text to the report consumer when destroyed with a text.
class BaseChecker : Common::NonCopyable {
 public:
  BaseChecker(ConsumerPtr<std::wstring> report, std::wstring message);
  virtual ~BaseChecker();

 protected:
  std::wstring text_;

 private:
  ConsumerPtr<std::wstring> report_;
  std::wstring message_;
};

// For one table row: the installed related products in its range, handed to OnResult.
class BaseProductVersionChecker : public Consumer<InstalledProductInfo> {
 public:
  explicit BaseProductVersionChecker(TracerPtr tracer) : tracer_(std::move(tracer)) {}
  void OnData(const InstalledProductInfo& row) override;
  virtual void OnResult(const std::wstring& text) = 0;

 private:
  TracerPtr tracer_;
};

class RestrictedProductInfoConsumer final : public BaseProductVersionChecker, public BaseChecker {
 public:
  RestrictedProductInfoConsumer(TracerPtr tracer, ConsumerPtr<std::wstring> report, std::wstring message)
      : BaseProductVersionChecker(std::move(tracer)), BaseChecker(std::move(report), std::move(message)) {}
  void OnResult(const std::wstring& text) override;
};

// A non-empty result sets found and takes the version of its last product.
class UpgradeProductFinder final : public BaseProductVersionChecker {
 public:
  UpgradeProductFinder(TracerPtr tracer, bool& found, std::wstring& version)
      : BaseProductVersionChecker(std::move(tracer)), found_(found), version_(version) {}
  void OnResult(const std::wstring& text) override;

 private:
  bool& found_;
  std::wstring& version_;
};

// Each row's related product codes into the consumer, versions not looked at.
class UpgradeProductInfoConsumer final : public Consumer<InstalledProductInfo> {
 public:
  UpgradeProductInfoConsumer(ConsumerPtr<std::wstring> consumer, TracerPtr tracer);
  void OnData(const InstalledProductInfo& row) override;

 private:
  ConsumerPtr<std::wstring> consumer_;
  TracerPtr tracer_;
};

class Operation : Common::NonCopyable {
 public:
  virtual ~Operation() = default;
  virtual void Execute() = 0;
};
using OperationPtr = std::unique_ptr<Operation>;

template <typename Element>
class OperationImpl final : public Operation {
 public:
  OperationImpl(std::shared_ptr<Source<Element>> source, ConsumerPtr<Element> consumer)
      : source_(std::move(source)), consumer_(std::move(consumer)) {
    if (source_ == nullptr || consumer_ == nullptr) throw InternalError(COMMON_ERROR_SITE);
  }
  void Execute() override { source_->Enumerate(*consumer_); }

 private:
  std::shared_ptr<Source<Element>> source_;
  ConsumerPtr<Element> consumer_;
};

class InvalidOperation final : public Operation {
 public:
  void Execute() override;
};

// Runs the current operation once, then releases it and makes the next one current.
class OperationSwitch final : public Operation {
 public:
  OperationSwitch(OperationPtr current, OperationPtr next);
  void Execute() override;

 private:
  OperationPtr current_;
  OperationPtr next_;
};

// The run-once guard: the done property set to "1" before the inner operation runs.
class OperationWrap final : public Operation {
 public:
  OperationWrap(OperationPtr inner, std::wstring done_property, TracerPtr tracer, MSIHANDLE install);
  void Execute() override;

 private:
  OperationPtr inner_;
  std::wstring done_property_;
  TracerPtr tracer_;
  MSIHANDLE install_;
};

class CheckingOperations final : public Operation {
 public:
  CheckingOperations(MSIHANDLE install, std::shared_ptr<ResultHolder> result, TracerPtr tracer);
  void Add(OperationPtr operation) { operations_.push_back(std::move(operation)); }
  void Execute() override;

 private:
  std::vector<OperationPtr> operations_;
  std::shared_ptr<ResultHolder> result_;
  TracerPtr tracer_;
  MSIHANDLE install_;
};

template <typename Element>
OperationPtr CreateOperation(std::shared_ptr<Source<Element>> source, ConsumerPtr<Element> consumer,
                             const std::wstring& done_property, TracerPtr tracer, MSIHANDLE install) {
  auto work = std::make_unique<OperationImpl<Element>>(std::move(source), std::move(consumer));
  auto once = std::make_unique<OperationSwitch>(std::move(work), std::make_unique<InvalidOperation>());
  return std::make_unique<OperationWrap>(std::move(once), done_property, std::move(tracer), install);
}

// The installation's context by ALLUSERS: per user (""), per machine ("1", or "2" for an administrator or a
// power user), administrator's per user ("2" otherwise); any other value is refused.
class CheckingContext : Common::NonCopyable {
 public:
  virtual ~CheckingContext() = default;
};
class PerMachineContext final : public CheckingContext {};
class PerUserContext final : public CheckingContext {};
class AdminPerUserContext final : public CheckingContext {};
std::unique_ptr<CheckingContext> CreateCheckingContext(MSIHANDLE install, CustomAction::Tracer& tracer);

}  // namespace Tavrix::Upgrade
