// The computer's names through the Windows layer's machine entries (Windows::detail::g_machine_calls of
// utils.h, which a test replaces with a machine of another name), for units that cannot include the security
// headers utils.h brings: their logon-type enumerator "Network" collides with the network library's
// namespace.
#pragma once

#include <windows.h>

namespace Windows {

// Windows::detail::g_machine_calls.GetComputerNameExW.
BOOL GetMachineComputerName(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size);

}  // namespace Windows
