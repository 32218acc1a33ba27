// Registry tools: a key path created level by level, multi-string values to and from lists, and the
// one-call tests and deletions that turn "not found" into a plain answer.
//
//   bool exists = false;
//   if (Common::Error error = Common::IsRegKeyExists(HKEY_LOCAL_MACHINE, L"Software\\Quenlor", exists))
//     return error;   // a missing key is no error: exists stays false
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/registry/helpers.h"
#include "common/registry/registry.h"

namespace Common {

inline constexpr std::uint32_t kRegSubkeyPathInvalid = 0xBE0080;

// The subkey at path below the root opened with the access flag (OpenRegKey under its other name).
inline Error OpenRootSubKey(HKEY root, const std::wstring& path, std::unique_ptr<RegKey>& key,
                            bool read_only) {
  return OpenRegKey(root, path, key, read_only);
}
Error OpenRegSubkeyIterator(HKEY root, const std::wstring& path,
                            std::unique_ptr<RegKey::KeyIterator>& iterator, bool read_only);
Error OpenRegValueIterator(HKEY root, const std::wstring& path,
                           std::unique_ptr<RegKey::ValueIterator>& iterator, bool read_only);

// out starts false; a missing key (or value) answers success with false, any other error is returned.
Error IsRegKeyExists(HKEY root, const std::wstring& path, bool& exists);
Error IsRegValueExists(HKEY root, const std::wstring& path, const std::wstring& name, bool& exists);

// A missing key or value is success.
Error DeleteKeyValueIfExists(const RegKey& key, const std::wstring& name);
Error DeleteRegValueIfExists(HKEY root, const std::wstring& path, const std::wstring& name);
Error DeleteRegKeyIfExists(HKEY root, const std::wstring& path);
// Deletes root\path only when it holds neither subkeys nor values; a kept key is success.
Error DeleteRegKeyIfEmpty(HKEY root, const std::wstring& path);

// The installation-time mark of a product key: the REG_QWORD "product_installation_time" below
// HKEY_LOCAL_MACHINE. Writing throws the write's error; the key is deleted only while it holds the mark (an
// error of that question skips the deletion, an error of the deletion is thrown).
inline constexpr wchar_t kInstallationTimeValue[] = L"product_installation_time";
void WriteInstallationTime(const std::wstring& path, std::uint64_t seconds);
void DeleteKeyIfInstallationTime(const std::wstring& path);

// Opens each level of path below parent that exists and creates the rest; 0xBE0080 for an empty path.
Error CreateKeyRecursive(std::unique_ptr<RegKey>& key, const RegKey& parent, const std::wstring& path);
// CreateKeyRecursive, a failure wrapped in 0xBE0010 with the field path (the path as given).
Error CreateRegistryKeyRecursive(std::unique_ptr<RegKey>& key, const RegKey& parent,
                                 const std::wstring& path);

// Copies every value of source (name, type and bytes as stored) into destination and,
// with recursive set, every subkey below it, creating the subkeys; the first error ends the copy and is
// returned (what was copied before it stays).
Error CopyRegKeyTree(const RegKey& source, const RegKey& destination, bool recursive);
// Each item followed by one zero character (empty list: empty text).
Error MultiStringFromList(const std::vector<std::wstring>& list, std::wstring& multi_string);
// Appends each zero-terminated item from the start, up to an empty item or the end of the text.
Error ListFromMultiString(const std::wstring& multi_string, std::vector<std::wstring>& list);
// path without its trailing backslashes and slashes.
std::wstring TrimTrailingKeySeparators(const std::wstring& path);

}  // namespace Common
