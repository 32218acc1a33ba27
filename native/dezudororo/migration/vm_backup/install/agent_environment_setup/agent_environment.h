// The disk environment of an agent: the deferred actions turn automatic mounting off, set the SAN policy to
// offline all and, on a VMware ESX guest, take every detached SCSI disk devnode offline and read-only; each
// records what it found in the CustomActionData of the family {B470E431-CFAD-40F5-955E-99FE581D959A}, and its
// rollback action puts that back. None of them fails the installation: an error is traced and the action
// ends with success.
//
//   CUSTOM_ACTION_FRAMEWORK_EXPORT(AgentDisableAutoMount, Agent::MakeDisableAutoMount)
//
// The storage service comes from NetworkStorage::CreateStorageService, the devnodes from the factories in
// Agent::detail::g_devnode_calls, the machine's kind from Hypervisor::DetectHypervisor; tests replace all
// three.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "dezudororo/migration/vm_backup/install/agent_environment_setup/devnode_enumeration.h"
#include "dezudororo/migration/vm_backup/install/agent_environment_setup/devnode_values.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"

namespace Agent {

// {B470E431-CFAD-40F5-955E-99FE581D959A}
inline constexpr GUID kDiskFamily = {0xB470E431, 0xCFAD, 0x40F5, {0x95, 0x5E, 0x99, 0xFE, 0x58, 0x1D, 0x95, 0x9A}};
inline constexpr wchar_t kAutoMountDisabledKey[] = L"auto_mount_disabled";
inline constexpr wchar_t kSanPolicyKey[] = L"san_policy";
inline constexpr wchar_t kScsiDevnodesKey[] = L"ScsiDevnodesSanPolicyInitialValues";
inline constexpr wchar_t kPartmgrKey[] = L"Device Parameters\\Partmgr";
inline constexpr wchar_t kAttributesValue[] = L"Attributes";
inline constexpr DWORD kOfflineReadOnly = 3;

// Where the detached-SCSI commands get their devnodes.
struct DevnodeCalls {
  std::unique_ptr<DevnodeEnumerator> (*CreateDiskEnumerator)();
  std::unique_ptr<DevnodeRegistry> (*CreateBusRegistry)(const std::wstring& bus);
};
namespace detail {
extern DevnodeCalls g_devnode_calls;
}  // namespace detail

class DisableAutoMount final : public CustomActionFramework::Command {
 public:
  DisableAutoMount(std::shared_ptr<CustomActionFramework::CADataInput> input,
                   CustomActionFramework::TracerPtr tracer);
  void Execute() override;

 private:
  std::shared_ptr<CustomActionFramework::CADataInput> input_;
  CustomActionFramework::TracerPtr tracer_;
};

class RollbackAutoMount final : public CustomActionFramework::Command {
 public:
  RollbackAutoMount(std::shared_ptr<CustomActionFramework::CADataOutput> output,
                    CustomActionFramework::TracerPtr tracer);
  void Execute() override;

 private:
  std::shared_ptr<CustomActionFramework::CADataOutput> output_;
  CustomActionFramework::TracerPtr tracer_;
};

class SetSanPolicy final : public CustomActionFramework::Command {
 public:
  SetSanPolicy(std::shared_ptr<CustomActionFramework::CADataInput> input, CustomActionFramework::TracerPtr tracer);
  void Execute() override;

 private:
  std::shared_ptr<CustomActionFramework::CADataInput> input_;
  CustomActionFramework::TracerPtr tracer_;
};

class RollbackSanPolicy final : public CustomActionFramework::Command {
 public:
  RollbackSanPolicy(std::shared_ptr<CustomActionFramework::CADataOutput> output,
                    CustomActionFramework::TracerPtr tracer);
  void Execute() override;

 private:
  std::shared_ptr<CustomActionFramework::CADataOutput> output_;
  CustomActionFramework::TracerPtr tracer_;
};

class OfflineDetachedScsi final : public CustomActionFramework::Command {
 public:
  OfflineDetachedScsi(std::shared_ptr<CustomActionFramework::CADataInput> input,
                      CustomActionFramework::TracerPtr tracer);
  void Execute() override;

  // Sets every SCSI devnode without a present disk (compared with a-z in upper case) to offline and
  // read-only, unless it already is; changed lists each one with its previous value.
  void ScanAndOffline(DevnodeRegistry& scsi, DevnodeValueList& changed);
  // True when the devnode was set.
  bool OfflineDevnode(DevnodeRegistry& scsi, const std::wstring& devnode);

 private:
  std::shared_ptr<CustomActionFramework::CADataInput> input_;
  CustomActionFramework::TracerPtr tracer_;
};

class RollbackOfflinedScsi final : public CustomActionFramework::Command {
 public:
  RollbackOfflinedScsi(std::shared_ptr<CustomActionFramework::CADataOutput> output,
                       CustomActionFramework::TracerPtr tracer);
  void Execute() override;

 private:
  std::shared_ptr<CustomActionFramework::CADataOutput> output_;
  CustomActionFramework::TracerPtr tracer_;
};

// Writes each devnode's recorded "Attributes" back; a failed write is traced and the rest go on.
void RestoreDevnodeValues(CustomActionFramework::Tracer& tracer, DevnodeRegistry& scsi,
                          const DevnodeValueList& values);

// The export table's factories.
std::unique_ptr<CustomActionFramework::Command> MakeDisableAutoMount();
std::unique_ptr<CustomActionFramework::Command> MakeRollbackAutoMount();
std::unique_ptr<CustomActionFramework::Command> MakeSetSanPolicy();
std::unique_ptr<CustomActionFramework::Command> MakeRollbackSanPolicy();
std::unique_ptr<CustomActionFramework::Command> MakeOfflineDetachedScsi();
std::unique_ptr<CustomActionFramework::Command> MakeRollbackOfflinedScsi();

}  // namespace Agent
