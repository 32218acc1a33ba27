// Writes one string value into HKEY_CURRENT_USER, for the check that another process (reg query) sees it.
//   frame_reg_write KEY NAME VALUE
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    return 2;
  }
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, argv[1], 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return 3;
  }
  const std::wstring value = argv[3];
  const LONG status = RegSetValueExW(key, argv[2], 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? 0 : 4;
}
