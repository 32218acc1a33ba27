#include "schedule/lib/device_bus.h"

#include <winioctl.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "common/unique_handle.h"

namespace Windows {
namespace {

constexpr char kUnit[] = "core/winex/device_information";
constexpr char kFunction[] = "Windows::IsRemovableBusDevice";
constexpr DWORD kMinimumDescriptorSize = 40;
constexpr std::size_t kBusTypeOffset = 28;

bool IsRemovableBus(std::uint32_t bus) {
  switch (bus) {
    case 4:  // IEEE 1394
    case 6:  // Fibre Channel
    case 7:  // USB
    case 9:  // iSCSI
      return true;
    default:
      return false;
  }
}

// The error of a failed query; the Windows error only when the call itself failed.
Common::Error QueryError(const Common::ErrorLocation& site, bool call_failed, DWORD windows_error) {
  Common::Error error = Common::MakeError(site, kDeviceQueryErrorCode);
  if (call_failed) Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
  return error;
}

}  // namespace

DeviceCalls detail::g_device_calls = {::DeviceIoControl};

Common::Error IsRemovableBusDevice(const wchar_t* device_path, bool& removable) {
  removable = false;
  const Common::KernelHandle device(
      CreateFileW(device_path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!device) {
    const DWORD windows_error = GetLastError();
    Common::Error error = Common::MakeError(COMMON_ERROR_SITE_AT(kUnit, kFunction, 44), kDeviceOpenErrorCode);
    return Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
  }

  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  STORAGE_DESCRIPTOR_HEADER header{};
  DWORD returned = 0;
  BOOL done =
      detail::g_device_calls.DeviceIoControl(device.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                             &header, sizeof header, &returned, nullptr);
  if (!done || returned == 0 || header.Size < kMinimumDescriptorSize)
    return QueryError(COMMON_ERROR_SITE_AT(kUnit, kFunction, 61), !done, GetLastError());

  std::unique_ptr<unsigned char[]> descriptor(new (std::nothrow) unsigned char[header.Size]);
  if (descriptor == nullptr)
    return QueryError(COMMON_ERROR_SITE_AT(kUnit, kFunction, 90), true, ERROR_OUTOFMEMORY);
  returned = 0;
  done =
      detail::g_device_calls.DeviceIoControl(device.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                             descriptor.get(), header.Size, &returned, nullptr);
  if (!done || returned == 0)
    return QueryError(COMMON_ERROR_SITE_AT(kUnit, kFunction, 90), !done, GetLastError());

  std::uint32_t bus = 0;
  std::memcpy(&bus, descriptor.get() + kBusTypeOffset, sizeof bus);
  removable = IsRemovableBus(bus);
  return {};
}

AnsiCopy::AnsiCopy(const wchar_t* text) {
  if (text == nullptr) return;
  const std::size_t units = std::wcslen(text);
  buffer_ = new char[3 * units + 1];
  length_ = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(units + 1), buffer_,
                                static_cast<int>(3 * units + 1), nullptr, nullptr);
}

AnsiCopy::~AnsiCopy() {
  delete[] buffer_;
}

}  // namespace Windows
