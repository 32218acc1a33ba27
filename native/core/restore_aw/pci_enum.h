// The machine's PCI devices as the device manager names them: every hardware and compatible ID of the "PCI"
// enumerator read through SetupAPI and parsed into vendor, device, class code, subsystem and revision. The
// SetupAPI calls go through the table RestoreAw::detail::g_setup_api_calls, which a test replaces with
// devices of its own.
//
//   std::vector<RestoreAw::PciDevice> devices;
//   if (RestoreAw::EnumPciDevices(devices)) {
//     for (const auto& device : devices) if (device.vendor == 0x80EE) ...
//   }
//
// Nothing here throws: failures are traced (level 3) and leave a shorter or empty list.
#pragma once

#include <windows.h>

#include <setupapi.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "common/error.h"

namespace RestoreAw {

inline constexpr std::uint32_t kPciEnumerationFailed = 0x1D00C9;

struct PciDevice {
  std::uint16_t vendor = 0;
  std::uint16_t device = 0;
  std::uint16_t class_code = 0;  // class and subclass
  std::uint32_t subsystem = 0;
  std::uint32_t revision = 0;

  auto Key() const { return std::tie(vendor, device, class_code, subsystem, revision); }
  friend bool operator<(const PciDevice& a, const PciDevice& b) { return a.Key() < b.Key(); }
  friend bool operator==(const PciDevice& a, const PciDevice& b) { return a.Key() == b.Key(); }
};

// The SetupAPI calls of the enumeration.
struct SetupApiCalls {
  HDEVINFO(WINAPI* SetupDiGetClassDevsA)(const GUID* class_guid, PCSTR enumerator, HWND parent, DWORD flags);
  BOOL(WINAPI* SetupDiEnumDeviceInfo)(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA device);
  BOOL(WINAPI* SetupDiGetDeviceRegistryPropertyA)
  (HDEVINFO set, PSP_DEVINFO_DATA device, DWORD property, PDWORD type, PBYTE buffer, DWORD size, PDWORD required);
  BOOL(WINAPI* SetupDiDestroyDeviceInfoList)(HDEVINFO set);
};
namespace detail {
extern SetupApiCalls g_setup_api_calls;
}  // namespace detail

// The distinct devices of the PCI bus, sorted; true when there is at least one.
bool EnumPciDevices(std::vector<PciDevice>& devices);

// The hardware and compatible IDs of every device of the set, in member order.
void EnumHardware(HDEVINFO set, std::vector<std::string>& ids);

// Appends the strings of one multi-string property of a device; success for an empty property.
Common::Error AppendHwIds(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property, std::vector<std::string>& ids);

// One record per ID that names a vendor and a device (in ID order, duplicates kept).
void ParsePciHardwareIds(const std::vector<std::string>& ids, std::vector<PciDevice>& devices);

// The hexadecimal number after the first occurrence of prefix, up to the next "&" or the end; 0 without it.
std::uint32_t ParseHwIdField(const std::string& prefix, const std::string& id);

}  // namespace RestoreAw
