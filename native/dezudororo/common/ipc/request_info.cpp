#include "dezudororo/common/ipc/request_info.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/messages.h"

namespace Binding {

void RequestInfo::SetVersion(std::uint64_t version) {
  if (version == version_) return;
  if (version < since_version_ || version > client_version_) {
    Common::AssertionFailed("Invalid version requested.", "dezudororo\\common\\ipc\\request_impl", 158);
    throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE_AT("dezudororo\\common\\ipc\\request_impl",
                                                            "Binding::RequestInfo::SetVersion", 159),
                                       kInvalidVersionCode,
                                       Common::GetMessageText(Common::Msg::IpcVersionNotSupported));
  }
  version_ = version;
}

}  // namespace Binding
