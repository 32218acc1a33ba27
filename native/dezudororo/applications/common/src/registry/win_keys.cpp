// Registry key and value tests of the application library.
#include "common/messages.h"
#include "common/registry/helpers.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/errors.h"
#include "dezudororo/applications/include/common/utils.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace AppBackup {
namespace {

template <typename T>
Core::Optional<T> ReadOptional(HKEY root, const std::wstring& path, const std::wstring& name) {
  T value{};
  const Common::Error error = Common::RegistryReadValue<T>(root, path, name, value, false);
  if (!error) return Core::Optional<T>(value);
  if (Common::Error::GetCode(error) == Common::kRegValueNotFound) return {};
  throw error;
}

}  // namespace

bool HasRegistryKey(const Windows::Registry& registry, const std::wstring& path) {
  LONG status = ERROR_SUCCESS;
  if (registry.CanOpenKey(path, 0, true, &status)) return true;
  if (status == ERROR_FILE_NOT_FOUND) return false;
  throw MakeErrorFromMessageWithWindowsError(
      COMMON_ERROR_SITE, kRegistryKeyReadFailedCode,
      Common::GetMessageText(CustomActionFramework::Msg::AppBackupRegistryKeyReadFailed),
      static_cast<std::int32_t>(status), path);
}

Core::Optional<unsigned long> ReadOptionalDword(HKEY root, const std::wstring& path,
                                                const std::wstring& name) {
  return ReadOptional<unsigned long>(root, path, name);
}

Core::Optional<unsigned long long> ReadOptionalQword(HKEY root, const std::wstring& path,
                                                     const std::wstring& name) {
  return ReadOptional<unsigned long long>(root, path, name);
}

}  // namespace AppBackup
