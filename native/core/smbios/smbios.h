// The machine's raw SMBIOS table (the firmware table provider 'RSMB') and walkers over its structures and
// their string sets. The walkers read only inside the bytes they are given.
//
//   SMBIOS::Table table;
//   if (!SMBIOS::LoadTable(table)) {
//     const std::uint8_t* system = SMBIOS::FindStructure(table.data.data(), table.data.size(), table.count, 1);
//     if (system != nullptr) manufacturer = SMBIOS::GetString(system, table.end(), system[4], "");
//   }
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "core/smbios/structures.h"

namespace SMBIOS {

inline constexpr std::uint32_t kFirmwareTableFailed = 0x2CB0002;   // with the field "LastError"
inline constexpr std::uint32_t kFirmwareTableMissing = 0x2CB0003;  // no GetSystemFirmwareTable in kernel32
inline constexpr DWORD kRawSmbiosProvider = 0x52534D42;            // 'RSMB'

// The structure data of the table and the number of structures to walk (0: to the end).
struct Table {
  std::vector<std::uint8_t> data;
  std::uint32_t count = 0;
  const std::uint8_t* end() const { return data.data() + data.size(); }
};

using GetSystemFirmwareTableFunction = UINT(WINAPI*)(DWORD provider, DWORD id, PVOID buffer, DWORD size);
// How the loader finds GetSystemFirmwareTable: by name in the loaded kernel32; null when it is missing.
namespace detail {
struct FirmwareTableCalls {
  GetSystemFirmwareTableFunction (*find_function)();
};
extern FirmwareTableCalls g_firmware_table_calls;
}  // namespace detail

Common::Error LoadTable(Table& table);

// The error record that carries the Windows error of a failed call as its field "LastError".
Common::Error MakeLastErrorError(const Common::ErrorLocation& site, std::uint32_t code, DWORD last_error);

}  // namespace SMBIOS
