// What happens to each component of the specification on this machine: the installed product that holds its
// feature (FeatureToProductMapping), its installed state, action and target state (ComponentExpert), and
// what that adds up to for one installer package (InstallationModeService).
//
//   auto mapping = std::make_shared<FilterBasedFeatureToProductMapping>(machine, family_filter);
//   auto expert = std::make_shared<ComponentExpertImpl>(mapping, selection, nullptr, kRemoveEverything);
//   ComponentInstallationModeService modes(spec, expert);
//   if (modes.GetMode(L"Tessavin64.msi") == kModeRemoval) ...;
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/noncopyable.h"
#include "common/utilities.h"
#include "dezudororo/installer/domain/configuration/selection.h"
#include "dezudororo/installer/domain/configuration/specification.h"
#include "dezudororo/installer/domain/system/windows/machine.h"

namespace DezudororoInstaller {

// Installed states.
inline constexpr int kNotPackageComponent = 0;  // also the action and target state of such a record
inline constexpr int kFeatureAbsent = 1;
inline constexpr int kFeaturePresent = 2;
// Actions, one bit each.
inline constexpr int kActionKeep = 1;
inline constexpr int kActionInstall = 2;
inline constexpr int kActionUpgrade = 4;
inline constexpr int kActionRemove = 8;
// Target states: kFeatureAbsent or kFeaturePresent after the run.
// Installation modes of a package.
inline constexpr int kModeNothing = 0;
inline constexpr int kModeFresh = 1;
inline constexpr int kModeNoChange = 2;
inline constexpr int kModeModification = 3;
inline constexpr int kModeUpgrade = 4;
inline constexpr int kModeRemoval = 5;
// The expert's mode in which every installed feature is removed.
inline constexpr int kRemoveEverything = 1;

class FeatureToProductMapping : Common::NonCopyable {
 public:
  virtual ~FeatureToProductMapping() = default;
  // The installed product that holds the feature; null when none.
  virtual System::ProductRef FindProduct(const std::wstring& feature) = 0;
};

// The first installed product, in the machine's order, that the filter accepts and that lists the feature.
class FilterBasedFeatureToProductMapping final : public FeatureToProductMapping {
 public:
  FilterBasedFeatureToProductMapping(std::shared_ptr<System::Machine> machine,
                                     std::shared_ptr<System::ProductFilter> filter);
  System::ProductRef FindProduct(const std::wstring& feature) override;

 private:
  std::shared_ptr<System::Machine> machine_;
  std::shared_ptr<System::ProductFilter> filter_;
};

// Where a feature would be installed from: its package and that package's version.
class PackageSource : Common::NonCopyable {
 public:
  virtual ~PackageSource() = default;
  virtual std::wstring GetPackage(const std::wstring& feature) = 0;
  virtual Common::Version GetPackageVersion(const std::wstring& package) = 0;
};

class ComponentExpert : Common::NonCopyable {
 public:
  virtual ~ComponentExpert() = default;
  virtual int GetInstalledState(const Unit& unit) = 0;
  virtual int GetAction(const Unit& unit) = 0;
  virtual int GetTargetState(const Unit& unit) = 0;
};

// A record with msi.feature is a package component. An installed feature is removed in mode
// kRemoveEverything; in another mode, with a package source, a selected one is upgraded when the source's
// package is newer and kept otherwise. An absent feature is installed when the record is selected.
class ComponentExpertImpl final : public ComponentExpert {
 public:
  // source may be null.
  ComponentExpertImpl(std::shared_ptr<FeatureToProductMapping> mapping, std::shared_ptr<Selection> selection,
                      std::shared_ptr<PackageSource> source, int mode);
  int GetInstalledState(const Unit& unit) override;
  int GetAction(const Unit& unit) override;
  int GetTargetState(const Unit& unit) override;

 private:
  System::ProductRef InstalledProduct(const std::wstring& feature);

  std::shared_ptr<FeatureToProductMapping> mapping_;
  std::shared_ptr<Selection> selection_;
  std::shared_ptr<PackageSource> source_;
  int mode_;
};

class InstallationModeService : Common::NonCopyable {
 public:
  virtual ~InstallationModeService() = default;
  // The mode of the package named by the records' msi.package.
  virtual int GetMode(const std::wstring& package) = 0;
};

// The package's mode from the installed states and actions of its package components.
class ComponentInstallationModeService final : public InstallationModeService {
 public:
  ComponentInstallationModeService(std::shared_ptr<Specification> specification,
                                   std::shared_ptr<ComponentExpert> expert);
  int GetMode(const std::wstring& package) override;

 private:
  std::shared_ptr<Specification> specification_;
  std::shared_ptr<ComponentExpert> expert_;
};

// Passes the records whose action shares a bit with the mask; a zero mask passes every record.
class ComponentFilter final : public UnitFilter {
 public:
  explicit ComponentFilter(std::shared_ptr<ComponentExpert> expert) : expert_(std::move(expert)) {}
  void SetActionMask(std::uint32_t mask) { mask_ = mask; }
  bool Accept(const Unit& unit) const override;

 private:
  std::shared_ptr<ComponentExpert> expert_;
  std::uint32_t mask_ = 0;
};

}  // namespace DezudororoInstaller
