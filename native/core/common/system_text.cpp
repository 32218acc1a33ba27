#include "common/detail/system_text.h"

#include <windows.h>

#include "common/error.h"
#include "common/unique_handle.h"
#include "winex/layer_nt.h"

namespace Common::detail {
namespace {

// The Windows 9x family: the narrow system table for the value as stored, widened with the ANSI code page.
WideString NarrowSystemText(std::uint32_t value) {
  LocalMemory block;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
      value, MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT), reinterpret_cast<char*>(block.put()), 0, nullptr);
  const auto* buffer = static_cast<const char*>(block.get());
  WideString text;
  if (length != 0 && buffer != nullptr) {
    const int wide = MultiByteToWideChar(CP_ACP, 0, buffer, static_cast<int>(length), nullptr, 0);
    if (wide > 0) {
      text.resize(static_cast<std::size_t>(wide));
      if (MultiByteToWideChar(CP_ACP, 0, buffer, static_cast<int>(length), text.data(), wide) != wide) text.clear();
    }
  }
  return text;
}

}  // namespace

WideString SystemErrorText(std::uint32_t value) {
  if (Windows::IsWindows9xFamily()) {
    WideString text = NarrowSystemText(value);
    CleanSystemText(text);
    return text;
  }
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
  HMODULE ntdll = nullptr;
  if ((value & kNTStatusMark) != 0) {
    value &= ~kNTStatusMark;
    // Searched before the system's table.
    ntdll = GetModuleHandleW(L"NTDLL.DLL");
    if (ntdll != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  LocalMemory block;
  const DWORD length = FormatMessageW(flags, ntdll, value, MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT),
                                      reinterpret_cast<wchar_t*>(block.put()), 0, nullptr);
  WideString text;
  if (length != 0 && block) text.assign(static_cast<const wchar_t*>(block.get()), length);
  block.reset();
  CleanSystemText(text);
  return text;
}

}  // namespace Common::detail
