// The devnodes of the registry's device tree with fixture keys under HKEY_LOCAL_MACHINE (Wine has neither the
// disk service's list nor a SCSI bus), and the detached-SCSI pair on them for a scripted ESX guest.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/registry/tools.h"
#include "dezudororo/migration/vm_backup/install/agent_environment_setup/agent_environment.h"
#include "dezudororo/migration/vm_backup/install/agent_environment_setup/hypervisor.h"
#include "inst_supp/tests/fake_ca_data.h"
#include "testing/msi/lines_tracer.h"
#include "testing/override.h"
#include "winex/registry.h"

namespace Agent {
namespace {

constexpr wchar_t kScsiKey[] = L"SYSTEM\\CurrentControlSet\\Enum\\SCSI";
constexpr wchar_t kDiskServiceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\disk";

class DeviceTree : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    EXPECT_FALSE(Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, kScsiKey));
    EXPECT_FALSE(Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, kDiskServiceKey));
  }
  // An instance key of the SCSI bus, with its partition-manager value when one is given.
  void Instance(const std::wstring& devnode, const DWORD* attributes = nullptr) {
    const std::wstring key = std::wstring(kEnumKey) + L"\\" + devnode;
    ASSERT_TRUE(registry_.CreateKey(key, 0, nullptr));
    if (attributes != nullptr) ASSERT_TRUE(registry_.SetDword(key + L"\\Device Parameters\\Partmgr", L"Attributes", *attributes));
  }
  DWORD Attributes(const std::wstring& devnode, DWORD fallback = 0xFFFF) {
    return registry_.GetDword(std::wstring(kEnumKey) + L"\\" + devnode + L"\\Device Parameters\\Partmgr",
                              L"Attributes", fallback);
  }

  Windows::Registry registry_{HKEY_LOCAL_MACHINE, 1};
};

TEST(KeyPaths, OneBackslashBetweenTheParts) {
  EXPECT_EQ(JoinKeyPath(L"a", L"b"), L"a\\b");
  EXPECT_EQ(JoinKeyPath(L"a\\", L"\\b"), L"a\\b");
  EXPECT_EQ(JoinKeyPath(L"", L"b"), L"\\b");
  EXPECT_EQ(JoinKeyPath(L"a", L""), L"a\\");
}

TEST_F(DeviceTree, PresentDisksAndBusDevnodes) {
  std::vector<std::wstring> devnodes = {L"stale"};
  DiskDevnodeEnumerator disks;
  disks.EnumerateDevnodes(devnodes);
  EXPECT_TRUE(devnodes.empty());  // no key
  BusDevnodeRegistry scsi(L"SCSI");
  devnodes = {L"stale"};
  scsi.EnumerateDevnodes(devnodes);
  EXPECT_TRUE(devnodes.empty());

  const std::wstring list = std::wstring(kDiskServiceKey) + L"\\Enum";
  ASSERT_TRUE(registry_.SetDword(list, L"Count", 2));
  ASSERT_TRUE(registry_.SetString(list, L"0", L"SCSI\\Disk&Ven_VMware\\1"));
  disks.EnumerateDevnodes(devnodes);
  EXPECT_EQ(devnodes, (std::vector<std::wstring>{L"SCSI\\Disk&Ven_VMware\\1", L""}));  // "1" is missing

  Instance(L"SCSI\\Disk&Ven_VMware\\1");
  Instance(L"SCSI\\Disk&Ven_VMware\\2");
  Instance(L"SCSI\\CdRom\\1");
  ASSERT_TRUE(registry_.CreateKey(std::wstring(kScsiKey) + L"\\Empty", 0, nullptr));  // no instances
  scsi.EnumerateDevnodes(devnodes);
  std::sort(devnodes.begin(), devnodes.end());
  EXPECT_EQ(devnodes, (std::vector<std::wstring>{L"SCSI\\CdRom\\1", L"SCSI\\Disk&Ven_VMware\\1",
                                                 L"SCSI\\Disk&Ven_VMware\\2"}));
}

