#include "dezudororo/applications/include/common/registry/registry_utils.h"

#include "common/messages.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/msexchange/managers/common/common_utils.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace AppBackup::Registry::Impl {

HKEY ConvertToRegistryRootType(std::int32_t branch) {
  switch (branch) {
    case 0:
      return HKEY_LOCAL_MACHINE;
    case 1:
      return HKEY_CLASSES_ROOT;
    case 2:
      return HKEY_CURRENT_USER;
    case 3:
      return HKEY_USERS;
    default:
      throw MakeErrorWithNumber(
          COMMON_ERROR_SITE, kUnknownRegistryBranchCode,
          Common::GetMessageText(CustomActionFramework::Msg::AppBackupUnknownRegistryBranch), branch);
  }
}

}  // namespace AppBackup::Registry::Impl
