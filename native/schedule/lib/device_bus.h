// Which bus a storage device hangs on, asked of its driver (IOCTL_STORAGE_QUERY_PROPERTY), and the 8-bit ANSI
// copy of a UTF-16 text.
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/error.h"

namespace Windows {

inline constexpr std::uint32_t kDeviceOpenErrorCode = 0x141388;
inline constexpr std::uint32_t kDeviceQueryErrorCode = 0x141389;

// Sets removable when the device (a path CreateFileW opens, such as "\\?\C:") sits on an IEEE 1394, Fibre
// Channel, USB or iSCSI bus. Never throws: 0x141388 when the device does not open (its Windows error as the
// cause), 0x141389 when the driver gives no usable descriptor (the Windows error only when the call failed);
// removable is then false.
Common::Error IsRemovableBusDevice(const wchar_t* device_path, bool& removable);

// The driver call of the query, replaceable where no storage driver answers.
struct DeviceCalls {
  BOOL(WINAPI* DeviceIoControl)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
};
namespace detail {
extern DeviceCalls g_device_calls;
}  // namespace detail

// The text in the system's ANSI code page, terminator included; a null text gives a null buffer.
class AnsiCopy {
 public:
  explicit AnsiCopy(const wchar_t* text);
  AnsiCopy(const AnsiCopy&) = delete;
  AnsiCopy& operator=(const AnsiCopy&) = delete;
  ~AnsiCopy();

  const char* Text() const noexcept { return buffer_; }
  // The bytes written, terminator included; 0 for a null text.
  int Length() const noexcept { return length_; }

 private:
  char* buffer_ = nullptr;
  int length_ = 0;
};

}  // namespace Windows
