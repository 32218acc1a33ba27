#include "inst_supp/Tavrix/source/customactions/upgrade/product_checks.h"

#include <cwchar>

#include "file/dir.h"
#include "file/windows/win32_dir.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/msi_supp/msi_db.h"
#include "winex/security.h"

namespace Tavrix::Upgrade {
namespace {

std::int32_t NumberAt(const std::wstring& text, std::size_t at) {
  return static_cast<std::int32_t>(std::wcstol(text.c_str() + at, nullptr, 10));
}

std::wstring ErrorText(const Common::Error& error) { return Common::FormatErrorChain(error); }

std::wstring Doubled(const std::wstring& text, wchar_t mark) {
  std::wstring doubled;
  for (wchar_t c : text) {
    doubled += c;
    if (c == mark) doubled += c;
  }
  return doubled;
}

}  // namespace

ParsedVersion ParseVersion(const std::wstring& text) {
  const std::size_t a = text.find(L'.');
  if (a == std::wstring::npos) return {};
  const std::size_t b = text.find(L'.', a + 1);
  if (b == std::wstring::npos) return {};
  const std::size_t c = text.find(L'.', b + 1);
  return {true, NumberAt(text, 0), NumberAt(text, a + 1), NumberAt(text, (c != std::wstring::npos ? c : b) + 1)};
}

bool IsVersionInRange(const std::wstring& version, const std::wstring& version_min, const std::wstring& version_max,
                      const std::wstring& attributes) {
  const unsigned long bits = std::wcstoul(attributes.c_str(), nullptr, 10);
  if ((bits & kOnlyDetect) != 0) return false;
  const ParsedVersion v = ParseVersion(version);
  const ParsedVersion low = ParseVersion(version_min);
  const ParsedVersion high = ParseVersion(version_max);
  if (v == low && (bits & kMinInclusive) != 0) return true;
  if (v == high && (bits & kMaxInclusive) != 0) return true;
  return low < v && v < high;
}

void TraceFrom(CustomAction::Tracer& tracer, const wchar_t* function, const std::wstring& text) {
  CustomAction::TraceLine(tracer, std::wstring(L"`anonymous-namespace'::") + function + text);
}

UINT ActionFailed(CustomAction::Tracer& tracer, const Common::Error& error) {
  CustomAction::TraceLine(tracer, L"Error occured: " + ErrorText(error));
  CustomAction::TraceLine(tracer, L"Done.");
  return ERROR_INSTALL_FAILURE;
}

Common::Error InternalError(const Common::ErrorLocation& location, const std::wstring& text) {
  if (text.empty()) return Common::MakeError(location, kInternalError);
  return Common::MakeErrorWithMessage(location, kInternalError, text.c_str());
}

std::wstring GetRelatedProduct(const std::wstring& upgrade_code, DWORD index, CustomAction::Tracer& tracer) {
  wchar_t product[39] = {};
  const UINT result = MsiEnumRelatedProductsW(upgrade_code.c_str(), 0, index, product);
  if (result == ERROR_SUCCESS) return product;
  if (result != ERROR_NO_MORE_ITEMS) {
    TraceFrom(tracer, L"GetRelatedProduct",
              L": Failed to get product code for upgrade code '" + upgrade_code + L"', index " + std::to_wstring(index) +
                  L" with error: " + std::to_wstring(result));
  }
  return {};
}

bool ProductIsInstalled(const std::wstring& product_code, CustomAction::Tracer& tracer) {
  const INSTALLSTATE state = MsiQueryProductStateW(product_code.c_str());
  TraceFrom(tracer, L"ProductIsInstalled", L": Product state = '" + std::to_wstring(static_cast<int>(state)) + L"'");
  return state == INSTALLSTATE_DEFAULT;
}

std::wstring GetPropertyFromCachedMsi(const std::wstring& product_code, const std::wstring& property) {
  std::wstring value(32, L'\0');
  DWORD size = 32 + 1;
  value.resize(size);
  UINT result = MsiGetProductInfoW(product_code.c_str(), property.c_str(), value.data(), &size);
  if (result == ERROR_MORE_DATA) {
    value.assign(size + 1, L'\0');
    size += 1;
    result = MsiGetProductInfoW(product_code.c_str(), property.c_str(), value.data(), &size);
  }
  if (result != ERROR_SUCCESS) {
    Common::Error error = InternalError(
        COMMON_ERROR_SITE, L"Unable to get '" + property + L"' for product with product code'" + product_code + L"'.");
    Common::Error::AddWindowsError(error, static_cast<std::int32_t>(result));
    throw error;
  }
  value.resize(std::wcslen(value.c_str()));
  return value;
}

std::unique_ptr<si_file> OpenFile(const std::wstring& path) {
  std::unique_ptr<win32_dir> root(CreateRootDir());
  if (root == nullptr) throw InternalError(COMMON_ERROR_SITE);
  std::unique_ptr<si_file> file(root->OpenI(path.c_str(), true));
  if (file == nullptr || file->HasError()) {
    Common::Error error = InternalError(COMMON_ERROR_SITE);
    Common::Error::SetCause(error, file != nullptr ? file->TakeError() : root->TakeError());
    throw error;
  }
  return file;
}

bool IsPropertySet(CustomAction::Tracer& tracer, MSIHANDLE install, const std::wstring& name) {
  const std::wstring value = msi_api::getprop(install, name.c_str());
  TraceFrom(tracer, L"IsPropertySet", L": '" + name + L"' = '" + value + L"'.");
  return !value.empty();
}

void RelatedProductCodeSource::Enumerate(Consumer<std::wstring>& consumer) {
  for (DWORD index = 0;; ++index) {
    const std::wstring code = GetRelatedProduct(upgrade_code_, index, *tracer_);
    if (code.empty()) return;
    if (ProductIsInstalled(code, *tracer_)) {
      consumer.OnData(code);
    } else {
      CustomAction::TraceLine(*tracer_, L"Product '" + code + L"' is not installed locally. Skipped.");
    }
  }
}

void BaseProductInfoSource::Enumerate(Consumer<InstalledProductInfo>& consumer) {
  msiread reader(install_);
  TQueryVec rows;
  try {
    reader.Query(GetQuery(), {}, rows);
  } catch (const msier::query& failure) {
    TraceFrom(*tracer_, L"BaseProductInfoSource::Enumerate",
              L": Unable to execute query with error code " + std::to_wstring(failure.code()));
    return;
  }
  for (const TRecVec& row : rows) consumer.OnData(MakeProductInfo(row));
}

std::wstring UpgradeProductInfoSource::GetQuery() {
  return L"SELECT `UpgradeCode`, `VersionMin`, `VersionMax`, `Attributes` FROM `Upgrade`";
}

InstalledProductInfo UpgradeProductInfoSource::MakeProductInfo(const std::vector<std::wstring>& row) {
  std::vector<std::wstring> fields = row;
  fields.resize(4);
  return {fields[0], fields[1], fields[2], fields[3]};
}

std::wstring RestrictedProductInfoSource::GetQuery() {
  return L"SELECT `UpgradeCode`, `VersionMin`, `VersionMax` FROM `RestrictedProducts`";
}

InstalledProductInfo RestrictedProductInfoSource::MakeProductInfo(const std::vector<std::wstring>& row) {
  std::vector<std::wstring> fields = row;
  fields.resize(3);
  return {fields[0], fields[1], fields[2], L"768"};
}

void ProductCodeToProductInfoConverter::OnData(const std::wstring& product_code) {
  try {
    ProductInfo info;
    info.ProductCode = product_code;
    info.ProductName = GetPropertyFromCachedMsi(product_code, L"ProductName");
    info.VersionString = GetPropertyFromCachedMsi(product_code, L"VersionString");
    info.Language = GetPropertyFromCachedMsi(product_code, L"Language");
    info.InstallLocation = GetPropertyFromCachedMsi(product_code, L"InstallLocation");
    for (const ConsumerPtr<ProductInfo>& consumer : consumers_) consumer->OnData(info);
  } catch (const Common::Error& error) {
    TraceFrom(*tracer_, L"ProductCodeToProductInfoConverter::OnData", L": Failed with error: " + ErrorText(error));
  }
}

void Filter::OnData(const std::wstring& text) {
  if (text == dropped_) {
    CustomAction::TraceLine(*tracer_, L"Filter: filtering" + text);
    return;
  }
  for (const ConsumerPtr<std::wstring>& consumer : consumers_) consumer->OnData(text);
}

void CompositeCheckerWithExistanceCheck::AddProductCodeConsumer(ConsumerPtr<std::wstring> consumer) {
  product_code_consumers_.push_back(std::move(consumer));
}

void CompositeCheckerWithExistanceCheck::AddPackageConsumer(ConsumerPtr<std::wstring> consumer) {
  package_consumers_.push_back(std::move(consumer));
}

std::wstring CompositeCheckerWithExistanceCheck::GetCachedPackage(const std::wstring& product_code) {
  constexpr wchar_t kFunction[] = L"CompositeCheckerWithExistanceCheck::GetCachedPackage";
  std::wstring path;
  try {
    path = GetPropertyFromCachedMsi(product_code, L"LocalPackage");
  } catch (const Common::Error& error) {
    TraceFrom(*tracer_, kFunction, L": Failed with error: " + ErrorText(error));
    return {};
  }
  const std::wstring message = msi_api::getprop(install_, L"PreviousVersionCorruptedMsg");
  TraceFrom(*tracer_, kFunction, L": Found at " + path);
  try {
    OpenFile(path);
  } catch (const Common::Error& error) {
    TraceFrom(*tracer_, kFunction, L": Failed to open file " + path + L". Error: " + ErrorText(error));
    TraceFrom(*tracer_, kFunction, L": " + message);
    msi_api::setprop(install_, L"FatalErrorDetails", message.c_str());
    throw;
  }
  return path;
}

void CompositeCheckerWithExistanceCheck::OnData(const std::wstring& product_code) {
  const std::wstring path = GetCachedPackage(product_code);
  if (path.empty()) return;
  for (const ConsumerPtr<std::wstring>& consumer : product_code_consumers_) consumer->OnData(product_code);
  for (const ConsumerPtr<std::wstring>& consumer : package_consumers_) consumer->OnData(path);
}

void RelatedProductsConsumer::OnData(const std::wstring& product_code) {
  try {
    const std::wstring version = GetPropertyFromCachedMsi(product_code, L"VersionString");
    const std::wstring name = GetPropertyFromCachedMsi(product_code, L"ProductName");
    if (IsVersionInRange(version, range_.VersionMin, range_.VersionMax, range_.Attributes)) {
      collected_ += L" " + Doubled(name, L'&') + L" " + version + L"\n";
    }
  } catch (const Common::Error& error) {
    TraceFrom(*tracer_, L"RelatedProductsConsumer::OnData", L": failed with error: " + ErrorText(error));
  }
}

BaseChecker::BaseChecker(ConsumerPtr<std::wstring> report, std::wstring message)
    : report_(std::move(report)), message_(std::move(message)) {
  if (report_ == nullptr) throw InternalError(COMMON_ERROR_SITE);
}

BaseChecker::~BaseChecker() {
  if (text_.empty()) return;
  try {
    report_->OnData(message_ + L"\n" + text_);
  } catch (...) {
  }
}

void BaseProductVersionChecker::OnData(const InstalledProductInfo& row) {
  RelatedProductCodeSource source(row.UpgradeCode, tracer_);
  RelatedProductsConsumer related(row, tracer_);
  source.Enumerate(related);
  OnResult(related.collected());
}

void RestrictedProductInfoConsumer::OnResult(const std::wstring& text) {
  if (!text.empty()) text_ += L" " + text + L"\n";
}

void UpgradeProductFinder::OnResult(const std::wstring& text) {
  if (text.empty()) return;
  found_ = true;
  std::wstring line = text;
  if (!line.empty() && line.back() == L'\n') line.pop_back();
  version_ = line.substr(line.rfind(L' ') + 1);
}

UpgradeProductInfoConsumer::UpgradeProductInfoConsumer(ConsumerPtr<std::wstring> consumer, TracerPtr tracer)
    : consumer_(std::move(consumer)), tracer_(std::move(tracer)) {
  if (consumer_ == nullptr) throw InternalError(COMMON_ERROR_SITE);
}

void UpgradeProductInfoConsumer::OnData(const InstalledProductInfo& row) {
  RelatedProductCodeSource(row.UpgradeCode, tracer_).Enumerate(*consumer_);
}

void InvalidOperation::Execute() { throw InternalError(COMMON_ERROR_SITE); }

OperationSwitch::OperationSwitch(OperationPtr current, OperationPtr next)
    : current_(std::move(current)), next_(std::move(next)) {
  if (current_ == nullptr || next_ == nullptr) throw InternalError(COMMON_ERROR_SITE);
}

void OperationSwitch::Execute() {
  current_->Execute();
  // The operation ran: it goes, with its source and consumers (a checker reports then).
  OperationPtr done = std::move(current_);
  current_ = std::move(next_);
  done.reset();
}

OperationWrap::OperationWrap(OperationPtr inner, std::wstring done_property, TracerPtr tracer, MSIHANDLE install)
    : inner_(std::move(inner)), done_property_(std::move(done_property)), tracer_(std::move(tracer)), install_(install) {
  if (inner_ == nullptr) throw InternalError(COMMON_ERROR_SITE);
}

void OperationWrap::Execute() {
  if (!msi_api::getprop(install_, done_property_.c_str()).empty()) {
    TraceFrom(*tracer_, L"OperationWrap::Execute", L": already done '" + done_property_ + L"'.");
    return;
  }
  msi_api::setprop(install_, done_property_.c_str(), L"1");
  inner_->Execute();
}

CheckingOperations::CheckingOperations(MSIHANDLE install, std::shared_ptr<ResultHolder> result, TracerPtr tracer)
    : result_(std::move(result)), tracer_(std::move(tracer)), install_(install) {
  if (result_ == nullptr) throw InternalError(COMMON_ERROR_SITE);
}

void CheckingOperations::Execute() {
  constexpr wchar_t kFunction[] = L"CheckingOperations::Execute";
  for (const OperationPtr& operation : operations_) operation->Execute();
  const std::wstring text = result_->GetResult();
  if (text.empty()) {
    TraceFrom(*tracer_, kFunction, L": Done.");
    return;
  }
  TraceFrom(*tracer_, kFunction, L": Restrictions are not met: " + text);
  if (!msi_api::setprop(install_, L"FatalErrorDetails", text.c_str())) {
    TraceFrom(*tracer_, kFunction, L": Unable to setprop(FatalErrorDetails, " + text + L")");
  }
  throw InternalError(COMMON_ERROR_SITE);
}

std::unique_ptr<CheckingContext> CreateCheckingContext(MSIHANDLE install, CustomAction::Tracer& tracer) {
  constexpr wchar_t kFunction[] = L"CreateCheckingContext";
  const std::wstring all_users = msi_api::getprop(install, L"ALLUSERS");
  if (all_users.empty()) {
    TraceFrom(tracer, kFunction, L": PerUserChecker created");
    return std::make_unique<PerUserContext>();
  }
  if (all_users == L"1" || (all_users == L"2" && (Windows::IsUserAdmin() || Windows::IsPowerUser()))) {
    TraceFrom(tracer, kFunction, L": PerMachineChecker created");
    return std::make_unique<PerMachineContext>();
  }
  if (all_users == L"2") {
    TraceFrom(tracer, kFunction, L": AdminPerUserChecker created");
    return std::make_unique<AdminPerUserContext>();
  }
  TraceFrom(tracer, kFunction, L": property 'ALLUSERS' contains unsupported value.");
  throw InternalError(COMMON_ERROR_SITE);
}

}  // namespace Tavrix::Upgrade
