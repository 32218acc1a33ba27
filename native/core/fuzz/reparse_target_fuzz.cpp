// The reparse-target decoder over any bytes: it never reads outside the data, answers a target only when it
// found one, and every target it answers comes from the data's own characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "file/reparse_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Common::WideString target(3, 'x');
  const Common::ReparseTarget result = Common::DecodeReparseTarget(data, size, target);
  if (result != Common::ReparseTarget::found && !target.empty()) std::abort();
  // At most the data's characters, with a "\\?\" or a "\" added.
  if (target.size() > size / 2 + 4) std::abort();
  return 0;
}
