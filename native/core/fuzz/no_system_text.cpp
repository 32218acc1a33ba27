// Off Windows there is no system message table: system-error records have no text.
#include "common/detail/system_text.h"

namespace Common::detail {

WideString SystemErrorText(std::uint32_t) { return {}; }

}  // namespace Common::detail
