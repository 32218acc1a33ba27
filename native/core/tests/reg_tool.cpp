// The registry accessor driven from a shell test: "set <subkey> <name> <text> <view>" writes a REG_EXPAND_SZ
// value and a REG_DWORD of 42 beside it (named "<name>.n") below HKCU; "get <subkey> <name> <view>" prints
// the expanded string and the DWORD.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "winex/registry.h"

int wmain(int argc, wchar_t** argv) {
  if (argc == 6 && std::wcscmp(argv[1], L"set") == 0) {
    const Windows::Registry reg(HKEY_CURRENT_USER, _wtoi(argv[5]));
    const std::wstring name = argv[3];
    return reg.SetString(argv[2], name, argv[4], REG_EXPAND_SZ) && reg.SetDword(argv[2], name + L".n", 42)
               ? 0
               : 1;
  }
  if (argc == 5 && std::wcscmp(argv[1], L"get") == 0) {
    const Windows::Registry reg(HKEY_CURRENT_USER, _wtoi(argv[4]));
    const std::wstring name = argv[3];
    std::wprintf(L"%ls|%lu\n", reg.GetExpandedString(argv[2], name, L"<missing>").c_str(),
                 reg.GetDword(argv[2], name + L".n", 0));
    return 0;
  }
  std::fwprintf(stderr, L"usage: reg_tool set <subkey> <name> <text> <view> | get <subkey> <name> <view>\n");
  return 2;
}
