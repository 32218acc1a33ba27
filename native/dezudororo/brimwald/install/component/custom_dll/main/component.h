// The managed-machine service component's actions: the preparation collects the installer properties and
// what the machine holds (the installed service program, the database location, the machine and instance
// identifiers) into the component's CustomActionData; the install prepares the service account and moves the
// database; the uninstall removes the service's data when all settings go and writes the identifiers back, so
// that a later installation keeps them; the rollback of a first install is the uninstall.
//
//   extern "C" UINT __stdcall MsiBrimwaldPrepnUpdate(MSIHANDLE install) {
//     return Brimwald::MsiManagedMachineServicePrepn(install, true);
//   }
//
// Each body answers 0 or 1603 (after a line with the error chain); any other exception goes on to the export's
// guard, which logs it. The rollback always answers 0.
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <string>

#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"

namespace Brimwald {

UINT MsiManagedMachineServicePrepn(MSIHANDLE install, bool update);
UINT MsiManagedMachineServiceInstall(MSIHANDLE install);
UINT MsiManagedMachineServiceInstallRollback(MSIHANDLE install, bool upgrade) noexcept;
UINT MsiManagedMachineServiceUninstall(MSIHANDLE install);

// "<settings key>\Velmarch" below HKEY_LOCAL_MACHINE: the machine and instance identifiers.
std::wstring GetIdentifierKey();
// The short name + "CurrentMachineID".
std::wstring GetMachineIdValueName();
// "MACHINE_ID" and "INSTANCE_ID" to their value names; empty for any other name.
std::wstring GetIdentifierValueName(const std::wstring& property);
// The 64-bit view's value, else the 32-bit view's; empty when neither holds one.
std::wstring ReadMachineId();
std::wstring ReadInstanceId();
void WritePropertyFromCaDataToRegistry(CustomAction::CADataOutput& reader, CustomAction::Tracer& tracer,
                                       const std::wstring& property);
void DeleteSettingsRegistryKeys(CustomAction::Tracer& tracer);

// "product_installation_time" (seconds since 1970, REG_QWORD) under HKEY_LOCAL_MACHINE\key; throws.
void SaveProductInstallationTime(std::uint64_t seconds, const std::wstring& key);
// Deletes HKEY_LOCAL_MACHINE\key when it holds "product_installation_time"; throws.
void RemoveAgentInformationKey(const std::wstring& key);

}  // namespace Brimwald
