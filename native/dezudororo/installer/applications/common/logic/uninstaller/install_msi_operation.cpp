#include "dezudororo/installer/applications/common/logic/uninstaller/install_msi_operation.h"

#include <vector>

#include "common/text.h"
#include "common/translate.h"
#include "dezudororo/common/file_utils/file_utils.h"
#include "dezudororo/installer/applications/common/logic/log_directory.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/uninstall_logic.h"
#include "dezudororo/installer/applications/common/logic/vc_redist_installation_result_handler.h"
#include "dezudororo/installer/domain/system/windows/product.h"
#include "dezudororo/installer/impl/msi_properties/msi_properties.h"
#include "dezudororo/installer/impl/operations/log_helpers.h"
#include "inst_supp/msi_supp/installation/installation_control.h"
#include "inst_supp/msi_supp/installation/progress.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {
namespace {

using DezudororoInstaller::LogText;

class NoProgress final : public DezudororoInstaller::ProgressCallback {
 public:
  void OnStage(int, const std::wstring&, int) override {}
  void OnProgress(unsigned, const std::wstring&) override {}
};

std::string Quoted(const char* pattern, const std::wstring& value) {
  return Common::FormatA(pattern, Common::WideToUtf8(value));
}

ResultHandlerMaker MsiMaker(std::uint32_t pattern) {
  return [pattern] { return std::make_shared<MsiInstallationResultHandler>(Common::TranslateText(pattern)); };
}

// The installer's escape inside a quoted value: a double quote is written twice.
std::wstring DoubleQuotes(const std::wstring& value) {
  std::wstring out;
  for (wchar_t c : value) {
    out += c;
    if (c == L'"') out += c;
  }
  return out;
}

}  // namespace

std::map<std::wstring, ResultHandlerMaker> MakeResultHandlers() {
  std::map<std::wstring, ResultHandlerMaker> handlers;
  handlers[L"MSI_INSTALL"] = MsiMaker(Ruskel::Msg::InstallFailedPattern);
  handlers[L"MSI_UNINSTALL"] = MsiMaker(Ruskel::Msg::UninstallFailedPattern);
  handlers[L"VC_REDIST_INSTALL"] = [] {
    return std::make_shared<VcRedistInstallationResultHandler>(Common::TranslateText(Ruskel::Msg::VcRedistFailedPattern));
  };
  handlers[L"EXE_PREREQUISITES_INSTALL"] = [] {
    return std::make_shared<ExeInstallationResultHandler>(Common::TranslateText(Ruskel::Msg::InstallFailedPattern));
  };
  return handlers;
}

std::wstring GetInstallationModeTitle(int mode) {
  switch (mode) {
    case DezudororoInstaller::kModeNoChange:
      return Common::TranslateText(Ruskel::Msg::ModeRepairing);
    case DezudororoInstaller::kModeModification:
      return Common::TranslateText(Ruskel::Msg::ModeModifying);
    case DezudororoInstaller::kModeUpgrade:
      return Common::TranslateText(Ruskel::Msg::ModeUpdating);
    case DezudororoInstaller::kModeRemoval:
      return Common::TranslateText(Ruskel::Msg::ModeUninstalling);
    default:
      return Common::TranslateText(Ruskel::Msg::ModeInstalling);
  }
}

InstallMsiOperation::InstallMsiOperation(std::shared_ptr<UninstallLogic> logic, std::wstring package,
                                         std::wstring package_path,
                                         DezudororoInstaller::ProgressCallback* progress,
                                         std::shared_ptr<DezudororoInstaller::Msi::MessagesCallback> messages,
                                         std::shared_ptr<DezudororoInstaller::Msi::CancelHandler> cancel_handler)
    : logic_(std::move(logic)),
      package_(std::move(package)),
      package_path_(std::move(package_path)),
      progress_(progress),
      messages_(std::move(messages)),
      cancel_handler_(std::move(cancel_handler)),
      cancel_(false, false) {}

