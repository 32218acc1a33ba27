// The six disk-environment commands over a scripted storage service, a map as their CustomActionData and
// scripted devnodes (the registry's own devnodes: registry_test.cpp); the machine is an ESX guest or not by
// the hypervisor detection's scripted sources.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "dezudororo/migration/vm_backup/install/agent_environment_setup/agent_environment.h"
#include "dezudororo/migration/vm_backup/install/agent_environment_setup/hypervisor.h"
#include "dezudororo/network_storage/virtual_disk_service/storage_service.h"
#include "common/text_format.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/tests/fake_ca_data.h"
#include "testing/msi/lines_tracer.h"
#include "testing/override.h"

namespace Agent {
namespace {

using inst_supp_test::FakeCAData;

// Whether a line holds the text.
bool Has(const inst_supp_test::LinesTracer& tracer, const std::wstring& part) {
  for (const std::wstring& line : tracer.lines)
    if (line.find(part) != std::wstring::npos) return true;
  return false;
}

// The storage service's state across the services the commands make.
struct Storage {
  bool auto_mount = true;
  NetworkStorage::SanPolicy policy = 1;
  bool fail_set = false;
  bool fail_create = false;
  int created = 0;
};
Storage* g_storage = nullptr;

class FakeStorage final : public NetworkStorage::StorageService {
 public:
  bool IsAutoMountEnabled() override { return g_storage->auto_mount; }
  void SetAutoMount(bool enable) override {
    Check();
    g_storage->auto_mount = enable;
  }
  NetworkStorage::SanPolicy GetSanPolicy() override { return g_storage->policy; }
  void SetSanPolicy(NetworkStorage::SanPolicy policy) override {
    Check();
    g_storage->policy = policy;
  }
  HRESULT Rescan() override { return S_OK; }

 private:
  static void Check() {
    if (g_storage->fail_set) throw Common::MakeError(COMMON_ERROR_SITE, NetworkStorage::kSetPropertiesFailed);
  }
};

std::unique_ptr<NetworkStorage::StorageService> CreateFake() {
  ++g_storage->created;
  if (g_storage->fail_create) throw Common::MakeError(COMMON_ERROR_SITE, NetworkStorage::kLoadServiceFailed);
  return std::make_unique<FakeStorage>();
}

// The devnodes: the present disks, the SCSI devnodes with their "Attributes" (absent when not in the map),
// and the devnodes whose writes fail.
struct Devices {
  std::vector<std::wstring> disks;
  std::vector<std::wstring> scsi;
  std::map<std::wstring, DWORD> attributes;
  std::set<std::wstring> failing;
};
Devices* g_devices = nullptr;

class FakeDisks final : public DevnodeEnumerator {
 public:
  void EnumerateDevnodes(std::vector<std::wstring>& devnodes) override { devnodes = g_devices->disks; }
};

class FakeBus final : public DevnodeRegistry {
 public:
  void EnumerateDevnodes(std::vector<std::wstring>& devnodes) override { devnodes = g_devices->scsi; }
  void GetProperty(const std::wstring& devnode, const std::wstring& subkey, const std::wstring& name,
                   DWORD& value) override {
    EXPECT_EQ(subkey, L"Device Parameters\\Partmgr");
    EXPECT_EQ(name, L"Attributes");
    const auto found = g_devices->attributes.find(devnode);
    value = found != g_devices->attributes.end() ? found->second : 0;
  }
  void GetProperty(const std::wstring&, const std::wstring&, const std::wstring&, std::wstring&) override {}
  void SetProperty(const std::wstring& devnode, const std::wstring&, const std::wstring& name, DWORD value) override {
    if (g_devices->failing.count(devnode) != 0) {
      throw CustomAction::MakeLayerError(COMMON_ERROR_SITE, kDevnodeWriteFailed, 0, {name, devnode});
    }
    g_devices->attributes[devnode] = value;
  }
  void SetProperty(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&) override {}
};

// The scripted detection: a VMware guest whose backdoor names ESX (kind 3), or a machine with nothing.
bool g_esx = false;
const Hypervisor::SourceCalls kScriptedMachine = {
    [](Common::CpuidResult& r) { r = Common::CpuidResult{}; },
    [](const std::wstring& class_name, const std::wstring&, std::string& text) {
      if (!g_esx || class_name != L"Win32_ComputerSystem") return false;
      text = "VMware, Inc.";
      return true;
    },
    [](std::uint8_t, std::string&) { return false; },
    [](std::vector<RestoreAw::PciDevice>&) { return false; },
    [](Common::CpuidResult& r) {
      r.ebx = 0x564D5868;
      r.ecx = 2;
      return true;
    },
    [] { return false; },
    [] { return false; },
};

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    g_storage = &storage_;
    g_devices = &devices_;
    Hypervisor::ResetHypervisorCache();
  }
  void TearDown() override {
    Hypervisor::ResetHypervisorCache();
    g_storage = nullptr;
    g_devices = nullptr;
  }
  template <typename Command>
  std::vector<std::wstring> Run() {
    tracer_->lines.clear();
    Command(data_, tracer_).Execute();
    EXPECT_TRUE(Has(*tracer_, L"started.")) << "no scope trace";
    EXPECT_TRUE(Has(*tracer_, L"completed."));
    return tracer_->lines;
  }
  void Machine(bool esx) {
    g_esx = esx;
    Hypervisor::ResetHypervisorCache();
  }

