// The stand-in of the registry's HKEY_LOCAL_MACHINE: each key is a folder under the registry folder
// ($DIRLINK_REGISTRY_DIR when set, /etc/dirlink/registry otherwise, so tests can move it), each value a file
// named by the value in its key's folder, holding the type's name on its first line ("REG_SZ" or
// "REG_EXPAND_SZ") and the data after it. Key paths use "\" as the registry does:
//
//   auto dir = os::ReadLocalMachineValue("SOFTWARE\\Quenlor\\Installer", "TargetDir");
//   if (!dir && platform::Is(dir.error(), os::ErrRegistryNotFound)) ...   // key or value missing
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::os {

// "The system cannot find the file specified.": the key or the value does not exist.
extern const Error& ErrRegistryNotFound;

enum class RegistryType {
  kString,            // REG_SZ
  kExpandableString,  // REG_EXPAND_SZ: the data is returned as stored, %NAME% references unexpanded
};

struct RegistryValue {
  RegistryType type = RegistryType::kString;
  std::string data;
};

std::string RegistryFolder();

Result<RegistryValue> ReadLocalMachineValue(std::string_view key, std::string_view name);
// Creates the key when missing (the installer's side, and tests).
Result<void> WriteLocalMachineValue(std::string_view key, std::string_view name, const RegistryValue& value);

}  // namespace platform::os
