// Named texts shipped in the module's string resources (for example "exchange_common_settings", the registry
// path of the mail-server component's settings).
//
//   std::wstring key = AppBackup::GetStringResource("exchange_common_settings");
#pragma once

#include <string>

#include "inst_supp/msi_supp/custom_action/utilities.h"

namespace AppBackup {

Core::Optional<std::wstring> TryGetStringResource(const char* name);
// 0x15D015C "Failed to load resource '{0}'." naming the resource when the module lacks it.
std::wstring GetStringResource(const char* name);

}  // namespace AppBackup
