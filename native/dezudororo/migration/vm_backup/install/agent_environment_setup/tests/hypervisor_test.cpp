// The detection order over a scripted machine (one table of cases), the cache, the real probes under the
// exception guard and the real kind beside the Linux host's own answer (systemd-detect-virt).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dezudororo/migration/vm_backup/install/agent_environment_setup/hypervisor.h"
#include "testing/linux_run.h"
#include "testing/override.h"

namespace Hypervisor {
namespace {

using RestoreAw::PciDevice;

// What the scripted sources answer; every read is counted.
struct Machine {
  std::map<std::uint32_t, Common::CpuidResult> leaves;  // a missing leaf answers zeros
  std::map<std::wstring, std::string> wmi;             // "class.property"
  std::map<std::uint8_t, std::string> smbios;          // by offset; empty map: no table
  std::vector<PciDevice> pci;
  bool backdoor_runs = false;
  std::uint32_t backdoor_ebx = 0x564D5868, backdoor_ecx = 0;
  bool virtual_pc_runs = false;
  bool xen_runs = false;
  int reads = 0;

  Machine& Bit() {
    leaves[1].ecx |= 0x80000000u;
    return *this;
  }
  Machine& Vendor(std::uint32_t leaf, const char* vendor, std::uint32_t eax = 0) {
    char text[12] = {};
    std::memcpy(text, vendor, std::strlen(vendor));
    Common::CpuidResult& r = leaves[leaf];
    r.eax = eax;
    std::memcpy(&r.ebx, text, 4);
    std::memcpy(&r.ecx, text + 4, 4);
    std::memcpy(&r.edx, text + 8, 4);
    return *this;
  }
  Machine& Brand(const char* brand) {
    char text[48] = {};
    std::memcpy(text, brand, std::strlen(brand));
    leaves[0x80000000u].eax = 0x80000004u;
    for (std::uint32_t i = 0; i < 3; ++i) {
      Common::CpuidResult& r = leaves[0x80000002u + i];
      std::memcpy(&r.eax, text + 16 * i, 4);
      std::memcpy(&r.ebx, text + 16 * i + 4, 4);
      std::memcpy(&r.ecx, text + 16 * i + 8, 4);
      std::memcpy(&r.edx, text + 16 * i + 12, 4);
    }
    return *this;
  }
  Machine& Wmi(const wchar_t* key, const char* value) {
    wmi[key] = value;
    return *this;
  }
  Machine& Smbios(std::uint8_t offset, const char* value) {
    smbios[offset] = value;
    return *this;
  }
  Machine& Pci(std::uint16_t vendor, std::uint16_t device) {
    pci.push_back({vendor, device, 0, 0, 0});
    return *this;
  }
  Machine& Backdoor(std::uint32_t ecx, std::uint32_t ebx = 0x564D5868) {
    backdoor_runs = true;
    backdoor_ecx = ecx;
    backdoor_ebx = ebx;
    return *this;
  }
  Machine& HyperV(std::uint32_t privileges_eax, std::uint32_t privileges_ebx) {
    Bit().Vendor(0x40000000, "Microsoft Hv", 0x4000000B);
    leaves[0x40000001].eax = 0x31237648;
    leaves[0x40000003].eax = privileges_eax;
    leaves[0x40000003].ebx = privileges_ebx;
    return *this;
  }
};
Machine* g_machine = nullptr;

const SourceCalls kScripted = {
    [](Common::CpuidResult& r) {
      ++g_machine->reads;
      EXPECT_EQ(r.ecx, 0u);
      const auto found = g_machine->leaves.find(r.eax);
      r = found != g_machine->leaves.end() ? found->second : Common::CpuidResult{};
    },
    [](const std::wstring& class_name, const std::wstring& property, std::string& text) {
      ++g_machine->reads;
      const auto found = g_machine->wmi.find(class_name + L"." + property);
      if (found == g_machine->wmi.end()) return false;
      text = found->second;
      return true;
    },
    [](std::uint8_t offset, std::string& text) {
      ++g_machine->reads;
      if (g_machine->smbios.empty()) return false;
      const auto found = g_machine->smbios.find(offset);
      text = found != g_machine->smbios.end() ? found->second : std::string();
      return true;
    },
    [](std::vector<PciDevice>& devices) {
      ++g_machine->reads;
      devices = g_machine->pci;
      return !devices.empty();
    },
    [](Common::CpuidResult& r) {
      ++g_machine->reads;
      EXPECT_EQ(r.eax, 0x564D5868u);
      EXPECT_EQ(r.ecx, 10u);
      EXPECT_EQ(r.edx, 0x5658u);
      if (!g_machine->backdoor_runs) return false;
      r.ebx = g_machine->backdoor_ebx;
      r.ecx = g_machine->backdoor_ecx;
      return true;
    },
    [] {
      ++g_machine->reads;
      return g_machine->virtual_pc_runs;
    },
    [] {
      ++g_machine->reads;
      return g_machine->xen_runs;
    },
};

constexpr const wchar_t* kManufacturer = L"Win32_ComputerSystem.Manufacturer";
constexpr const wchar_t* kBiosManufacturer = L"Win32_BIOS.Manufacturer";
constexpr const wchar_t* kSerial = L"Win32_BIOS.SerialNumber";

class Detection : public ::testing::Test {
 protected:
  void SetUp() override { ResetHypervisorCache(); }
  void TearDown() override {
    ResetHypervisorCache();
    g_machine = nullptr;
  }
  native_testing::Override<SourceCalls> sources_{detail::g_source_calls, kScripted};
};

TEST_F(Detection, OrderOfThePlatforms) {
  const struct Case {
    const char* name;
    Machine machine;
    int kind;
  } cases[] = {
      {"Parallels by product", Machine().Bit().Smbios(5, "Parallels Virtual Platform").Pci(0x80EE, 0xCAFE), 20},
      {"Parallels product without the bit", Machine().Smbios(5, "Parallels Virtual Platform").Pci(0x1AB8, 0x4005),
       9},
      {"RHEV", Machine().Bit().Smbios(5, "RHEV Hypervisor").Brand("QEMU Virtual CPU"), 18},
      {"RHEV text not whole", Machine().Bit().Smbios(5, "RHEV Hypervisor 7"), 10},
      {"QEMU brand", Machine().Brand("QEMU Virtual CPU version 2.5+").Pci(0x80EE, 0xCAFE), 17},
      {"KVM leaf", Machine().Bit().Vendor(0x40000000, "KVMKVMKVM"), 17},
      {"KVM behind Hyper-V leaves", Machine().HyperV(0x7F, 0).Vendor(0x40000100, "KVMKVMKVM"), 17},
      {"KVM at the last leaf", Machine().Vendor(0x4000FF00, "KVMKVMKVM"), 17},
      {"VirtualBox CAFE", Machine().Pci(0x8086, 0x1237).Pci(0x80EE, 0xCAFE).Wmi(kManufacturer, "VMware"), 15},
      {"VirtualBox BEEF", Machine().Pci(0x80EE, 0xBEEF), 15},
      {"VirtualBox other device", Machine().Pci(0x80EE, 0x1234), 10},
      {"Parallels device", Machine().Pci(0x1AB8, 0x4005).Wmi(kManufacturer, "VMware, Inc.").Backdoor(2), 9},
      {"VMware Express", Machine().Wmi(kManufacturer, "VMware, Inc.").Backdoor(1), 11},
      {"VMware ESX", Machine().Wmi(kManufacturer, "VMware, Inc.").Backdoor(2), 3},
      {"VMware GSX", Machine().Wmi(kManufacturer, "VMware, Inc.").Backdoor(3), 2},
      {"VMware Workstation", Machine().Wmi(kManufacturer, "VMware, Inc.").Backdoor(4), 1},
      {"VMware other product", Machine().Wmi(kManufacturer, "VMware, Inc.").Backdoor(6), 5},
      {"VMware backdoor faults", Machine().Wmi(kManufacturer, "VMware, Inc."), 5},
      {"VMware backdoor without magic", Machine().Wmi(kManufacturer, "VMware, Inc.").Backdoor(2, 0), 5},
      {"VMware by vendor leaf", Machine().Bit().Vendor(0x40000000, "VMwareVMware").Backdoor(2), 3},
      {"VMware vendor leaf without the bit", Machine().Vendor(0x40000000, "VMwareVMware").Backdoor(2), 10},
      {"VMware by SMBIOS manufacturer", Machine().Smbios(4, "VMware, Inc.").Backdoor(2), 3},
      {"VMware by BIOS maker", Machine().Wmi(kBiosManufacturer, "VMware, Inc.").Backdoor(4), 1},
      {"VMware by serial", Machine().Wmi(kSerial, "VMware-56 4d 1a").Backdoor(2), 3},
      {"VMware by SMBIOS serial VMW", Machine().Smbios(7, "VMW-123").Backdoor(3), 2},
      {"WMI serial wins over SMBIOS", Machine().Wmi(kSerial, "0").Smbios(7, "VMW-123").Backdoor(3), 10},
      {"Virtual PC", Machine().Wmi(kManufacturer, "Microsoft Corporation"), 10},
      {"Virtual PC probe runs", [] {
         Machine m;
         m.Wmi(kManufacturer, "Microsoft Corporation").virtual_pc_runs = true;
         return m;
       }(), 12},
      {"Virtual PC probe, other maker", [] {
         Machine m;
         m.Wmi(kManufacturer, "Microsoft").virtual_pc_runs = true;
         return m;
       }(), 10},
      {"Xen by maker", Machine().Wmi(kManufacturer, "Xen"), 13},
      {"Xen by vendor leaf", Machine().Bit().Vendor(0x40000000, "XenVMMXenVMM"), 13},
      {"Xen by probe", [] {
         Machine m;
         m.xen_runs = true;
         return m;
       }(), 13},
      {"Oracle VM", Machine().Wmi(kManufacturer, "Xen").Smbios(6, "4.4.4OVM amazon"), 19},
      {"Amazon", Machine().Wmi(kManufacturer, "Xen").Smbios(6, "4.11.amazon"), 21},
      {"Xen text not whole", Machine().Wmi(kManufacturer, "Xen HVM"), 10},
      {"Hyper-V guest", Machine().HyperV(0x2E7F, 0x3B8030).Wmi(kManufacturer, "Microsoft Corporation"), 8},
      {"Hyper-V guest, Virtual PC probe runs", [] {
         Machine m;
         m.HyperV(0x2E7F, 0x3B8030).Wmi(kManufacturer, "Microsoft Corporation").virtual_pc_runs = true;
         return m;
       }(), 12},
      {"Hyper-V root partition", Machine().HyperV(0x1FF, 0x19FF), 10},
      {"Hyper-V with partial root privileges", Machine().HyperV(0x1FF, 0x09FF), 8},
      {"Hyper-V, old interface", Machine().HyperV(0x7F, 0).Vendor(0x40000000, "Microsoft Hv", 0x40000004), 10},
      {"Hyper-V without the bit", [] {
         Machine m;
         m.HyperV(0x7F, 0).leaves[1].ecx = 0;
         return m;
       }(), 10},
      {"nothing", Machine(), 10},
  };
  for (const Case& c : cases) {
    Machine machine = c.machine;
    g_machine = &machine;
    EXPECT_EQ(DetectHypervisorUncached(), c.kind) << c.name;
  }
}

TEST_F(Detection, TheSecondCallReadsNothing) {
  Machine machine = Machine().Wmi(kManufacturer, "VMware, Inc.").Backdoor(2);
  g_machine = &machine;
  EXPECT_EQ(DetectHypervisor(), kVmwareEsx);
  EXPECT_GT(machine.reads, 0);
  const int reads = machine.reads;
  machine = Machine();  // another machine now: the cached kind stays
  machine.reads = reads;
  EXPECT_EQ(DetectHypervisor(), kVmwareEsx);
  EXPECT_EQ(machine.reads, reads);
}

TEST_F(Detection, ConcurrentFirstCallersComputeOnce) {
  static std::atomic<int> walks{0};
  walks = 0;
  Machine machine;
  g_machine = &machine;
  SourceCalls counting = kScripted;
  counting.Cpuid = [](Common::CpuidResult& r) { r = Common::CpuidResult{}; };  // no shared counter here
  counting.ReadWmiProperty = [](const std::wstring&, const std::wstring&, std::string&) { return false; };
  counting.ReadSmbiosSystemString = [](std::uint8_t, std::string&) { return false; };
  counting.EnumPciDevices = [](std::vector<PciDevice>&) {
    ++walks;
    for (int i = 0; i < 100; ++i) SwitchToThread();  // the others arrive while the first computes
    return false;
  };
  native_testing::Override scripted(detail::g_source_calls, counting);
  std::vector<std::thread> callers;
  std::atomic<int> nones{0};
  for (int i = 0; i < 4; ++i) callers.emplace_back([&] { nones += DetectHypervisor() == kNone ? 1 : 0; });
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(walks, 1);
  EXPECT_EQ(nones, 4);
}

TEST(Probes, FaultsAreCaught) {
  // Outside a VMware guest the port read is a privileged instruction, and the two other probes hold invalid
  // opcodes outside their platforms: each is a fault the guard turns into "no".
  Common::CpuidResult registers;
  registers.eax = 0x564D5868;
  registers.ecx = 10;
  registers.edx = 0x5658;
  EXPECT_FALSE(RunVmwareBackdoor(registers));
  EXPECT_FALSE(RunVirtualPcProbe());
  RunXenProbe();  // true only on a Xen host; it must come back either way
  EXPECT_FALSE(RunVmwareBackdoor(registers));  // the guard is ready again
}

TEST(RealMachine, KindMatchesTheHost) {
  ResetHypervisorCache();
  const int kind = DetectHypervisor();
  std::string text;
  EXPECT_TRUE(ReadSmbiosSystemString(kSmbiosManufacturer, text));
  const std::string host = native_testing::RunLinux("systemd-detect-virt");
  if (host == "kvm" || host == "qemu") {
    EXPECT_EQ(kind, kQemuKvm) << host;
  } else if (host == "none") {
    EXPECT_EQ(kind, kNone) << host;
  } else {
    std::printf("host platform \"%s\", detected kind %d: not compared\n", host.c_str(), kind);
  }
  ResetHypervisorCache();
}

TEST(RealMachine, WmiAndSmbiosReads) {
  std::string maker;
  ASSERT_TRUE(ReadWmiProperty(L"Win32_ComputerSystem", L"Manufacturer", maker));
  EXPECT_FALSE(maker.empty());
  std::string none;
  EXPECT_FALSE(ReadWmiProperty(L"Win32_NoSuchClass", L"Name", none));
  std::string serial;
  EXPECT_TRUE(ReadWmiProperty(L"Win32_BIOS", L"SerialNumber", serial));
}

}  // namespace
}  // namespace Hypervisor
