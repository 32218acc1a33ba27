#include "dezudororo/applications/include/install/custom_dll_core/installer_ui.h"

#include "common/tls.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "dezudororo/installer/include/installer/common.h"

namespace {

std::unique_ptr<CustomActionFramework::Informer> MakeInformer(MSIHANDLE install) {
  std::unique_ptr<CustomActionData> common(CustomActionData::Open(install, CustomActionFramework::kCommonFamily));
  if (common == nullptr) throw DezudororoInstaller::MakeInternalError(COMMON_ERROR_SITE);
  return std::make_unique<CustomActionFramework::InformerImpl>(install, *common);
}

void DeleteAdapter(void* value) { delete static_cast<DezudororoInstallerUI*>(value); }

}  // namespace

DezudororoInstallerUI::DezudororoInstallerUI(MSIHANDLE install) : DezudororoInstallerUI(install, MakeInformer(install)) {}

DezudororoInstallerUI::DezudororoInstallerUI(MSIHANDLE install,
                                             std::unique_ptr<CustomActionFramework::Informer> informer)
    : informer_(std::move(informer)), install_(install) {}

int DezudororoInstallerUI::Ask(const std::wstring& text, std::int32_t flags, int default_answer) {
  if (!informer_->IsEnabled()) return default_answer;
  informer_->AskUser(std::wstring(), text, flags);
  return informer_->GetLastResult();
}

void DezudororoInstallerUI::Notify(const std::wstring& text) { informer_->SendMessage(text); }

void DezudororoInstallerUI::ReportFatalError(const Common::Error& error) { informer_->ReportFatalError(error); }

AppBackupInstall::UserInteraction& GetInstallerUI(MSIHANDLE install) {
  static Common::TlsObject slot(&DeleteAdapter, nullptr);
  if (auto* adapter = static_cast<DezudororoInstallerUI*>(slot.Get())) return *adapter;
  auto adapter = std::make_unique<DezudororoInstallerUI>(install);
  if (!slot.Set(adapter.get())) throw DezudororoInstaller::MakeInternalError(COMMON_ERROR_SITE);
  return *adapter.release();
}

AppBackupInstall::UserInteraction& GetInstallerUIForCurrentHandle() {
  return GetInstallerUI(AppBackupInstall::InstallHandle());
}
