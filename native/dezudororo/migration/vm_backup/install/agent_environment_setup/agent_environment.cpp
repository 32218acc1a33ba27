#include "dezudororo/migration/vm_backup/install/agent_environment_setup/agent_environment.h"

#include <cstdlib>
#include <set>

#include "common/text.h"
#include "common/text_format.h"
#include "dezudororo/migration/vm_backup/install/agent_environment_setup/hypervisor.h"
#include "dezudororo/network_storage/virtual_disk_service/storage_service.h"

namespace Agent {

using CustomActionFramework::ScopeTrace;
using CustomActionFramework::Trace;

namespace {

std::unique_ptr<DevnodeEnumerator> CreateDisks() { return std::make_unique<DiskDevnodeEnumerator>(); }
std::unique_ptr<DevnodeRegistry> CreateBus(const std::wstring& bus) {
  return std::make_unique<BusDevnodeRegistry>(bus);
}

// The stored text as the C library's unsigned decimal reading of its low bytes: 0 without leading digits.
std::uint32_t ParseStoredNumber(const std::wstring& text) {
  return static_cast<std::uint32_t>(std::strtoull(Common::WideToLatin1(text).c_str(), nullptr, 10));
}

std::wstring UpperAscii(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return text;
}

}  // namespace

DevnodeCalls detail::g_devnode_calls = {CreateDisks, CreateBus};

DisableAutoMount::DisableAutoMount(std::shared_ptr<CustomActionFramework::CADataInput> input,
                                   CustomActionFramework::TracerPtr tracer)
    : input_(std::move(input)), tracer_(std::move(tracer)) {}

void DisableAutoMount::Execute() {
  ScopeTrace scope(tracer_, L"Agent::DisableAutoMount::Execute");
  try {
    std::unique_ptr<NetworkStorage::StorageService> storage = NetworkStorage::CreateStorageService();
    if (storage->IsAutoMountEnabled()) {
      Trace(*tracer_, L"AutoMount is enabled. It will be disabed now.");
      storage->SetAutoMount(false);
      input_->SetProperty(kAutoMountDisabledKey, L"1");
    } else {
      Trace(*tracer_, L"AutoMount is not enabled. There is no need to disable it now.");
      input_->SetProperty(kAutoMountDisabledKey, L"0");
    }
  } catch (const Common::Error& error) {
    Trace(*tracer_, error);
  }
}

RollbackAutoMount::RollbackAutoMount(std::shared_ptr<CustomActionFramework::CADataOutput> output,
                                     CustomActionFramework::TracerPtr tracer)
    : output_(std::move(output)), tracer_(std::move(tracer)) {}

void RollbackAutoMount::Execute() {
  ScopeTrace scope(tracer_, L"Agent::RollbackAutoMount::Execute");
  try {
    if (ParseStoredNumber(output_->GetProperty(kAutoMountDisabledKey)) != 0) {
      Trace(*tracer_, L"AutoMount was disabled on install. It will be rolled back to the previous state.");
      NetworkStorage::CreateStorageService()->SetAutoMount(true);
    } else {
      Trace(*tracer_,
            L"State of AutoMount was not changed during install. There is no need to roll back to the previous "
            L"state.");
    }
  } catch (const Common::Error& error) {
    Trace(*tracer_, error);
  }
}

SetSanPolicy::SetSanPolicy(std::shared_ptr<CustomActionFramework::CADataInput> input,
                           CustomActionFramework::TracerPtr tracer)
    : input_(std::move(input)), tracer_(std::move(tracer)) {}

void SetSanPolicy::Execute() {
  ScopeTrace scope(tracer_, L"Agent::SetSanPolicy::Execute");
  try {
    std::unique_ptr<NetworkStorage::StorageService> storage = NetworkStorage::CreateStorageService();
    const NetworkStorage::SanPolicy policy = storage->GetSanPolicy();
    if (policy == NetworkStorage::kSanOfflineAll) {
      Trace(*tracer_, L"Current SAN policy is OFFLINE ALL.");
    } else {
      Trace(*tracer_, L"Current SAN policy is '") << policy << L"'. It will be set to OFFLINE.";
      storage->SetSanPolicy(NetworkStorage::kSanOfflineAll);
    }
    input_->SetProperty(kSanPolicyKey, std::to_wstring(policy));
  } catch (const Common::Error& error) {
    Trace(*tracer_, error);
  }
}

RollbackSanPolicy::RollbackSanPolicy(std::shared_ptr<CustomActionFramework::CADataOutput> output,
                                     CustomActionFramework::TracerPtr tracer)
    : output_(std::move(output)), tracer_(std::move(tracer)) {}

void RollbackSanPolicy::Execute() {
  ScopeTrace scope(tracer_, L"Agent::RollbackSanPolicy::Execute");
  try {
    const auto policy = static_cast<NetworkStorage::SanPolicy>(ParseStoredNumber(output_->GetProperty(kSanPolicyKey)));
    if (policy != NetworkStorage::kSanOfflineAll) {
      Trace(*tracer_, L"SAN policy was changed on install. It will be rolled back to the previous state.");
      NetworkStorage::CreateStorageService()->SetSanPolicy(policy);
    }
  } catch (const Common::Error& error) {
    Trace(*tracer_, error);
  }
}

OfflineDetachedScsi::OfflineDetachedScsi(std::shared_ptr<CustomActionFramework::CADataInput> input,
                                         CustomActionFramework::TracerPtr tracer)
    : input_(std::move(input)), tracer_(std::move(tracer)) {}

bool OfflineDetachedScsi::OfflineDevnode(DevnodeRegistry& scsi, const std::wstring& devnode) {
  Trace(*tracer_, L"Setting policy for devnode '") << devnode << L"' to OFFLINE";
  try {
    scsi.SetProperty(devnode, kPartmgrKey, kAttributesValue, kOfflineReadOnly);
    return true;
  } catch (const Common::Error& error) {
    Trace(*tracer_, error);
    return false;
  }
}

void OfflineDetachedScsi::ScanAndOffline(DevnodeRegistry& scsi, DevnodeValueList& changed) {
  std::vector<std::wstring> disks;
  detail::g_devnode_calls.CreateDiskEnumerator()->EnumerateDevnodes(disks);
  std::set<std::wstring> present;
  for (const std::wstring& disk : disks) present.insert(UpperAscii(disk));
  std::vector<std::wstring> devnodes;
  scsi.EnumerateDevnodes(devnodes);
  for (const std::wstring& devnode : devnodes) {
    if (present.count(UpperAscii(devnode)) != 0) continue;
    DWORD attributes = 0;
    scsi.GetProperty(devnode, kPartmgrKey, kAttributesValue, attributes);
    if (attributes == kOfflineReadOnly) continue;
    if (OfflineDevnode(scsi, devnode)) changed.emplace_back(devnode, attributes);
  }
}

void OfflineDetachedScsi::Execute() {
  ScopeTrace scope(tracer_, L"Agent::OfflineDetachedScsi::Execute");
  try {
    if (Hypervisor::DetectHypervisor() != Hypervisor::kVmwareEsx) {
      Trace(*tracer_, L"There is no need to offline detached SCSI devnodes in non-ESX machine.");
      return;
    }
    std::unique_ptr<DevnodeRegistry> scsi = detail::g_devnode_calls.CreateBusRegistry(L"SCSI");
    DevnodeValueList changed;
    ScanAndOffline(*scsi, changed);
    if (changed.empty()) return;
    Trace(*tracer_, L"SAN policies were changed to OFFLINE for ") << changed.size() << L" SCSI devnode entries.";
    try {
      std::vector<unsigned char> bytes;
      SerializeDevnodeValues(changed, bytes);
      bytes.push_back(0);
      input_->SetProperty(kScsiDevnodesKey, Common::Utf8ToWide(reinterpret_cast<const char*>(bytes.data())));
    } catch (const Common::Error& error) {
      // Without rollback data the devnodes would stay offline after a rollback: put them back now.
      Trace(*tracer_, error);
      RestoreDevnodeValues(*tracer_, *scsi, changed);
    }
  } catch (const Common::Error& error) {
    Trace(*tracer_, error);
  }
}

RollbackOfflinedScsi::RollbackOfflinedScsi(std::shared_ptr<CustomActionFramework::CADataOutput> output,
                                           CustomActionFramework::TracerPtr tracer)
    : output_(std::move(output)), tracer_(std::move(tracer)) {}

void RollbackOfflinedScsi::Execute() {
  ScopeTrace scope(tracer_, L"Agent::RollbackOfflinedScsi::Execute");
  try {
    const std::string text = Core::ConvertToUtf8(output_->GetProperty(kScsiDevnodesKey));
    if (text.empty()) {
      Trace(*tracer_, L"No changes were made in detached SCSI devnodes during installation. Skip rollback.");
      return;
    }
    DevnodeValueList values;
    DeserializeDevnodeValues(reinterpret_cast<const unsigned char*>(text.data()), text.size(), values);
    if (values.empty()) return;
    Trace(*tracer_,
          L"SAN policies were changed for SCSI devnode entries on install. They will be rolled back to the "
          L"previous state.");
    RestoreDevnodeValues(*tracer_, *detail::g_devnode_calls.CreateBusRegistry(L"SCSI"), values);
  } catch (const Common::Error& error) {
    Trace(*tracer_, error);
  }
}

void RestoreDevnodeValues(CustomActionFramework::Tracer& tracer, DevnodeRegistry& scsi,
                          const DevnodeValueList& values) {
  for (const DevnodeValue& value : values) {
    try {
      scsi.SetProperty(value.first, kPartmgrKey, kAttributesValue, static_cast<DWORD>(value.second));
    } catch (const Common::Error& error) {
      Trace(tracer, error);
    }
  }
}

std::unique_ptr<CustomActionFramework::Command> MakeDisableAutoMount() {
  return std::make_unique<DisableAutoMount>(CustomActionFramework::CreateCADataInput(kDiskFamily),
                                            CustomActionFramework::GetTracer());
}

std::unique_ptr<CustomActionFramework::Command> MakeRollbackAutoMount() {
  return std::make_unique<RollbackAutoMount>(CustomActionFramework::CreateCADataOutput(kDiskFamily),
                                             CustomActionFramework::GetTracer());
}

std::unique_ptr<CustomActionFramework::Command> MakeSetSanPolicy() {
  return std::make_unique<SetSanPolicy>(CustomActionFramework::CreateCADataInput(kDiskFamily),
                                        CustomActionFramework::GetTracer());
}

std::unique_ptr<CustomActionFramework::Command> MakeRollbackSanPolicy() {
  return std::make_unique<RollbackSanPolicy>(CustomActionFramework::CreateCADataOutput(kDiskFamily),
                                             CustomActionFramework::GetTracer());
}

std::unique_ptr<CustomActionFramework::Command> MakeOfflineDetachedScsi() {
  return std::make_unique<OfflineDetachedScsi>(CustomActionFramework::CreateCADataInput(kDiskFamily),
                                               CustomActionFramework::GetTracer());
}

std::unique_ptr<CustomActionFramework::Command> MakeRollbackOfflinedScsi() {
  return std::make_unique<RollbackOfflinedScsi>(CustomActionFramework::CreateCADataOutput(kDiskFamily),
                                                CustomActionFramework::GetTracer());
}

}  // namespace Agent
