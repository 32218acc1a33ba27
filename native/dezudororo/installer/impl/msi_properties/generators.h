// The property generators the factory makes, one class per name.
#pragma once

#include <memory>
#include <string>

#include "dezudororo/installer/impl/msi_properties/msi_properties.h"

namespace DezudororoInstaller {

// A generator over the specification alone.
class SpecificationGenerator : public MsiPropertiesGenerator {
 public:
  explicit SpecificationGenerator(std::shared_ptr<Specification> specification)
      : specification_(std::move(specification)) {}

 protected:
  std::shared_ptr<Specification> specification_;
};

// A generator over the specification and the component expert's plan.
class PlanGenerator : public SpecificationGenerator {
 public:
  PlanGenerator(std::shared_ptr<Specification> specification, std::shared_ptr<ComponentExpert> expert)
      : SpecificationGenerator(std::move(specification)), expert_(std::move(expert)) {}

 protected:
  std::shared_ptr<ComponentExpert> expert_;
};

// A generator over the specification and the package's installation mode.
class ModeGenerator : public SpecificationGenerator {
 public:
  ModeGenerator(std::shared_ptr<Specification> specification, std::shared_ptr<InstallationModeService> modes)
      : SpecificationGenerator(std::move(specification)), modes_(std::move(modes)) {}

 protected:
  std::shared_ptr<InstallationModeService> modes_;
};

// "SQL_DRIVER", "SQL_INSTANCE", "SQL_USER_NAME", "SQL_PASSWORD_ENCODED" for "mssql", and "ZMQ_PORT".
class VexmorMsiPropertiesGenerator final : public PlanGenerator {
 public:
  using PlanGenerator::PlanGenerator;
  MsiProperties Generate(const std::wstring& package) override;
};

class AntiTamperPasswordMsiPropertiesGenerator final : public SpecificationGenerator {
 public:
  using SpecificationGenerator::SpecificationGenerator;
  MsiProperties Generate(const std::wstring& package) override;
};

// Only when everything of the package is removed.
class DeleteAllSettingsMsiPropertiesGenerator final : public ModeGenerator {
 public:
  using ModeGenerator::ModeGenerator;
  MsiProperties Generate(const std::wstring& package) override;
};

// Only for a fresh installation of the feature; the password is passed raw (the command line quotes it).
class EsxMsiPropertiesGenerator final : public PlanGenerator {
 public:
  using PlanGenerator::PlanGenerator;
  MsiProperties Generate(const std::wstring& package) override;
};

class ExternalUIMsiPropertiesGenerator final : public MsiPropertiesGenerator {
 public:
  explicit ExternalUIMsiPropertiesGenerator(bool suppressed) : suppressed_(suppressed) {}
  MsiProperties Generate(const std::wstring& package) override;

 private:
  bool suppressed_;
};

// "ADDLOCAL", "REMOVE" (a list or "ALL") and "REINSTALL" from the plan of the package's features.
class FeaturesMsiPropertiesGenerator final : public PlanGenerator {
 public:
  using PlanGenerator::PlanGenerator;
  MsiProperties Generate(const std::wstring& package) override;
};

class HttpProxyMsiPropertiesGenerator final : public SpecificationGenerator {
 public:
  using SpecificationGenerator::SpecificationGenerator;
  MsiProperties Generate(const std::wstring& package) override;
};

class LanguageMsiPropertiesGenerator final : public SpecificationGenerator {
 public:
  using SpecificationGenerator::SpecificationGenerator;
  MsiProperties Generate(const std::wstring& package) override;
};

// Registration by credentials or by token; credentials are not needed against this machine.
class RegistrationMsiPropertiesGenerator final : public SpecificationGenerator {
 public:
  using SpecificationGenerator::SpecificationGenerator;
  MsiProperties Generate(const std::wstring& package) override;
};

class ScriptRegistrationMsiPropertiesGenerator final : public SpecificationGenerator {
 public:
  using SpecificationGenerator::SpecificationGenerator;
  MsiProperties Generate(const std::wstring& package) override;
};

class SuppressRebootMsiPropertiesGenerator final : public MsiPropertiesGenerator {
 public:
  MsiProperties Generate(const std::wstring& package) override;
};

// Only for a fresh installation of the package.
class TargetDirMsiPropertiesGenerator final : public ModeGenerator {
 public:
  using ModeGenerator::ModeGenerator;
  MsiProperties Generate(const std::wstring& package) override;
};

class WebServerMsiPropertiesGenerator final : public PlanGenerator {
 public:
  using PlanGenerator::PlanGenerator;
  MsiProperties Generate(const std::wstring& package) override;
};

class WhiteLabelingMsiPropertiesGenerator final : public SpecificationGenerator {
 public:
  using SpecificationGenerator::SpecificationGenerator;
  MsiProperties Generate(const std::wstring& package) override;
};

// The account properties, named by the records' msi.property.* keys, of the features present after the run.
// The password is passed raw (the command line quotes it).
class WinServiceMsiPropertiesGenerator final : public PlanGenerator {
 public:
  using PlanGenerator::PlanGenerator;
  MsiProperties Generate(const std::wstring& package) override;
};

// The last component of a "/" or "\" path, trailing separators dropped.
std::wstring LastPathComponent(const std::wstring& path);

}  // namespace DezudororoInstaller
