/*
 * Reads typed values out of raw bytes by copying them, so the input needs no particular alignment.
 * DeriveGuidFromName relies on the same GUID reading to turn an MD5 digest back into a GUID.
 */
#include "dezudororo/applications/include/common/bytes_as.h"

#include <cstring>

#include "dezudororo/applications/include/common/errors.h"
#include "dezudororo/applications/include/common/hash.h"

namespace AppBackup {
namespace Detail {

std::wstring ContainerInterpreter<std::wstring>::Reinterpret(const void* bytes, std::size_t size) {
  using ValueType = std::wstring::value_type;
  if (size % sizeof(ValueType) != 0)
    throw MakeExpressionTestError(COMMON_ERROR_SITE, "!(size % sizeof(ValueType))");
  std::wstring text(size / sizeof(ValueType), L'\0');
  // A zero size may come with a null pointer, which memcpy must not be given.
  if (size != 0) std::memcpy(text.data(), bytes, size);
  return text;
}

Common::Guid Interpreter<Common::Guid>::Reinterpret(const std::vector<std::uint8_t>& bytes) {
  static_assert(sizeof(Common::Guid) == 16);
  if (bytes.size() != sizeof(Common::Guid)) {
    throw MakeExpressionTestError(COMMON_ERROR_SITE, "size == sizeof(Common::Guid)");
  }
  Common::Guid guid;
  std::memcpy(&guid, bytes.data(), sizeof guid);
  return guid;
}

}  // namespace Detail

void DeriveGuidFromName(Common::Guid& guid, const std::wstring& name) {
  // An empty name leaves the GUID as it was.
  if (name.empty()) return;
  std::vector<std::uint8_t> bytes(sizeof guid);
  std::memcpy(bytes.data(), &guid, sizeof guid);
  // Each character goes in low byte first, so L"A" (0x0041) appends 41 00 after the 16 GUID bytes.
  for (const wchar_t unit : name) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
  }
  // The digest is 16 bytes long, exactly the size Reinterpret demands.
  guid = Detail::Interpreter<Common::Guid>::Reinterpret(GetMd5Hash(bytes));
}

}  // namespace AppBackup
