// The application library's registry branch numbers as predefined keys.
#pragma once

#include <windows.h>

#include <cstdint>

namespace AppBackup::Registry::Impl {

// 0 HKEY_LOCAL_MACHINE, 1 HKEY_CLASSES_ROOT, 2 HKEY_CURRENT_USER, 3 HKEY_USERS; any other branch throws
// 0x15D03EA naming it.
HKEY ConvertToRegistryRootType(std::int32_t branch);

}  // namespace AppBackup::Registry::Impl
