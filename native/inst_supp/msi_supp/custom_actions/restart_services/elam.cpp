#include "inst_supp/msi_supp/custom_actions/restart_services/elam.h"

#include "common/unique_handle.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace RestartServices {
namespace {

constexpr char kUnit[] = "inst_supp\\msi_supp\\custom_actions\\restart_services\\lib\\impl\\elam";

detail::InstallElamFunction FindInKernel32() {
  const HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  if (kernel32 == nullptr) return nullptr;
  return reinterpret_cast<detail::InstallElamFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "InstallELAMCertificateInfo")));
}

[[noreturn]] void Throw(const std::wstring& service_name, DWORD windows_error) {
  Common::Error error = CustomAction::MakeLayerError(
      COMMON_ERROR_SITE_AT(kUnit, "RestartServices::InstallElamCertificateInfo", __LINE__),
      kElamCertificateErrorCode, CustomActionFramework::Msg::ElamCertificateFailed, {service_name});
  Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
  throw error;
}

}  // namespace

namespace detail {
ElamCalls g_elam_calls = {&FindInKernel32};
}  // namespace detail

bool InstallElamCertificateInfo(const std::wstring& driver_path, const std::wstring& service_name) {
  const detail::InstallElamFunction install = detail::g_elam_calls.find_install_elam();
  if (install == nullptr) return false;
  const Common::KernelHandle file(CreateFileW(driver_path.c_str(), FILE_READ_DATA, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) Throw(service_name, GetLastError());
  if (!install(file.get())) Throw(service_name, GetLastError());
  return true;
}

}  // namespace RestartServices
