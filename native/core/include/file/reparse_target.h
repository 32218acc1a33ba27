// The reparse tags the NT directory's listing tells apart, and the target a junction or symbolic link names
// in its reparse data, as a Win32 path. Needs no Windows header (also built for the Linux fuzz target).
//
//   Common::WideString target;
//   if (Common::DecodeReparseTarget(data, returned, target) == Common::ReparseTarget::found) Use(target);
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/text.h"

namespace Common {

inline constexpr std::uint32_t kMountPointTag = 0xA0000003;
inline constexpr std::uint32_t kSymlinkTag = 0xA000000C;
inline constexpr std::uint32_t kDfsTag = 0x8000000A;
inline constexpr std::uint32_t kDfsrTag = 0x80000012;
inline constexpr std::uint32_t kCsvTag = 0x80000009;

enum class ReparseTarget {
  found,    // target holds the path
  none,     // a DFS or DFS-R link: no target of its own
  invalid,  // another tag, names outside the data, or an absolute name without "\??\"
};

// The substitute name of size bytes of reparse data (little-endian fields): a relative symbolic link's text
// as stored; otherwise the name without its "\??\", a bare drive with its "\", and a first component that
// is no drive behind "\\?\" (\\?\Volume{...}\, \\?\UNC\server\share). target is empty unless found.
ReparseTarget DecodeReparseTarget(const std::uint8_t* data, std::size_t size, WideString& target);

}  // namespace Common
