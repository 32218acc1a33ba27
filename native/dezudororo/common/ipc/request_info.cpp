#include "dezudororo/common/ipc/request_info.h"

#include "common/assert.h"
#include "common/error.h"

namespace Binding {

void RequestInfo::SetVersion(std::uint64_t version) {
  if (version == version_) return;
  if (version < since_version_ || version > client_version_) {
    Common::AssertionFailed("Invalid version requested.", "dezudororo\\common\\ipc\\request_impl", 158);
    throw Common::MakeErrorWithText(
        COMMON_ERROR_SITE_AT("dezudororo\\common\\ipc\\request_impl", "Binding::RequestInfo::SetVersion", 159),
        kInvalidVersionCode, "The requested interface version is not supported by the method.");
  }
  version_ = version;
}

}  // namespace Binding