TEST_F(DeviceTree, ValuesOfADevnode) {
  Instance(L"SCSI\\Disk\\1");
  BusDevnodeRegistry scsi(L"SCSI");
  DWORD value = 9;
  scsi.GetProperty(L"SCSI\\Disk\\1", kPartmgrKey, kAttributesValue, value);
  EXPECT_EQ(value, 0u);
  scsi.SetProperty(L"SCSI\\Disk\\1", kPartmgrKey, kAttributesValue, DWORD{3});  // creates Partmgr
  scsi.GetProperty(L"SCSI\\Disk\\1", kPartmgrKey, kAttributesValue, value);
  EXPECT_EQ(value, 3u);
  std::wstring text = L"x";
  scsi.GetProperty(L"SCSI\\Disk\\1", L"", L"FriendlyName", text);
  EXPECT_EQ(text, L"");
  scsi.SetProperty(L"SCSI\\Disk\\1", L"", L"FriendlyName", std::wstring(L"disk one"));
  scsi.GetProperty(L"SCSI\\Disk\\1", L"", L"FriendlyName", text);
  EXPECT_EQ(text, L"disk one");
  // A string where a number is asked for reads as 0.
  scsi.GetProperty(L"SCSI\\Disk\\1", L"", L"FriendlyName", value);
  EXPECT_EQ(value, 0u);

  // A key name past the registry's limit cannot be written.
  try {
    scsi.SetProperty(L"SCSI\\Disk\\" + std::wstring(300, L'x'), kPartmgrKey, kAttributesValue, DWORD{3});
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), kDevnodeWriteFailed);
    const std::wstring text = Common::Error::ToString(error);
    EXPECT_NE(text.find(L"Failed to write value 'Attributes' to registry key 'SYSTEM\\CurrentControlSet\\Enum\\SCSI\\Disk\\xxx"),
              std::wstring::npos);
  }
}

TEST_F(DeviceTree, DetachedDisksOfAnEsxGuestAndTheRollback) {
  native_testing::Override sources(Hypervisor::detail::g_source_calls, Hypervisor::detail::g_source_calls);
  Hypervisor::detail::g_source_calls.Cpuid = [](Common::CpuidResult& r) { r = Common::CpuidResult{}; };
  Hypervisor::detail::g_source_calls.ReadWmiProperty = [](const std::wstring&, const std::wstring&,
                                                          std::string& text) {
    text = "VMware, Inc.";
    return true;
  };
  Hypervisor::detail::g_source_calls.EnumPciDevices = [](std::vector<RestoreAw::PciDevice>&) {
    return false;
  };
  Hypervisor::detail::g_source_calls.VmwareBackdoor = [](Common::CpuidResult& r) {
    r.ebx = 0x564D5868;
    r.ecx = 2;
    return true;
  };
  Hypervisor::ResetHypervisorCache();

  const std::wstring list = std::wstring(kDiskServiceKey) + L"\\Enum";
  ASSERT_TRUE(registry_.SetDword(list, L"Count", 1));
  ASSERT_TRUE(registry_.SetString(list, L"0", L"SCSI\\DISK&VEN_VMWARE\\PRESENT"));
  const DWORD one = 1, three = 3;
  Instance(L"SCSI\\Disk&Ven_VMware\\present");
  Instance(L"SCSI\\Disk&Ven_VMware\\detached", &one);
  Instance(L"SCSI\\Disk&Ven_VMware\\bare");
  Instance(L"SCSI\\Disk&Ven_VMware\\offline", &three);

  auto tracer = std::make_shared<inst_supp_test::LinesTracer>();
  auto data = std::make_shared<inst_supp_test::FakeCAData>();
  OfflineDetachedScsi(data, tracer).Execute();
  EXPECT_EQ(Attributes(L"SCSI\\Disk&Ven_VMware\\present"), 0xFFFFu);  // untouched, no key made
  EXPECT_EQ(Attributes(L"SCSI\\Disk&Ven_VMware\\detached"), 3u);
  EXPECT_EQ(Attributes(L"SCSI\\Disk&Ven_VMware\\bare"), 3u);
  EXPECT_EQ(Attributes(L"SCSI\\Disk&Ven_VMware\\offline"), 3u);
  EXPECT_TRUE(tracer->Has(L"OfflineDetachedScsi::Execute: SAN policies were changed to OFFLINE for 2 SCSI devnode entries."));

  RollbackOfflinedScsi(data, tracer).Execute();
  EXPECT_EQ(Attributes(L"SCSI\\Disk&Ven_VMware\\detached"), 1u);
  EXPECT_EQ(Attributes(L"SCSI\\Disk&Ven_VMware\\bare"), 0u);
  EXPECT_EQ(Attributes(L"SCSI\\Disk&Ven_VMware\\offline"), 3u);
  Hypervisor::ResetHypervisorCache();
}

}  // namespace
}  // namespace Agent
