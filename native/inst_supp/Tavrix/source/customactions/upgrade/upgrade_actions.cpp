#include "inst_supp/Tavrix/source/customactions/upgrade/upgrade_actions.h"

#include <memory>
#include <string>

#include "inst_supp/Tavrix/source/customactions/branches.h"
#include "inst_supp/Tavrix/source/customactions/upgrade/product_checks.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/custom_action/impl/action_logic.h"
#include "inst_supp/msi_supp/installed_products.h"
#include "inst_supp/msi_supp/msi_api.h"

namespace Tavrix {
namespace {

using namespace Upgrade;

void Line(CustomAction::Tracer& tracer, const std::wstring& text) { CustomAction::TraceLine(tracer, text); }

OperationPtr CreateMajorUpgradablesOperation(MSIHANDLE install, const TracerPtr& tracer) {
  auto checker = std::make_shared<CompositeCheckerWithExistanceCheck>(install, tracer);
  checker->AddProductCodeConsumer(std::make_shared<ProductCodeToProductInfoConverter>(tracer));
  auto source = std::make_shared<RelatedProductCodeSource>(msi_api::getprop(install, L"UpgradeCode"), tracer);
  return CreateOperation<std::wstring>(source, checker, L"DETECTMSIMAJORUPGRADABLESDONE", tracer, install);
}

OperationPtr CreateRestrictedProductsOperation(MSIHANDLE install, const TracerPtr& tracer,
                                               const std::shared_ptr<StringCollector>& collector) {
  auto source = std::make_shared<RestrictedProductInfoSource>(install, tracer);
  auto consumer = std::make_shared<RestrictedProductInfoConsumer>(tracer, collector,
                                                                  msi_api::getprop(install, L"ProductsRestrictedMsg"));
  return CreateOperation<InstalledProductInfo>(source, consumer, L"DETECTRESTRICTEDPRODUCTSDONE", tracer, install);
}

OperationPtr CreateUpgradeModeOperation(MSIHANDLE install, const TracerPtr& tracer, bool& found, std::wstring& version) {
  CreateCheckingContext(install, *tracer);
  auto source = std::make_shared<UpgradeProductInfoSource>(install, tracer);
  auto finder = std::make_shared<UpgradeProductFinder>(tracer, found, version);
  return CreateOperation<InstalledProductInfo>(source, finder, L"UPGRADE_MODE_RESOLVED", tracer, install);
}

bool IsUpgradeMode(const TracerPtr& tracer, MSIHANDLE install, std::wstring& version) {
  constexpr wchar_t kFunction[] = L"IsUpgradeMode";
  if (IsPropertySet(*tracer, install, L"UPGRADE_MODE")) {
    TraceFrom(*tracer, kFunction, L": UpgradeMode detected.");
    return true;
  }
  bool found = false;
  CreateUpgradeModeOperation(install, tracer, found, version)->Execute();
  TraceFrom(*tracer, kFunction, std::wstring(L": Upgrade is '") + (found ? L"1" : L"0") + L"'.");
  TraceFrom(*tracer, kFunction, L": Version of upgrading product is '" + version + L"'.");
  return found;
}

void EnableUpgradeMode(CustomAction::Tracer& tracer, MSIHANDLE install, CustomActionData& data,
                       const std::wstring& version) {
  constexpr wchar_t kFunction[] = L"EnableUpgradeMode";
  TraceFrom(tracer, kFunction, L": started.");
  TraceFrom(tracer, kFunction, L": setting msi's upgrade property.");
  if (!msi_api::setprop(install, L"UPGRADE_MODE", L"1")) {
    TraceFrom(tracer, kFunction, L": failed to set property 'UPGRADE_MODE'.");
  }
  TraceFrom(tracer, kFunction, L": setting CA-data upgrade property.");
  if (!data.SetProperty(L"UPGRADE_MODE", L"1")) {
    TraceFrom(tracer, kFunction, L": failed to set property 'UPGRADE_MODE' into CA-data.");
  }
  // An empty version would remove a version the package already holds (UPGRADE_MODE given, or a second call).
  if (version.empty()) {
    TraceFrom(tracer, kFunction, L": no version found, 'UPGRADED_PRODUCT_VERSION' property kept.");
  } else {
    TraceFrom(tracer, kFunction, L": setting 'UPGRADED_PRODUCT_VERSION' property.");
    if (!msi_api::setprop(install, L"UPGRADED_PRODUCT_VERSION", version.c_str())) {
      TraceFrom(tracer, kFunction, L": failed to set property 'UPGRADED_PRODUCT_VERSION'.");
    }
  }
  TraceFrom(tracer, kFunction, L": done.");
}

void DisableUpgradeMode(CustomAction::Tracer& tracer, CustomActionData& data) {
  constexpr wchar_t kFunction[] = L"DisableUpgradeMode";
  TraceFrom(tracer, kFunction, L": started.");
  TraceFrom(tracer, kFunction, L": removing upgrade property from CA-data.");
  if (!data.RemoveProperty(L"UPGRADE_MODE")) {
    TraceFrom(tracer, kFunction, L": failed to remove property 'UPGRADE_MODE' into CA-data.");
  }
  TraceFrom(tracer, kFunction, L": done.");
}

// Sets TARGETDIR from the product's folder; an empty folder is refused like a failed setting.
class TargetDirResolver final : public Consumer<ProductInfo> {
 public:
  TargetDirResolver(TracerPtr tracer, MSIHANDLE install) : tracer_(std::move(tracer)), install_(install) {}
  void OnData(const ProductInfo& product) override {
    constexpr wchar_t kFunction[] = L"TargetDirResolver::OnData";
    if (product.InstallLocation.empty() ||
        !msi_api::setprop(install_, L"TARGETDIR", product.InstallLocation.c_str())) {
      TraceFrom(*tracer_, kFunction, L": Failed to set TARGETDIR.");
      throw InternalError(COMMON_ERROR_SITE, L"Failed to set TARGETDIR.");
    }
    TraceFrom(*tracer_, kFunction,
              L": Target dir for product '" + product.ProductName + L"' with product code '" + product.ProductCode +
                  L" at version '" + product.VersionString + L"' is '" + product.InstallLocation);
  }

