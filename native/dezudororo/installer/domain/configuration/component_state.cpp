/*
 * Decides what happens to each unit that belongs to a package feature, and from that the mode of a
 * whole package. The mapping finds the installed product for a feature, the expert weighs it
 * against the selection and the offered version, and the mode service folds the actions of a
 * package's units into one answer.
 */
#include "dezudororo/installer/domain/configuration/component_state.h"

#include <utility>

namespace DezudororoInstaller {
namespace {

constexpr char kFeature[] = "msi.feature";
constexpr char kPackage[] = "msi.package";

}  // namespace

FilterBasedFeatureToProductMapping::FilterBasedFeatureToProductMapping(
    std::shared_ptr<System::Machine> machine, std::shared_ptr<System::ProductFilter> filter)
    : machine_(std::move(machine)), filter_(std::move(filter)) {}

// A product must pass both the general filter and the feature's own; the first match is taken, and
// null means there is none.
System::ProductRef FilterBasedFeatureToProductMapping::FindProduct(const std::wstring& feature) {
  auto both = std::make_shared<AndFilter<System::ProductRef>>();
  both->Add(filter_);
  both->Add(std::make_shared<System::FeatureProductFilter>(feature));
  const std::unique_ptr<System::ProductIterator> products = machine_->GetInstalledProducts(both);
  return products->IsValid() ? products->Value() : nullptr;
}

ComponentExpertImpl::ComponentExpertImpl(std::shared_ptr<FeatureToProductMapping> mapping,
                                         std::shared_ptr<Selection> selection,
                                         std::shared_ptr<PackageSource> source, int mode)
    : mapping_(std::move(mapping)),
      selection_(std::move(selection)),
      source_(std::move(source)),
      mode_(mode) {}

// A product can be found for a feature that is not installed in it; that counts as absent, the
// same as no product.
System::ProductRef ComponentExpertImpl::InstalledProduct(const std::wstring& feature) {
  System::ProductRef product = mapping_->FindProduct(feature);
  return product != nullptr && product->IsFeatureInstalled(feature) ? product : nullptr;
}

int ComponentExpertImpl::GetInstalledState(const Unit& unit) {
  if (!unit->HasProperty(kFeature)) return kNotPackageComponent;
  return InstalledProduct(unit->GetProperty(kFeature)) != nullptr ? kFeaturePresent : kFeatureAbsent;
}

int ComponentExpertImpl::GetAction(const Unit& unit) {
  if (!unit->HasProperty(kFeature)) return kNotPackageComponent;
  const std::wstring feature = unit->GetProperty(kFeature);
  if (const System::ProductRef product = InstalledProduct(feature)) {
    // An installed feature stays only if all three conditions hold; otherwise it is removed, even
    // when merely the package source is null.
    if (mode_ != kRemoveEverything && source_ != nullptr && selection_->IsSelected(unit)) {
      const Common::Version offered = source_->GetPackageVersion(source_->GetPackage(feature));
      // Only a newer package upgrades: 2.1 offered over 2.0 does, while 2.0 over 2.0 or over 2.1
      // keeps what is installed.
      return offered.Compare(product->GetVersion()) > 0 ? kActionUpgrade : kActionKeep;
    }
    return kActionRemove;
  }
  return selection_->IsSelected(unit) ? kActionInstall : kActionKeep;
}

int ComponentExpertImpl::GetTargetState(const Unit& unit) {
  const int state = GetInstalledState(unit);
  if (state == kNotPackageComponent) return kNotPackageComponent;
  const int action = GetAction(unit);
  // Keep alone does not tell the outcome, because GetAction also returns it for an absent feature
  // that is not selected; the present state decides.
  const bool present = action == kActionInstall || action == kActionUpgrade ||
                       (state == kFeaturePresent && action == kActionKeep);
  return present ? kFeaturePresent : kFeatureAbsent;
}

ComponentInstallationModeService::ComponentInstallationModeService(
    std::shared_ptr<Specification> specification, std::shared_ptr<ComponentExpert> expert)
    : specification_(std::move(specification)), expert_(std::move(expert)) {}

int ComponentInstallationModeService::GetMode(const std::wstring& package) {
  auto components = std::make_shared<PropertyFilter>();
  components->RequireProperty(kFeature);
  components->RequireValue(kPackage, package);
  bool installed = false, install = false, upgrade = false, remove = false, kept = false;
  for (const Unit& unit : specification_->Select(components)) {
    const int state = expert_->GetInstalledState(unit);
    const int action = expert_->GetAction(unit);
    installed = installed || state == kFeaturePresent;
    install = install || action == kActionInstall;
    upgrade = upgrade || action == kActionUpgrade;
    remove = remove || action == kActionRemove;
    kept = kept || (action == kActionKeep && state == kFeaturePresent);
  }
  // The order ranks the answers: one upgraded unit makes the whole package an upgrade. One new
  // feature beside an installed one is a modification, and so is one removed beside one kept;
  // removal needs that none is kept.
  if (upgrade) return kModeUpgrade;
  if (install) return installed ? kModeModification : kModeFresh;
  if (remove && installed) return kept ? kModeModification : kModeRemoval;
  return installed ? kModeNoChange : kModeNothing;
}

bool ComponentFilter::Accept(const Unit& unit) const {
  // Mask 0 accepts every unit without asking the expert; otherwise actions are tested as bits, so
  // one mask can cover several.
  return mask_ == 0 || (static_cast<std::uint32_t>(expert_->GetAction(unit)) & mask_) != 0;
}

}  // namespace DezudororoInstaller
