#include "dezudororo/installer/impl/msi_properties/generators.h"
#include "dezudororo/installer/impl/msi_properties/msi_properties.h"

namespace DezudororoInstaller {

CommonMsiPropertiesGeneratorsFactory::CommonMsiPropertiesGeneratorsFactory(
    int mode, std::shared_ptr<Specification> specification, std::shared_ptr<ComponentExpert> expert,
    std::shared_ptr<InstallationModeService> modes)
    : mode_(mode), specification_(std::move(specification)), modes_(std::move(modes)), expert_(std::move(expert)) {
  auto plan = [this]<typename Generator>() {
    return [this] { return std::make_shared<Generator>(specification_, expert_); };
  };
  auto spec = [this]<typename Generator>() {
    return [this] { return std::make_shared<Generator>(specification_); };
  };
  auto mode_based = [this]<typename Generator>() {
    return [this] { return std::make_shared<Generator>(specification_, modes_); };
  };
  makers_["VEXMOR"] = plan.operator()<VexmorMsiPropertiesGenerator>();
  makers_["ANTI_TAMPER_PASSWORD"] = spec.operator()<AntiTamperPasswordMsiPropertiesGenerator>();
  makers_["DELETE_ALL_SETTINGS"] = mode_based.operator()<DeleteAllSettingsMsiPropertiesGenerator>();
  makers_["ESX"] = plan.operator()<EsxMsiPropertiesGenerator>();
  makers_["EXTERNAL_UI"] = [this] { return std::make_shared<ExternalUIMsiPropertiesGenerator>(mode_ == 1); };
  makers_["FEATURES"] = plan.operator()<FeaturesMsiPropertiesGenerator>();
  makers_["HTTP_PROXY"] = spec.operator()<HttpProxyMsiPropertiesGenerator>();
  makers_["LANGUAGE"] = spec.operator()<LanguageMsiPropertiesGenerator>();
  makers_["REGISTRATION"] = spec.operator()<RegistrationMsiPropertiesGenerator>();
  makers_["SCRIPT_REGISTRATION"] = spec.operator()<ScriptRegistrationMsiPropertiesGenerator>();
  makers_["SUPPRESS_REBOOT"] = [] { return std::make_shared<SuppressRebootMsiPropertiesGenerator>(); };
  makers_["TARGET_DIR"] = mode_based.operator()<TargetDirMsiPropertiesGenerator>();
  makers_["WEB_SERVER"] = plan.operator()<WebServerMsiPropertiesGenerator>();
  makers_["WHITE_LABELING"] = spec.operator()<WhiteLabelingMsiPropertiesGenerator>();
  makers_["WIN_SERVICE"] = plan.operator()<WinServiceMsiPropertiesGenerator>();
}

std::shared_ptr<MsiPropertiesGenerator> CommonMsiPropertiesGeneratorsFactory::Create(const std::string& name) {
  const auto maker = makers_.find(name);
  if (maker == makers_.end()) return nullptr;
  return maker->second();
}

}  // namespace DezudororoInstaller
