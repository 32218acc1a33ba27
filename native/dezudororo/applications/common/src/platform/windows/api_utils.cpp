// The failure chain of the Windows call executor.
#include "dezudororo/applications/include/common/platform/windows/api_utils.h"

#include "common/messages.h"
#include "dezudororo/applications/include/common/bytes_as.h"
#include "dezudororo/applications/include/common/codes.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace AppBackup::WinApi {

Common::Error MakeSystemError(const Common::ErrorLocation& site, std::int32_t status) {
  return MakeErrorWithWindowsError(site, kSystemCallFailedCode,
                                   Common::GetMessageText(CustomActionFramework::Msg::AppBackupSystemError),
                                   status);
}

void ThrowSystemFailure(const Common::Error& outer, const Common::ErrorLocation& site, std::int32_t status) {
  Common::Error error = outer;
  throw Common::Error::SetCause(error, MakeSystemError(site, status));
}

void RethrowWithContext(Common::Error outer) {
  try {
    throw;
  } catch (const Common::Error& caught) {
    Common::Error cause = caught;
    throw AppendErrorChain(outer, cause);
  } catch (const std::bad_alloc&) {
    throw Common::Error::SetCause(outer, Common::Error(&Common::NoMemoryErrorRecord.base));
  }
}

std::wstring BufferToWideString(const Buffer& buffer) {
  return AppBackup::Detail::ContainerInterpreter<std::wstring>::Reinterpret(
      buffer.GetData(), static_cast<std::size_t>(buffer.GetDataSize()));
}

}  // namespace AppBackup::WinApi
