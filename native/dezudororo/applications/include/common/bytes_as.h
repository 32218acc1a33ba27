// Regions of bytes read as a wide string or a GUID, and GUIDs derived from a GUID and a name.
//
//   std::wstring name = AppBackup::Detail::ContainerInterpreter<std::wstring>::Reinterpret(bytes, size);
//   AppBackup::DeriveGuidFromName(guid, L"First Storage Group");  // MD5 of the GUID's bytes and the name
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/text_format.h"

namespace AppBackup {
namespace Detail {

template <typename Container>
struct ContainerInterpreter;

// size / 2 code units copied as they are; a size that is not a whole number of them fails the contract check
// ("!(size % sizeof(ValueType))", 0x15D001F). No terminator is looked for.
template <>
struct ContainerInterpreter<std::wstring> {
  static std::wstring Reinterpret(const void* bytes, std::size_t size);
};

template <typename Value>
struct Interpreter;

// The 16 bytes as the GUID's memory image; any other count fails the contract check
// ("size == sizeof(Common::Guid)", 0x15D001F).
template <>
struct Interpreter<Common::Guid> {
  static Common::Guid Reinterpret(const std::vector<std::uint8_t>& bytes);
};

}  // namespace Detail

// Replaces the GUID by the MD5 digest of its 16 bytes followed by the name in UTF-16LE (no version or variant
// bits set); an empty name leaves it unchanged.
void DeriveGuidFromName(Common::Guid& guid, const std::wstring& name);

}  // namespace AppBackup