void InstallMsiOperation::Execute(DezudororoInstaller::OperationHandler&) {
  LogText(nullptr, Quoted("package: '{0}'.", package_));
  LogText(nullptr, Quoted("package path: '{0}'.", package_path_));
  const int mode = logic_->GetInstallationModeService()->GetMode(package_);
  const std::wstring title = GetInstallationModeTitle(mode);
  LogText(nullptr, Quoted("installation mode: '{0}'.", title));
  if (mode == DezudororoInstaller::kModeNothing) {
    LogText(nullptr, "Nothing to install from this package. Skipped.");
    return;
  }
  const std::wstring file_name = FileUtils::GetLastPathComponent(package_path_);
  const std::wstring log_path = FileUtils::JoinPath(GetLogDirectory(), file_name) + L".log";
  LogText(nullptr, Quoted("log file path: '{0}'.", log_path));
  LogText(nullptr, "Generating properties...");
  const std::wstring properties = GenerateProperties(package_);

  NoProgress no_progress;
  DezudororoInstaller::Msi::MsiInstallProgressAdapter adapter(
      progress_ != nullptr ? *progress_ : no_progress, title, Common::TranslateText(Ruskel::Msg::RollingBack));
  DezudororoInstaller::Msi::InstallationControlImpl runner;
  runner.Initialize(adapter, messages_, cancel_handler_, &cancel_);
  runner.EnableLog(log_path);
  LogText(nullptr, "Running msi...");
  const UINT result = runner.Install(package_path_, properties);
  LogText(nullptr, Common::FormatA("result: '{0}'.", std::to_string(result)));
  const std::wstring kind = mode == DezudororoInstaller::kModeRemoval ? L"MSI_UNINSTALL" : L"MSI_INSTALL";
  try {
    MakeResultHandlers().at(kind)()->OnOperationFinished(file_name, result);
  } catch (const Common::Error& error) {
    // A reboot request must not leave the later packages installed: it is kept for the end of the run.
    if (Common::Error::GetCode(error) != kRebootRequiredCode) throw;
    logic_->SetRebootRequired(error);
  }
}

std::wstring InstallMsiOperation::GenerateProperties(const std::wstring& package) {
  const auto specification = logic_->GetSpecification();
  DezudororoInstaller::CommonMsiPropertiesGeneratorsFactory factory(
      0, specification, logic_->GetComponentExpert(), logic_->GetInstallationModeService());
  const std::wstring list = specification->Get(L"msiPropertiesGenerators")->GetProperty("generators");
  DezudororoInstaller::MsiProperties properties;
  std::vector<std::wstring> hidden;
  for (const std::wstring& name : DezudororoInstaller::SplitList(list)) {
    const auto generator = factory.Create(Common::WideToUtf8(name));
    if (generator == nullptr) {
      LogText(nullptr, Quoted("Generator '{0}' is not found.", name));
      continue;
    }
    LogText(nullptr, Quoted("generator: '{0}'.", name));
    for (const DezudororoInstaller::MsiProperty& property : generator->Generate(package)) {
      LogText(nullptr, Common::Format(std::string("name: '{0}', value: '{1}'."),
                                      {Common::WideToUtf8(property.name),
                                       property.hidden ? std::string("*****") : Common::WideToUtf8(property.value)}));
      if (property.hidden) hidden.push_back(property.name);
      properties.push_back(property);
    }
  }
  if (!hidden.empty()) {
    // The installer's own log then masks the secrets too.
    std::wstring own;
    try {
      own = DezudororoInstaller::System::GetPackageProperty(package_path_, L"MsiHiddenProperties");
    } catch (const Common::Error& error) {
      // Unreadable, the package's own list counts as empty: the installer opens (or refuses) the package itself.
      LogText(nullptr, Common::Format(std::string("The package's MsiHiddenProperties cannot be read:\n{0}"),
                                      {DezudororoInstaller::FullText(error)}));
    }
    if (!own.empty()) hidden.insert(hidden.begin(), own);
    DezudororoInstaller::MsiProperty list_property{L"MsiHiddenProperties", DezudororoInstaller::Join(hidden, L';')};
    LogText(nullptr, Common::Format(std::string("name: '{0}', value: '{1}'."),
                                    {Common::WideToUtf8(list_property.name), Common::WideToUtf8(list_property.value)}));
    properties.push_back(list_property);
  }
  std::wstring text;
  for (const DezudororoInstaller::MsiProperty& property : properties) {
    if (!text.empty()) text += L' ';
    text += property.name + L"=\"" + DoubleQuotes(property.value) + L"\"";
  }
  return text;
}

}  // namespace HalbrinInstaller
