#include "inst_supp/msi_api/product.h"

namespace MsiApi {

UINT WinApiImpl::MsiGetComponentStateW(MSIHANDLE install, LPCWSTR component, INSTALLSTATE* installed,
                                       INSTALLSTATE* action) {
  return ::MsiGetComponentStateW(install, component, installed, action);
}

UINT WinApiImpl::MsiGetFeatureStateW(MSIHANDLE install, LPCWSTR feature, INSTALLSTATE* installed,
                                     INSTALLSTATE* action) {
  return ::MsiGetFeatureStateW(install, feature, installed, action);
}

std::shared_ptr<WinApi> CreateWinApi() { return std::make_shared<WinApiImpl>(); }

}  // namespace MsiApi
