/*
 * Computes the 16-byte MD5 digest of a byte range.
 */
#include "dezudororo/applications/include/common/hash.h"

#include "common/utilities.h"
#include "dezudororo/applications/include/common/errors.h"

namespace AppBackup {

std::vector<std::uint8_t> GetMd5Hash(const void* bytes, std::uint64_t count) {
  std::vector<std::uint8_t> digest(16, 0);
  // Must precede the cast below: a count of 0x100000001 would otherwise be cut to 1 and hash a
  // single byte.
  NarrowToUInt32(COMMON_ERROR_SITE, count);
  Md5Context md5;
  md5.Update(bytes, static_cast<std::uint32_t>(count));
  md5.Final(digest.data());
  return digest;
}

std::vector<std::uint8_t> GetMd5Hash(const std::vector<std::uint8_t>& bytes) {
  return GetMd5Hash(bytes.data(), bytes.size());
}

}  // namespace AppBackup