  Storage storage_;
  Devices devices_;
  std::shared_ptr<inst_supp_test::LinesTracer> tracer_ = std::make_shared<inst_supp_test::LinesTracer>();
  std::shared_ptr<FakeCAData> data_ = std::make_shared<FakeCAData>();
  native_testing::Override<decltype(NetworkStorage::detail::g_storage_service_calls.make_service)>
      storage_factory_{NetworkStorage::detail::g_storage_service_calls.make_service, CreateFake};
  native_testing::Override<DevnodeCalls> devnodes_{
      detail::g_devnode_calls,
      DevnodeCalls{[]() -> std::unique_ptr<DevnodeEnumerator> { return std::make_unique<FakeDisks>(); },
                   [](const std::wstring& bus) -> std::unique_ptr<DevnodeRegistry> {
                     EXPECT_EQ(bus, L"SCSI");
                     return std::make_unique<FakeBus>();
                   }}};
  native_testing::Override<Hypervisor::SourceCalls> sources_{Hypervisor::detail::g_source_calls,
                                                             kScriptedMachine};
};

TEST_F(Commands, AutoMountOnAndOff) {
  Run<DisableAutoMount>();
  EXPECT_TRUE(Has(*tracer_, L"AutoMount is enabled. It will be disabed now."));
  EXPECT_FALSE(storage_.auto_mount);
  EXPECT_EQ(data_->values[kAutoMountDisabledKey], L"1");
  Run<RollbackAutoMount>();
  EXPECT_TRUE(Has(*tracer_, L"AutoMount was disabled on install. It will be rolled back to the previous state."));
  EXPECT_TRUE(storage_.auto_mount);

  storage_.auto_mount = false;
  Run<DisableAutoMount>();
  EXPECT_TRUE(Has(*tracer_, L"AutoMount is not enabled. There is no need to disable it now."));
  EXPECT_EQ(data_->values[kAutoMountDisabledKey], L"0");
  storage_.created = 0;
  Run<RollbackAutoMount>();
  EXPECT_TRUE(Has(*tracer_, 
      L"State of AutoMount was not changed during install. There is no need to roll back to the previous state."));
  EXPECT_FALSE(storage_.auto_mount);
  EXPECT_EQ(storage_.created, 0);
}

TEST_F(Commands, SanPolicyAndItsRollback) {
  Run<SetSanPolicy>();
  EXPECT_TRUE(Has(*tracer_, L"Current SAN policy is '1'. It will be set to OFFLINE."));
  EXPECT_EQ(storage_.policy, 3);
  EXPECT_EQ(data_->values[kSanPolicyKey], L"1");
  Run<RollbackSanPolicy>();
  EXPECT_TRUE(Has(*tracer_, L"SAN policy was changed on install. It will be rolled back to the previous state."));
  EXPECT_EQ(storage_.policy, 1);

  storage_.policy = 3;
  Run<SetSanPolicy>();
  EXPECT_TRUE(Has(*tracer_, L"Current SAN policy is OFFLINE ALL."));
  EXPECT_EQ(data_->values[kSanPolicyKey], L"3");
  storage_.created = 0;
  EXPECT_EQ(Run<RollbackSanPolicy>().size(), 2u);  // started and completed only
  EXPECT_EQ(storage_.created, 0);
}

TEST_F(Commands, FailuresAreTracedAndNeverThrown) {
  storage_.fail_set = true;
  EXPECT_EQ(Run<DisableAutoMount>().size(), 4u);  // started, the state, the error, completed
  EXPECT_EQ(Run<SetSanPolicy>().size(), 4u);
  EXPECT_TRUE(data_->values.empty());  // a failed change leaves its key unwritten

  storage_.fail_create = true;
  Run<DisableAutoMount>();
  EXPECT_TRUE(data_->values.empty());
  // Nothing stored: each rollback traces the reader's error and changes nothing.
  for (const auto& lines : {Run<RollbackAutoMount>(), Run<RollbackSanPolicy>(), Run<RollbackOfflinedScsi>()}) {
    EXPECT_EQ(lines.size(), 3u);
  }
  EXPECT_TRUE(Has(*tracer_, L"Failed to get property."));
  EXPECT_EQ(storage_.created, 3);  // only the deferred commands asked for one
}

TEST_F(Commands, NotAnEsxGuest) {
  Machine(false);
  devices_.scsi = {L"SCSI\\Disk\\1"};
  const auto lines = Run<OfflineDetachedScsi>();
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_TRUE(Has(*tracer_, L"There is no need to offline detached SCSI devnodes in non-ESX machine."));
  EXPECT_TRUE(data_->values.empty());
  EXPECT_TRUE(devices_.attributes.empty());
  Run<RollbackOfflinedScsi>();
  EXPECT_TRUE(Has(*tracer_, L"0x450005") || Has(*tracer_, L"Failed to get property."));
}

