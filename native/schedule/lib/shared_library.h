// A loaded dynamic-link library and the lookup of its exports. Loading and a checked lookup that fail throw
// a Common::Error: code 1 "Cannot load the dynamic library." with the path as given in the field "token",
// code 23 "Cannot find the symbol in the dynamic library." with the library's full path in "token" and the
// export in "subtoken"; either with the Windows error as its cause.
//
//   std::unique_ptr<Common::SharedLibrary> library = Common::LoadSharedLibrary(path, 0);
//   auto entry = reinterpret_cast<Entry>(library->CheckedSymbolAddress("GetDeviceIDByPath"));
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Common {

inline constexpr std::uint32_t kLibraryLoadErrorCode = 1;
inline constexpr std::uint32_t kLibrarySymbolErrorCode = 23;
// The loader's standard search order; without it the loaded file's folder is searched first for what it
// needs.
inline constexpr std::uint32_t kLoadStandardSearch = 4;

class SharedLibrary {
 public:
  SharedLibrary() = default;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  // Unloads the library.
  virtual ~SharedLibrary() = default;

  // The named export, or null.
  virtual FARPROC SymbolAddress(const char* name) const = 0;
  // The named export; throws error 23 when the library has none.
  virtual FARPROC CheckedSymbolAddress(const char* name) const = 0;
  // The full path of the loaded file.
  virtual std::wstring FileName() const = 0;
};

// Loads path; a bare file name (no folder) is looked for only in the program's folder and System32, never in
// the current folder.
std::unique_ptr<SharedLibrary> LoadSharedLibrary(const std::wstring& path, std::uint32_t flags);

}  // namespace Common
