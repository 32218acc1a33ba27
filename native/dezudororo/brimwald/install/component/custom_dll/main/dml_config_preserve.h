// The managed-machine service's legacy database on upgrade: the immediate step hands the recorded connection
// text to the deferred one, which moves a database of an older protocol aside to its location plus ".bak"
// (copy, then delete) and records the moved connection text as "LegacyBrimwaldDmlDbProtocol".
//
//   UINT result = Brimwald::MsiBrimwaldDmlConfigPreserveOnUpgradePrepn(install);   // 0 or 1603
//   Brimwald::PreserveLegacyDmlIfNeeded(L"C:\\data\\old.db3");   // a bare path: legacy, moved
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"

namespace Brimwald {

inline constexpr GUID kDmlPreserveFamily = {
    0xF70D3A51, 0x4D68, 0x457E, {0x81, 0x3D, 0xE3, 0x55, 0x50, 0xA3, 0xF4, 0xB7}};
inline constexpr wchar_t kDmlSettingsProperty[] = L"DML_SETTINGS";
inline constexpr wchar_t kLegacyDmlProtocolValue[] = L"LegacyBrimwaldDmlDbProtocol";
inline constexpr std::uint32_t kDmlCopyIncomplete = 0xD20215;

using TracedBody = std::function<UINT(MSIHANDLE, const std::shared_ptr<CustomAction::Tracer>&)>;

// "<name>: started.", the body, "<name>: done with result: <n>"; a thrown Common::Error gives
// "<name>: failed: <chain>" and 1603.
UINT RunTracedAction(MSIHANDLE install, const TracedBody& body, const std::wstring& name);

UINT PreserveBrimwaldDmlConfigOnUpgradePrepn(MSIHANDLE install, const std::shared_ptr<CustomAction::Tracer>& tracer);
UINT PreserveBrimwaldDmlConfigOnUpgrade(MSIHANDLE install, const std::shared_ptr<CustomAction::Tracer>& tracer);

// The recorded connection text; throws when it cannot be read.
std::wstring ReadBrimwaldDmlConnectionString();
// Whether the protocol is exactly "sqlite-v2" or "config".
bool IsCurrentDmlProtocol(const std::wstring& connection);
// The connection text of the moved database: ".bak" after the location, before any options.
std::wstring MovedDmlConnectionString(const std::wstring& connection);
void PreserveLegacyDmlIfNeeded(const std::wstring& connection);
// Copies the location to location + ".bak" (replacing a file there), deletes the location once the copy is
// whole (by its handle, a link on the way refused), and records the moved connection text; throws on failure.
void PreserveLegacyDmlDatabase(const std::wstring& connection);

UINT MsiBrimwaldDmlConfigPreserveOnUpgradePrepn(MSIHANDLE install);
UINT MsiBrimwaldDmlConfigPreserveOnUpgrade(MSIHANDLE install);

}  // namespace Brimwald
