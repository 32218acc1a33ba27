// Which virtualisation platform the process runs on, as one kind number: the SMBIOS system strings, WMI
// properties, the PCI devices, CPUID leaves and three instruction probes, tested in a fixed order. The first
// call computes the kind under a process-wide recursive lock; later calls answer the cached kind.
//
//   if (Hypervisor::DetectHypervisor() == Hypervisor::kVmwareEsx) ...
//
// Every source the detection reads is an entry of Hypervisor::detail::g_source_calls, which a test replaces.
// Nothing here throws: failing sources read as "no data", a faulting probe as "not this platform".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/utilities.h"
#include "core/restore_aw/pci_enum.h"

namespace Hypervisor {

inline constexpr int kVmwareWorkstation = 1;
inline constexpr int kVmwareGsx = 2;
inline constexpr int kVmwareEsx = 3;
inline constexpr int kVmwareOther = 5;
inline constexpr int kHyperVGuest = 8;
inline constexpr int kParallelsPci = 9;
inline constexpr int kNone = 10;
inline constexpr int kVmwareExpress = 11;
inline constexpr int kVirtualPc = 12;
inline constexpr int kXen = 13;
inline constexpr int kVirtualBox = 15;
inline constexpr int kQemuKvm = 17;
inline constexpr int kRhev = 18;
inline constexpr int kOracleVmXen = 19;
inline constexpr int kParallelsSmbios = 20;
inline constexpr int kAmazonXen = 21;

// SMBIOS System Information (type 1) offsets of the string numbers.
inline constexpr std::uint8_t kSmbiosManufacturer = 4;
inline constexpr std::uint8_t kSmbiosProductName = 5;
inline constexpr std::uint8_t kSmbiosVersion = 6;
inline constexpr std::uint8_t kSmbiosSerialNumber = 7;

struct SourceCalls {
  // CPUID with eax (leaf) and ecx (sub-leaf) in, the four registers out.
  void (*Cpuid)(Common::CpuidResult& registers);
  bool (*ReadWmiProperty)(const std::wstring& class_name, const std::wstring& property, std::string& text);
  bool (*ReadSmbiosSystemString)(std::uint8_t offset, std::string& text);
  bool (*EnumPciDevices)(std::vector<RestoreAw::PciDevice>& devices);
  // The backdoor's "get version" call on the registers; false when the port read faulted.
  bool (*VmwareBackdoor)(Common::CpuidResult& registers);
  // True when the probe's instructions ran without a fault.
  bool (*VirtualPcProbe)();
  bool (*XenProbe)();
};
namespace detail {
extern SourceCalls g_source_calls;
}  // namespace detail

int DetectHypervisor();
int DetectHypervisorUncached();
// Forgets the cached kind (tests).
void ResetHypervisorCache();

// The property of the first instance of the class in "root\cimv2", as UTF-8; false without an instance or
// on a failure (traced at level 4).
bool ReadWmiProperty(const std::wstring& class_name, const std::wstring& property, std::string& text);
// The string whose number the first type 1 structure holds at that offset; false without a table or
// structure.
bool ReadSmbiosSystemString(std::uint8_t offset, std::string& text);

bool HasKvmSignature();
bool IsHyperVGuest();
// The kind of a VMware machine by the backdoor's product type.
int VmwareBackdoorProduct();

// The real probes, each under the structured-exception guard.
bool RunVmwareBackdoor(Common::CpuidResult& registers);
bool RunVirtualPcProbe();
bool RunXenProbe();

}  // namespace Hypervisor
