// MD5 digests (RFC 1321) of byte lists, for name-derived GUIDs.
#pragma once

#include <cstdint>
#include <vector>

namespace AppBackup {

// The 16 digest bytes; 4 GiB or more are refused with 0x15D0034 before anything is hashed.
std::vector<std::uint8_t> GetMd5Hash(const void* bytes, std::uint64_t count);
std::vector<std::uint8_t> GetMd5Hash(const std::vector<std::uint8_t>& bytes);

}  // namespace AppBackup
