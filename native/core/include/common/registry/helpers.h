// One-call registry helpers: open a key below a predefined root, read or write one named value.
//
// The helpers open in the 64-bit registry view by default (from 32-bit processes as well), never create
// anything when reading, and create the whole key path when writing. Each returns the first failing step's
// error unchanged (0xBE0081 for a missing key, 0xBE0082 for a missing value) and frees every object it made.
//
//   std::wstring dir;
//   Common::Error error = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, L"Software\\Quenlor", L"Dir", dir,
//   false);
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include "common/error.h"
#include "common/messages.h"
#include "common/registry/registry.h"

namespace Common {

// View: 0 the 64-bit view (the default), 1 the process's own, 2 the 64-bit, 3 the 32-bit view; other values
// as 0. A null path gives the root key itself.
Error OpenWinRegKey(std::unique_ptr<RegKey>& key, HKEY root, const wchar_t* path, bool read_only, int view);
Error OpenRegRoot(HKEY root, bool read_only, std::unique_ptr<RegKey>& key);
Error OpenRegKey(HKEY root, const std::wstring& path, std::unique_ptr<RegKey>& key, bool read_only);
Error CreateRegKey(HKEY root, const std::wstring& path, std::unique_ptr<RegKey>& key);
Error ReadKeyValue(const RegKey& key, const std::wstring& name, RegValueData& data, bool expand);
Error WriteKeyValue(const RegKey& key, const std::wstring& name, const RegValueData& data, bool expand);
Error ReadRegValue(HKEY root, const std::wstring& path, const std::wstring& name, RegValueData& data,
                   bool expand);
Error WriteRegValue(HKEY root, const std::wstring& path, const std::wstring& name, const RegValueData& data,
                    bool expand);

namespace detail {
// The union's alternative that a typed read takes a T from.
template <typename T>
struct RegAlternative {
  using type = T;
};
template <>
struct RegAlternative<unsigned long> {
  using type = std::uint32_t;
};
template <>
struct RegAlternative<unsigned long long> {
  using type = std::uint64_t;
};
}  // namespace detail

// The value out of the union when it holds T's alternative (text, DWORD or QWORD), else 0xBE0083 and out
// untouched.
template <typename T>
Error RegistryObtainVariable(const RegValueData& data, T& out) {
  using Stored = typename detail::RegAlternative<T>::type;
  if (const Stored* value = std::get_if<Stored>(&data)) {
    out = static_cast<T>(*value);
    return Error();
  }
  return MakeErrorWithMessage(COMMON_ERROR_SITE, kRegTypeMismatch, GetMessageText(Msg::RegistryTypeMismatch));
}

// ReadRegValue, then RegistryObtainVariable: the read's error unchanged, 0xBE0083 for a value of another
// type (out untouched either way).
template <typename T>
Error RegistryReadValue(HKEY root, const std::wstring& path, const std::wstring& name, T& out, bool expand) {
  RegValueData data;
  if (Error error = ReadRegValue(root, path, name, data, expand)) return error;
  return RegistryObtainVariable(data, out);
}

}  // namespace Common
