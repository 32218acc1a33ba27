#include "common/detail/system_text.h"

#include <windows.h>

#include "common/error.h"

namespace Common::detail {

WideString SystemErrorText(std::uint32_t value) {
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
  HMODULE ntdll = nullptr;
  if ((value & kNTStatusMark) != 0) {
    value &= ~kNTStatusMark;
    // Searched before the system's table.
    ntdll = GetModuleHandleW(L"NTDLL.DLL");
    if (ntdll != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(flags, ntdll, value, MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT),
                                      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  WideString text;
  if (length != 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  CleanSystemText(text);
  return text;
}

}  // namespace Common::detail