 private:
  TracerPtr tracer_;
  MSIHANDLE install_;
};

class InvalidProductInfoConsumer final : public Consumer<ProductInfo> {
 public:
  explicit InvalidProductInfoConsumer(TracerPtr tracer) : tracer_(std::move(tracer)) {}
  void OnData(const ProductInfo& product) override {
    TraceFrom(*tracer_, L"InvalidProductInfoConsumer::OnData",
              L": started for 'product '" + product.ProductName + L"' with product code '" + product.ProductCode +
                  L" at version '" + product.VersionString + L"' installed at '" + product.InstallLocation);
    throw InternalError(COMMON_ERROR_SITE);
  }

 private:
  TracerPtr tracer_;
};

// The current consumer once, then the next one.
class ProductInfoConsumerSwitch final : public Consumer<ProductInfo> {
 public:
  ProductInfoConsumerSwitch(TracerPtr tracer, ConsumerPtr<ProductInfo> current, ConsumerPtr<ProductInfo> next)
      : tracer_(std::move(tracer)), current_(std::move(current)), next_(std::move(next)) {}
  void OnData(const ProductInfo& product) override {
    constexpr wchar_t kFunction[] = L"ProductInfoConsumerSwitch::OnData";
    TraceFrom(*tracer_, kFunction, L": started.");
    current_->OnData(product);
    TraceFrom(*tracer_, kFunction, L": switching.");
    std::swap(current_, next_);
    TraceFrom(*tracer_, kFunction, L": done.");
  }

