#include <objbase.h>

#include "common/module_resources.h"
#include "dezudororo/applications/include/install/custom_dll_core/property.h"

namespace AppBackupInstall {

std::wstring LoadStringResource(const char* name) {
  const Common::WideChar* text = Common::FindStringResource(name);
  if (text == nullptr) throw Detail::MakeCoreError(COMMON_ERROR_SITE, kBrokenPackageErrorCode);
  return text;
}

GUID LoadWindowsGuidResource(const char* name) {
  std::wstring text = LoadStringResource(name);
  GUID guid{};
  if (FAILED(CLSIDFromString(text.data(), &guid))) {
    throw Detail::MakeCoreError(COMMON_ERROR_SITE, kBrokenPackageErrorCode);
  }
  return guid;
}

GUID GetComponentGuid() {
  const char* name = ComponentGuidResource();
  if (Common::FindStringResource(name) == nullptr) {
    throw Detail::MakeCoreError(COMMON_ERROR_SITE, kInternalErrorCode);
  }
  return LoadWindowsGuidResource(name);
}

}  // namespace AppBackupInstall
