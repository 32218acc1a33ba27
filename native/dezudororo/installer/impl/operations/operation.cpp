#include "dezudororo/installer/impl/operations/operation.h"

namespace DezudororoInstaller {

bool IsCancellation(const Common::Error& error) {
  for (const std::uint32_t code : {kInstallerCanceledCode, kOperationCanceledCode, kFileCopyCanceledCode}) {
    if (Common::Error::Find(error, code)) return true;
  }
  return false;
}

void OperationHandlerImpl::SetStatusText(const std::wstring& text) {
  if (status_window_ != nullptr && IsWindow(status_window_)) SetWindowTextW(status_window_, text.c_str());
}

}  // namespace DezudororoInstaller