TEST_F(Commands, DetachedScsiDevnodesOfAnEsxGuest) {
  Machine(true);
  devices_.disks = {L"scsi\\disk&ven_vmware\\present", L""};
  devices_.scsi = {L"SCSI\\Disk&Ven_VMware\\present", L"SCSI\\Disk\\detached", L"SCSI\\Disk\\new",
                   L"SCSI\\Disk\\offline"};
  devices_.attributes = {{L"SCSI\\Disk\\detached", 1}, {L"SCSI\\Disk\\offline", 3}};
  Run<OfflineDetachedScsi>();
  EXPECT_TRUE(Has(*tracer_, L"Setting policy for devnode 'SCSI\\Disk\\detached' to OFFLINE"));
  EXPECT_TRUE(Has(*tracer_, L"SAN policies were changed to OFFLINE for 2 SCSI devnode entries."));
  EXPECT_FALSE(Has(*tracer_, L"'SCSI\\Disk\\offline'"));
  EXPECT_EQ(devices_.attributes, (std::map<std::wstring, DWORD>{
                                     {L"SCSI\\Disk\\detached", 3}, {L"SCSI\\Disk\\new", 3}, {L"SCSI\\Disk\\offline", 3}}));
  DevnodeValueList recorded;
  const std::string packet = Core::ConvertToUtf8(data_->values.at(kScsiDevnodesKey));
  EXPECT_EQ(packet.substr(0, 3), "\xEF\xBB\xBF");
  DeserializeDevnodeValues(reinterpret_cast<const unsigned char*>(packet.data()), packet.size(), recorded);
  EXPECT_EQ(recorded, (DevnodeValueList{{L"SCSI\\Disk\\detached", 1}, {L"SCSI\\Disk\\new", 0}}));

  Run<RollbackOfflinedScsi>();
  EXPECT_TRUE(Has(*tracer_, 
      L"SAN policies were changed for SCSI devnode entries on install. They will be rolled back to the previous "
      L"state."));
  EXPECT_EQ(devices_.attributes, (std::map<std::wstring, DWORD>{
                                     {L"SCSI\\Disk\\detached", 1}, {L"SCSI\\Disk\\new", 0}, {L"SCSI\\Disk\\offline", 3}}));
}

TEST_F(Commands, NothingToChangeOnAnEsxGuest) {
  Machine(true);
  devices_.disks = {L"SCSI\\Disk\\1"};
  devices_.scsi = {L"SCSI\\Disk\\1", L"SCSI\\Disk\\2"};
  devices_.attributes = {{L"SCSI\\Disk\\2", 3}};
  EXPECT_EQ(Run<OfflineDetachedScsi>().size(), 2u);
  EXPECT_TRUE(data_->values.empty());

  data_->values[kScsiDevnodesKey] = L"";
  Run<RollbackOfflinedScsi>();
  EXPECT_TRUE(Has(*tracer_, L"No changes were made in detached SCSI devnodes during installation. Skip rollback."));
}

TEST_F(Commands, AFailedWriteSkipsOnlyThatDevnode) {
  Machine(true);
  devices_.scsi = {L"SCSI\\Disk\\1", L"SCSI\\Disk\\2", L"SCSI\\Disk\\3"};
  devices_.failing = {L"SCSI\\Disk\\2"};
  Run<OfflineDetachedScsi>();
  EXPECT_TRUE(Has(*tracer_, L"SAN policies were changed to OFFLINE for 2 SCSI devnode entries."));

  // The rollback goes on past a devnode it cannot write.
  devices_.failing = {L"SCSI\\Disk\\1"};
  Run<RollbackOfflinedScsi>();
  EXPECT_EQ(devices_.attributes, (std::map<std::wstring, DWORD>{{L"SCSI\\Disk\\1", 3}, {L"SCSI\\Disk\\3", 0}}));
}

TEST_F(Commands, DevnodesComeBackWhenTheRollbackDataCannotBeStored) {
  Machine(true);
  devices_.scsi = {L"SCSI\\Disk\\1", L"SCSI\\Disk\\2"};
  devices_.attributes = {{L"SCSI\\Disk\\2", 2}};
  data_->fail_writes = true;
  Run<OfflineDetachedScsi>();
  EXPECT_TRUE(Has(*tracer_, L"Failed to set property."));
  EXPECT_EQ(devices_.attributes, (std::map<std::wstring, DWORD>{{L"SCSI\\Disk\\1", 0}, {L"SCSI\\Disk\\2", 2}}));
}

TEST_F(Commands, TheFactoriesNeedARunningAction) {
  for (auto factory : {MakeDisableAutoMount, MakeRollbackAutoMount, MakeSetSanPolicy, MakeRollbackSanPolicy,
                       MakeOfflineDetachedScsi, MakeRollbackOfflinedScsi}) {
    EXPECT_THROW(factory(), Common::Error);
  }
}

}  // namespace
}  // namespace Agent
