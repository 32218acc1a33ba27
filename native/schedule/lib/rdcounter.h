// The removable-drive counter: the volumes of the local machine that sit on removable drives (removable
// ones, and fixed ones on a removable bus), by volume name, with the 32-bit hash of a volume's GUID that
// removable-drive triggers name and the device ids the removable-drive library derives. The drive and volume
// calls go through detail::g_volume_calls, so that a table of drives can stand in for the machine's.
//
//   RDCounter counter;
//   if (counter.GetAllRemovable()) for (const auto& [name, letter] : counter.Drives()) ...
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

#include "common/error.h"
#include "schedule/schedule_report_api.h"

namespace SchedulerVer3 {

struct VolumeCalls {
  DWORD(WINAPI* GetLogicalDrives)();
  UINT(WINAPI* GetDriveTypeW)(LPCWSTR);
  BOOL(WINAPI* GetVolumeNameForVolumeMountPointW)(LPCWSTR, LPWSTR, DWORD);
  // Windows::IsRemovableBusDevice unless replaced.
  Common::Error (*IsRemovableBus)(const wchar_t* device_path, bool& removable);
};
namespace detail {
extern VolumeCalls g_volume_calls;
}  // namespace detail

inline constexpr std::uint32_t kBusTypeErrorCode = 0x901F4;

class RDCounter {
 public:
  // Fills the map afresh; whether it has entries. A failed bus query is traced (level 4) and leaves the drive
  // out.
  bool GetAllRemovable();
  // Volume name (\\?\Volume{GUID}\ as 8-bit text) to upper-case letter; a volume at several letters keeps the
  // highest.
  const std::map<std::string, char>& Drives() const noexcept { return drives_; }

 private:
  std::map<std::string, char> drives_;
};

// CRC-32 of the text between the name's first "{" and the next "}" (the whole name without "{", the rest of
// it without "}").
std::uint32_t VolumeHash(const std::string& volume_name);

}  // namespace SchedulerVer3
