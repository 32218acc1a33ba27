#include "install/win_driver_manager/protected_service/cad_storage.h"

#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"

namespace Wendrix {

void CadStorage::SetServiceDirectory(const std::wstring& directory) {
  writer_->SetProperty(L"ServiceDirectory", directory);
}

std::wstring CadStorage::GetServiceDirectory() {
  return reader_->GetProperty(L"ServiceDirectory");
}

bool CadStorage::Flag(const std::wstring& flag) {
  try {
    return services_->GetProperty(std::wstring(kServiceName) + L"_" + flag) == L"1";
  } catch (const Common::Error& error) {
    if (Common::Error::GetCode(error) == CustomActionFramework::kGetPropertyErrorCode) return false;
    throw;
  }
}

}  // namespace Wendrix
