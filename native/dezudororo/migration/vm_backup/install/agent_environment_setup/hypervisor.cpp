#include "dezudororo/migration/vm_backup/install/agent_environment_setup/hypervisor.h"

#include <windows.h>

#include <cstring>

#include "common/assert.h"
#include "common/sync.h"
#include "common/text_format.h"
#include "core/smbios/smbios.h"
#include "file/windows/shell_guard.h"
#include "winex/wmi.h"

namespace Hypervisor {
namespace {

void RunCpuid(Common::CpuidResult& registers) { Common::Cpuid::Execute(registers); }

constexpr std::uint32_t kVendorLeaf = 0x40000000;
constexpr std::uint32_t kVmwareMagic = 0x564D5868;  // "VMXh"

Common::RecursiveMutex g_lock{};
bool g_computed = false;
int g_kind = 0;

Common::CpuidResult Leaf(std::uint32_t leaf) {
  Common::CpuidResult registers;
  registers.eax = leaf;
  detail::g_source_calls.Cpuid(registers);
  return registers;
}

// The 12 vendor characters of a hypervisor leaf: EBX, ECX, EDX.
std::string VendorOf(const Common::CpuidResult& registers) {
  char text[12];
  std::memcpy(text, &registers.ebx, 4);
  std::memcpy(text + 4, &registers.ecx, 4);
  std::memcpy(text + 8, &registers.edx, 4);
  return std::string(text, 12);
}

bool IsVendor(const Common::CpuidResult& registers, const char* vendor) {
  std::string expected(vendor);
  expected.resize(12, '\0');
  return VendorOf(registers) == expected;
}

bool HypervisorBit() { return (Leaf(1).ecx & 0x80000000u) != 0; }

bool IsHyperVHostVendor() { return IsVendor(Leaf(kVendorLeaf), "Microsoft Hv"); }

std::uint32_t HypervisorVendorLeaf() { return IsHyperVHostVendor() ? 0x40000100 : kVendorLeaf; }

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string SmbiosString(std::uint8_t offset) {
  std::string text;
  return detail::g_source_calls.ReadSmbiosSystemString(offset, text) ? text : std::string();
}

std::string WmiOrSmbios(const wchar_t* class_name, const wchar_t* property, std::uint8_t offset) {
  std::string text;
  if (detail::g_source_calls.ReadWmiProperty(class_name, property, text)) return text;
  return SmbiosString(offset);
}

bool IsVmware(bool hypervisor_bit, const std::string& manufacturer) {
  if (hypervisor_bit && IsVendor(Leaf(HypervisorVendorLeaf()), "VMwareVMware")) return true;
  if (Contains(manufacturer, "VMware")) return true;
  std::string bios;
  if (detail::g_source_calls.ReadWmiProperty(L"Win32_BIOS", L"Manufacturer", bios) &&
      Contains(bios, "VMware"))
    return true;
  const std::string serial = WmiOrSmbios(L"Win32_BIOS", L"SerialNumber", kSmbiosSerialNumber);
  return Contains(serial, "VMware") || Contains(serial, "VMW");
}

LONG BackdoorBody(void* context) {
  auto* registers = static_cast<Common::CpuidResult*>(context);
  std::uint32_t a = registers->eax, b = registers->ebx, c = registers->ecx, d = registers->edx;
  asm volatile("inl %%dx, %%eax" : "+a"(a), "+b"(b), "+c"(c), "+d"(d) : : "memory");
  registers->eax = a;
  registers->ebx = b;
  registers->ecx = c;
  registers->edx = d;
  return 0;
}

LONG VirtualPcBody(void*) {
  asm volatile("movl $1, %%eax\n\t.byte 0x0F, 0x3F, 0x07, 0x0B" : : : "eax", "ebx", "ecx", "edx", "memory");
  return 0;
}

// An invalid opcode, "xen", CPUID: Xen's forced-emulation prefix.
LONG XenBody(void*) {
  asm volatile("movl $0x40000000, %%eax\n\t.byte 0x0F, 0x0B, 0x78, 0x65, 0x6E, 0x0F, 0xA2"
               :
               :
               : "eax", "ebx", "ecx", "edx", "memory");
  return 0;
}

}  // namespace

SourceCalls detail::g_source_calls = {
    RunCpuid,          ReadWmiProperty, ReadSmbiosSystemString, RestoreAw::EnumPciDevices, RunVmwareBackdoor,
    RunVirtualPcProbe, RunXenProbe};

bool RunVmwareBackdoor(Common::CpuidResult& registers) { return Common::RunGuarded(BackdoorBody, &registers) == 0; }
bool RunVirtualPcProbe() { return Common::RunGuarded(VirtualPcBody, nullptr) == 0; }
bool RunXenProbe() { return Common::RunGuarded(XenBody, nullptr) == 0; }

bool ReadWmiProperty(const std::wstring& class_name, const std::wstring& property, std::string& text) {
  try {
    Windows::ComRef<IWbemServices> services;
    if (Common::Error error =
            Windows::InitializeWMIServiceProvider(L"", L"", L"", L"root\\cimv2", services, 3, 3)) {
      throw error;
    }
    std::unique_ptr<Windows::WmiIterator> objects = Windows::WMIClass(services.get(), class_name).GetInstances();
    Windows::WmiInstance object;
    if (!objects->Next(object)) return false;
    std::wstring value;
    if (Common::Error error = object.GetProperty(property, value)) throw error;
    text = Core::ConvertToUtf8(value);
    return true;
  } catch (const Common::Error& error) {
    Common::TraceError(4, error);
    return false;
  }
}

bool ReadSmbiosSystemString(std::uint8_t offset, std::string& text) {
  SMBIOS::Table table;
  if (SMBIOS::LoadTable(table)) return false;
  const std::uint8_t* system = SMBIOS::FindStructure(table.data.data(), table.data.size(), table.count, 1);
  if (system == nullptr) return false;
  const std::uint8_t number = offset < system[1] ? system[offset] : 0;
  text = SMBIOS::GetString(system, table.end(), number, std::string());
  return true;
}

bool HasKvmSignature() {
  for (std::uint32_t k = 0; k < 256; ++k) {
    if (IsVendor(Leaf(kVendorLeaf + k * 0x100), "KVMKVMKVM")) return true;
  }
  return false;
}

bool IsHyperVGuest() {
  if (!HypervisorBit()) return false;
  const Common::CpuidResult vendor = Leaf(kVendorLeaf);
  if (!IsVendor(vendor, "Microsoft Hv") || vendor.eax < 0x40000005) return false;
  if (Leaf(0x40000001).eax != 0x31237648) return false;  // "Hv#1"
  const Common::CpuidResult features = Leaf(0x40000003);
  // The root partition holds every one of these privileges.
  return (features.eax & 0x1FF) != 0x1FF || (features.ebx & 0x19FF) != 0x19FF;
}

int VmwareBackdoorProduct() {
  Common::CpuidResult registers;
  registers.eax = kVmwareMagic;
  registers.ebx = 0;
  registers.ecx = 10;  // get version
  registers.edx = 0x5658;  // "VX"
  if (!detail::g_source_calls.VmwareBackdoor(registers) || registers.ebx != kVmwareMagic) return kVmwareOther;
  switch (registers.ecx) {
    case 1: return kVmwareExpress;
    case 2: return kVmwareEsx;
    case 3: return kVmwareGsx;
    case 4: return kVmwareWorkstation;
    default: return kVmwareOther;
  }
}

int DetectHypervisorUncached() {
  const bool hypervisor_bit = HypervisorBit();
  if (hypervisor_bit) {
    const std::string product = SmbiosString(kSmbiosProductName);
    if (product == "Parallels Virtual Platform") return kParallelsSmbios;
    if (product == "RHEV Hypervisor") return kRhev;
  }
  if (Contains(Common::ReadBrandString(detail::g_source_calls.Cpuid), "QEMU") || HasKvmSignature())
    return kQemuKvm;

  std::vector<RestoreAw::PciDevice> devices;
  detail::g_source_calls.EnumPciDevices(devices);
  bool parallels = false;
  for (const RestoreAw::PciDevice& device : devices) {
    if (device.vendor == 0x80EE && (device.device == 0xCAFE || device.device == 0xBEEF)) return kVirtualBox;
    if (device.vendor == 0x1AB8 && device.device == 0x4005) parallels = true;
  }
  if (parallels) return kParallelsPci;

  const std::string manufacturer = WmiOrSmbios(L"Win32_ComputerSystem", L"Manufacturer", kSmbiosManufacturer);
  if (IsVmware(hypervisor_bit, manufacturer)) return VmwareBackdoorProduct();
  if (manufacturer == "Microsoft Corporation" && detail::g_source_calls.VirtualPcProbe()) return kVirtualPc;
  if (manufacturer == "Xen" || (hypervisor_bit && IsVendor(Leaf(HypervisorVendorLeaf()), "XenVMMXenVMM")) ||
      detail::g_source_calls.XenProbe()) {
    const std::string version = SmbiosString(kSmbiosVersion);
    if (Contains(version, "OVM")) return kOracleVmXen;
    if (Contains(version, "amazon")) return kAmazonXen;
    return kXen;
  }
  if (IsHyperVGuest()) return kHyperVGuest;
  return kNone;
}

int DetectHypervisor() {
  Common::RecursiveMutex::Guard guard(&g_lock);
  if (!g_computed) {
    g_kind = DetectHypervisorUncached();
    g_computed = true;
  }
  return g_kind;
}

void ResetHypervisorCache() {
  Common::RecursiveMutex::Guard guard(&g_lock);
  g_computed = false;
  g_kind = 0;
}

}  // namespace Hypervisor
