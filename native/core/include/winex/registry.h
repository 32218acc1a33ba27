// Reads and writes the registry below one root key in one view, through the NT call layer.
//
// Every operation opens its key, does one thing and closes it again: nothing stays open between calls, and an
// accessor may be shared between threads. Nothing throws: results are booleans (or the default, for readers)
// plus, where asked for, the Windows status or a not-found flag (the status was ERROR_FILE_NOT_FOUND).
//
//   Windows::Registry reg(HKEY_LOCAL_MACHINE, 3);   // the 32-bit view
//   std::wstring dir = reg.GetString(L"SOFTWARE\\Vendor\\App", L"InstallDir", L"");
#pragma once

#include <windows.h>

#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "winex/security.h"

namespace Windows {

// Errors of the key security calls: the key does not open, or its security cannot be read or written; each
// carries the Windows error.
inline constexpr std::uint32_t kRegistryKeyOpenFailed = 0x141B58;
inline constexpr std::uint32_t kRegistrySecurityFailed = 0x141B59;
inline constexpr std::uint32_t kRegistryGetSecurityFailed = kRegistrySecurityFailed;
inline constexpr std::uint32_t kRegistrySetSecurityFailed = kRegistrySecurityFailed;

// KEY_WOW64_64KEY / KEY_WOW64_32KEY on Windows 5.1 and later, 0 before; the version is read once per process.
DWORD GetWow64KeyFlag();
DWORD GetWow32KeyFlag();

class Registry {
 public:
  // View kind 0: the native view; 1 and 2: the 64-bit view; 3: the 32-bit view.
  Registry(HKEY root, int view_kind);

  std::wstring base_path;  // prefix of every subkey path; empty as constructed

  // Another root and view, as the constructor takes them; the base path stays.
  void SetRoot(HKEY root, int view_kind);

  std::wstring MakeFullPath(const std::wstring& subkey) const;

  bool CreateKey(const std::wstring& subkey, DWORD options, LPSECURITY_ATTRIBUTES security,
                 LONG* status = nullptr) const;
  bool OpenKey(const std::wstring& subkey, DWORD options, bool read_only, LONG* status = nullptr) const;
  // Deletes the key with everything below it, the subkeys of highest index first.
  bool DeleteKey(const std::wstring& subkey, bool* not_found = nullptr) const;
  bool DeleteValue(const std::wstring& subkey, const std::wstring& name, bool* not_found = nullptr) const;
  bool EnumKey(const std::wstring& subkey, DWORD index, std::wstring& name) const;
  bool EnumValue(const std::wstring& subkey, DWORD index, std::wstring& name, DWORD* data_size = nullptr,
                 DWORD* type = nullptr) const;
  bool QueryValue(const std::wstring& subkey, const std::wstring& name, DWORD& size, DWORD* type = nullptr,
                  bool* not_found = nullptr) const;
  bool ReadValueData(const std::wstring& subkey, const std::wstring& name, void* buffer, DWORD size,
                     DWORD type) const;
  // As ReadValueData, giving the type that the read reported (when type is not null).
  bool QueryValueData(const std::wstring& subkey, const std::wstring& name, void* buffer, DWORD size,
                      DWORD* type) const;
  // The value's type and bytes through one open of its key; false when the key or the value cannot be read.
  bool ReadStoredValue(const std::wstring& subkey, const std::wstring& name, DWORD& type,
                       std::vector<std::uint8_t>& bytes) const;
  // The value's size in bytes (0 when it cannot be queried); the data is read only when it fits.
  DWORD GetBinary(const std::wstring& subkey, const std::wstring& name, void* buffer,
                  DWORD buffer_size) const;
  // The value when it is exactly 4 bytes, whatever its type; else the default.
  DWORD GetDword(const std::wstring& subkey, const std::wstring& name, DWORD default_value) const;
  // The value's characters without a last 0 (an odd last byte completed by a zero byte); the default when it
  // is missing or shorter than one character.
  std::wstring GetString(const std::wstring& subkey, const std::wstring& name,
                         const std::wstring& default_value) const;
  // As GetString, with REG_EXPAND_SZ values expanded.
  std::wstring GetExpandedString(const std::wstring& subkey, const std::wstring& name,
                                 const std::wstring& default_value) const;
  // The same operations under their second names.
  bool QueryValueInfo(const std::wstring& subkey, const std::wstring& name, DWORD& size, DWORD* type = nullptr,
                      bool* not_found = nullptr) const {
    return QueryValue(subkey, name, size, type, not_found);
  }
  // The value's bytes into buffer (size bytes at most); neither the length read nor the type comes back.
  bool ReadValue(const std::wstring& subkey, const std::wstring& name, void* buffer, DWORD size) const {
    return QueryValueData(subkey, name, buffer, size, nullptr);
  }
  DWORD GetBytes(const std::wstring& subkey, const std::wstring& name, void* buffer, DWORD buffer_size) const {
    return GetBinary(subkey, name, buffer, buffer_size);
  }
  bool CanOpenKey(const std::wstring& subkey, DWORD options, bool read_only, LONG* status = nullptr) const {
    return OpenKey(subkey, options, read_only, status);
  }

  // Creates the key when it is missing.
  bool SetValue(const std::wstring& subkey, const std::wstring& name, const void* data, DWORD size,
                DWORD type) const;
  bool SetDword(const std::wstring& subkey, const std::wstring& name, DWORD value) const;
  bool SetString(const std::wstring& subkey, const std::wstring& name, const std::wstring& value,
                 DWORD type = REG_SZ) const;

  // A copy of the key's access list (key opened for reading, detail::g_acl_calls.RegGetKeySecurity) in a new
  // record that replaces descriptor's; the record's own status tells whether the copy was made.
  Common::Error GetSecurityInformation(const std::wstring& path,
                                       std::unique_ptr<SecurityAttributes>& descriptor) const;
  // Writes the attributes' access list to the key (opened with WRITE_DAC): with use_acl through
  // detail::g_acl_calls.SetSecurityInfo, else the whole descriptor through
  // detail::g_acl_calls.RegSetKeySecurity; DACL only.
  Common::Error SetSecurityInformation(const std::wstring& path, const SecurityAttributes& attributes,
                                       bool use_acl) const;

  HKEY root() const { return root_; }
  DWORD view_flag() const { return view_flag_; }
  // GetWow64KeyFlag and GetWow32KeyFlag under the accessor's own names: one version read for both.
  static DWORD View64Flag() { return GetWow64KeyFlag(); }
  static DWORD View32Flag() { return GetWow32KeyFlag(); }

 private:
  std::wstring ReadString(const std::wstring& subkey, const std::wstring& name,
                          const std::wstring& default_value, bool expand) const;
  LONG Open(const std::wstring& subkey, REGSAM access, HKEY& key) const;

  HKEY root_;
  DWORD view_flag_;
};

}  // namespace Windows
