// The server service's IRPStackSize: raised to 30 when it is lower (a missing key or value counts as 0),
// never lowered, with a reboot requested after a change. Failures are traced and reported to the installer
// and never fail the installation.
//
//   UINT result = Imager::ChangeIRPStackSize(install);   // always 0
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>

#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"

namespace Imager {

inline constexpr std::uint32_t kIrpStackSizeReadFailed = 0xDC0002;
inline constexpr std::uint32_t kIrpStackSizeWriteFailed = 0xDC0003;
inline constexpr wchar_t kLanmanServerParameters[] = L"SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Parameters";
inline constexpr wchar_t kIrpStackSizeValue[] = L"IRPStackSize";
inline constexpr unsigned long kRequiredIrpStackSize = 30;

// The current value, 0 when the key or the value is missing; throws 0xDC0002 over the registry's error.
unsigned long GetCurrentIRPStackSizeValue(CustomAction::Tracer& tracer);
UINT ChangeIRPStackSize(MSIHANDLE install);

}  // namespace Imager