 private:
  TracerPtr tracer_;
  ConsumerPtr<ProductInfo> current_;
  ConsumerPtr<ProductInfo> next_;
};

OperationPtr CreateDetectTargetDirOperation(MSIHANDLE install, const TracerPtr& tracer) {
  CreateCheckingContext(install, *tracer);
  auto converter = std::make_shared<ProductCodeToProductInfoConverter>(tracer);
  const std::wstring upgrade_code = msi_api::getprop(install, L"UpgradeCode");
  auto filter = std::make_shared<Filter>(tracer, msi_api::getprop(install, L"ProductCode"));
  converter->Add(std::make_shared<ProductInfoConsumerSwitch>(tracer, std::make_shared<TargetDirResolver>(tracer, install),
                                                             std::make_shared<InvalidProductInfoConsumer>(tracer)));
  filter->Add(converter);
  auto source = std::make_shared<RelatedProductCodeSource>(upgrade_code, tracer);
  return CreateOperation<std::wstring>(source, filter, L"TARGET_DIR_RESOLVED", tracer, install);
}

}  // namespace

UINT DetectMsiMajorUpgradables(MSIHANDLE install) {
  return RunFramed(install, L"DetectMsiMajorUpgradables", [&](const TracerPtr& tracer) {
    auto collector = std::make_shared<StringCollector>();
    CheckingOperations operations(install, collector, tracer);
    operations.Add(CreateMajorUpgradablesOperation(install, tracer));
    operations.Execute();
  });
}

UINT DetectRestrictedProducts(MSIHANDLE install) {
  return RunFramed(install, L"DetectRestrictedProducts", [&](const TracerPtr& tracer) {
    auto collector = std::make_shared<StringCollector>();
    CheckingOperations operations(install, collector, tracer);
    operations.Add(CreateRestrictedProductsOperation(install, tracer, collector));
    operations.Execute();
  });
}

UINT DetectUpgradeMode(MSIHANDLE install) {
  const TracerPtr tracer = CustomAction::MakeActionTracer(install, L"DetectUpgradeMode");
  if (tracer == nullptr) return ERROR_INSTALL_FAILURE;
  Line(*tracer, L"Started.");
  Line(*tracer, L"Opening CA-Data.");
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, kCommonBranch));
  if (data == nullptr) {
    Line(*tracer, L"Unable to open CustomActionData");
    return ERROR_INSTALL_FAILURE;
  }
  Line(*tracer, L"CA-Data was opened.");
  bool upgrade = false;
  std::wstring version;
  try {
    upgrade = IsUpgradeMode(tracer, install, version);
    if (upgrade) {
      Line(*tracer, L"Upgrade mode detected.");
      EnableUpgradeMode(*tracer, install, *data, version);
    }
  } catch (const Common::Error& error) {
    return ActionFailed(*tracer, error);
  }
  if (!upgrade) {
    Line(*tracer, L"Disabling upgrade-mode.");
    DisableUpgradeMode(*tracer, *data);
  }
  Line(*tracer, L"Done.");
  return ERROR_SUCCESS;
}

UINT DetectTargetDir(MSIHANDLE install) {
  const TracerPtr tracer = CustomAction::MakeActionTracer(install, L"DetectTargetDir");
  if (tracer == nullptr) return ERROR_INSTALL_FAILURE;
  Line(*tracer, L"Started.");
  if (!dorvik::IsUpgradeMode(install)) {
    Line(*tracer, L"It's a clean installation. Exiting.");
    Line(*tracer, L"Done.");
    return ERROR_SUCCESS;
  }
  try {
    if (IsPropertySet(*tracer, install, L"TARGETDIR")) {
      Line(*tracer, L"Target dir is set.");
      return ERROR_SUCCESS;
    }
    CreateDetectTargetDirOperation(install, tracer)->Execute();
  } catch (const Common::Error& error) {
    return ActionFailed(*tracer, error);
  }
  Line(*tracer, L"Done.");
  return ERROR_SUCCESS;
}

}  // namespace Tavrix
