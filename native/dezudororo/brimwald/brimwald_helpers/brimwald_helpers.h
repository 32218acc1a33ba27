// The port of the managed-machine service's local REST API, read from its unit file, whose path is the setting
// "Software/Quenlor/Tollvanis/Settings/BrimwaldUnitFile". Whatever is missing or odd gives kDefaultPort.
//
//   std::uint32_t port = BrimwaldHelpers::GetHttpServerPortNumber();   // the settings library initialised
#pragma once

#include <cstdint>
#include <string>

namespace BrimwaldHelpers {

inline constexpr std::uint32_t kDefaultPort = 43234;
inline constexpr std::uint64_t kMaxUnitFileSize = 16384;

// The first line that starts with "port:", its number in 1 to 65535; a file that holds the file open for
// writing, a size of 0 or above kMaxUnitFileSize (logged at level 3), no such line or another number: the
// default.
std::uint32_t GetHttpServerPortNumber();

// The unit file's path from the settings; empty when the setting is missing.
std::wstring ReadUnitFilePath();

// True with the value when the settings library answers without error; value untouched otherwise.
bool GetSettingText(const std::string& path, std::wstring& value);

// The port of a unit file's text up to its first zero byte (the parse behind GetHttpServerPortNumber).
std::uint32_t PortFromUnitText(const char* text);

}  // namespace BrimwaldHelpers
