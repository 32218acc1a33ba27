// Test helper: HKEY_LOCAL_MACHINE of this process remapped to a scratch key of its own below HKEY_CURRENT_USER
// for the helper's life, so tests of fixed machine-wide paths run side by side; keys created under HKLM (in
// either view) land in the scratch key, which is deleted at the end. Other processes (reg.exe) see the
// scratch key at HKCU\<path()>.
//
//   native_testing::RemappedLocalMachine hklm;
//   RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor", L"Install", REG_DWORD, &one, sizeof one);
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

namespace native_testing {

class RemappedLocalMachine {
 public:
  RemappedLocalMachine() {
    static std::atomic<unsigned> counter{0};
    path_ = L"Software\\dirlink-test-hklm\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter++);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &scratch_,
                        nullptr) == ERROR_SUCCESS) {
      ok_ = RegOverridePredefKey(HKEY_LOCAL_MACHINE, scratch_) == ERROR_SUCCESS;
    }
  }
  ~RemappedLocalMachine() {
    if (ok_) RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    if (scratch_ != nullptr) RegCloseKey(scratch_);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\dirlink-test-hklm");  // kept while another holds its key
  }
  RemappedLocalMachine(const RemappedLocalMachine&) = delete;
  RemappedLocalMachine& operator=(const RemappedLocalMachine&) = delete;

  // Whether the remapping holds (tests assert it before touching HKLM).
  bool ok() const { return ok_; }
  // The scratch key below HKEY_CURRENT_USER.
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
  HKEY scratch_ = nullptr;
  bool ok_ = false;
};

// Creates root\path (with the view flag, if any) and sets one DWORD or text value; false when refused.
inline bool SetRegistryDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD value,
                             REGSAM view = 0) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  const bool set = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                  sizeof value) == ERROR_SUCCESS;
  RegCloseKey(key);
  return set;
}
inline bool SetRegistryString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text,
                              REGSAM view = 0) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  const bool set = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  RegCloseKey(key);
  return set;
}
inline bool CreateRegistryKeyForTest(HKEY root, const std::wstring& path, REGSAM view = 0) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_READ | view, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

}  // namespace native_testing
