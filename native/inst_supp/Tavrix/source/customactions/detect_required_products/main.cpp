#include "inst_supp/Tavrix/source/customactions/detect_required_products/detect_required_products.h"

#include "inst_supp/Tavrix/source/customactions/msi_restrictions/impl/msi_restrictions_impl.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action/impl/action_logic.h"

namespace DetectRequiredProducts {
namespace {

constexpr wchar_t kQuery[] = L"SELECT `UpgradeCode`, `PropertyWithInformation`, `Language` FROM `RequiredProducts`";

// Each row made a product and handed to the next consumer.
class RequiredProductsDetector final : public MsiRestrictions::DataSourcesConsumer {
 public:
  RequiredProductsDetector(std::shared_ptr<ProductInformationFactory> factory,
                           std::shared_ptr<MsiRestrictions::Consumer<ProductInformation>> next)
      : factory_(std::move(factory)), next_(std::move(next)) {
    if (factory_ == nullptr || next_ == nullptr) throw Common::MakeError(COMMON_ERROR_SITE, kInternalError);
  }
  void OnData(MsiRestrictions::DataSourcePtr row) override {
    try {
      if (row == nullptr) throw Common::MakeError(COMMON_ERROR_SITE, kInternalError);
      const std::unique_ptr<ProductInformation> product = factory_->Create(
          row->GetDataAt(upgrade_code_), row->GetDataAt(information_property_), row->GetDataAt(language_));
      if (product == nullptr) throw Common::MakeError(COMMON_ERROR_SITE, kInternalError);
      next_->OnData(*product);
    } catch (const Common::Error& cause) {
      Common::Error error = Common::MakeError(COMMON_ERROR_SITE, kDetectorError);
      throw Common::Error::SetCause(error, cause);
    }
  }

 private:
  unsigned upgrade_code_ = 0;
  unsigned information_property_ = 1;
  unsigned language_ = 2;
  std::shared_ptr<ProductInformationFactory> factory_;
  std::shared_ptr<MsiRestrictions::Consumer<ProductInformation>> next_;
};

UINT Detect(MSIHANDLE install) {
  const std::shared_ptr<CustomAction::Tracer> tracer =
      CustomAction::MakeActionTracer(install, L"DetectRequiredProducts::Detect");
  if (tracer == nullptr) return ERROR_INSTALL_FAILURE;
  CustomAction::TraceLine(*tracer, L"started");
  try {
    std::unique_ptr<MsiRestrictions::DataSources> rows;
    {
      MsiRestrictions::MsiDataBase database(std::make_shared<MsiRestrictions::MsiDbApi>(),
                                            std::make_shared<MsiRestrictions::QueryResultFactory>(),
                                            std::make_shared<MsiRestrictions::LastError>(), install);
      rows = database.Query(kQuery);
    }
    auto properties = std::make_shared<CustomAction::MsiProperties>(std::make_shared<CustomAction::CMDProperties>(install),
                                                                    std::make_shared<CustomAction::MsiPropertyFactory>());
    auto collector = std::make_shared<ProductsDescriptionCollector>(properties, kSeparator);
    auto source = std::make_shared<ProductInfoSourceWrapImpl>(std::make_shared<ProductInfoSourceImpl>(), install);
    auto detector = std::make_shared<NotInstalledProductsDetector>(collector, source, L"Language");
    RequiredProductsDetector row_detector(std::make_shared<RequiredProductsFactory>(), detector);
    rows->Enumerate(row_detector);
    const std::wstring collected = collector->collected();
    if (collected.empty()) {
      CustomAction::TraceLine(*tracer, L"completed successfully. Requires nothing.");
      return ERROR_SUCCESS;
    }
    const std::unique_ptr<CustomAction::Property> heading = properties->GetProperty(L"CheckRequiredProductsDetails");
    if (heading == nullptr) throw Common::MakeError(COMMON_ERROR_SITE, kInternalError);
    const std::wstring details = heading->GetValue() + collected;
    properties->SetProperty(CustomAction::PropertyImpl(L"FatalErrorDetails", details));
    CustomAction::TraceLine(*tracer, L"completed successfully. Requires: " + details);
    return ERROR_INSTALL_FAILURE;
  } catch (const Common::Error& error) {
    CustomAction::TraceLine(*tracer, L"failed with error: " + Common::FormatErrorChain(error));
    return ERROR_INSTALL_FAILURE;
  }
}

}  // namespace
}  // namespace DetectRequiredProducts

namespace Tavrix {

UINT MsiDetectRequiredProducts(MSIHANDLE install) { return DetectRequiredProducts::Detect(install); }

}  // namespace Tavrix
