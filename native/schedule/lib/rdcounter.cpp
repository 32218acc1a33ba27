#include "schedule/lib/rdcounter.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "common/assert.h"
#include "file/windows/winnt_dir.h"
#include "schedule/lib/device_bus.h"
#include "schedule/lib/error_info.h"
#include "schedule/lib/lumbrest.h"
#include "schedule/lib/report_printer.h"
#include "schedule/schedule_api.h"
#include "schedule_messages/message_keys.h"

namespace SchedulerVer3 {
namespace {

constexpr DWORD kVolumeNameUnits = 256;
constexpr int kErrorTraceLevel = 4;

// The elements after the first count, grown by half (or to the new count) into a new block with the old
// ones copied; false, nothing changed, when no block can be had.
template <typename Element>
bool Grow(Element*& elements, std::uint32_t& capacity, std::uint32_t count, std::size_t added) {
  const std::uint64_t needed = std::uint64_t{count} + added;
  if (needed <= capacity) return true;
  std::uint64_t grown = std::uint64_t{capacity} + capacity / 2;
  if (grown < needed) grown = needed;
  if (grown * sizeof(Element) >= 0xFFFFFFFFu) return false;
  auto* block = static_cast<Element*>(ScheduleAllocMemory(static_cast<std::uint32_t>(grown * sizeof(Element))));
  if (block == nullptr) return false;
  if (count != 0) std::memcpy(block, elements, count * sizeof(Element));
  ScheduleFreeMemory(elements);
  elements = block;
  capacity = static_cast<std::uint32_t>(grown);
  return true;
}

// A string record of the library's memory holding the text.
bool MakeString(ScheduleString& out, const std::string& text) {
  out = {};
  auto* data = static_cast<char*>(ScheduleAllocMemory(static_cast<std::uint32_t>(text.size() + 1)));
  if (data == nullptr) return false;
  std::memcpy(data, text.c_str(), text.size() + 1);
  out = {data, static_cast<std::uint32_t>(text.size() + 1), static_cast<std::uint32_t>(text.size())};
  return true;
}

// The wide-string record of the removable-drive library's call.
struct WideRecord {
  char16_t* data;
  std::uint32_t capacity;
  std::uint32_t length;
};

// The device id of the drive at the letter, or empty.
std::string DeviceId(char letter) {
  WideRecord root{static_cast<char16_t*>(ScheduleAllocMemory(4 * sizeof(char16_t))), 4, 3};
  if (root.data == nullptr) return std::string();
  root.data[0] = static_cast<char16_t>(letter);
  root.data[1] = u':';
  root.data[2] = u'\\';
  root.data[3] = 0;
  ScheduleString id{};
  std::string text;
  if (RemovableDriveLibrary::Call(&root, &id) != 0 && id.data != nullptr) text.assign(id.data, id.length);
  ScheduleFreeMemory(id.data);
  ScheduleFreeMemory(root.data);
  return text;
}

}  // namespace

VolumeCalls detail::g_volume_calls = {::GetLogicalDrives, ::GetDriveTypeW,
                                      ::GetVolumeNameForVolumeMountPointW, Windows::IsRemovableBusDevice};

bool RDCounter::GetAllRemovable() {
  drives_.clear();
  const DWORD letters = detail::g_volume_calls.GetLogicalDrives();
  if (letters == 0) return false;
  for (int index = 0; index < 26; ++index) {
    if (!((letters >> index) & 1)) continue;
    const wchar_t letter = static_cast<wchar_t>(L'A' + index);
    const wchar_t root[] = {letter, L':', L'\\', 0};
    const UINT type = detail::g_volume_calls.GetDriveTypeW(root);
    bool counted = type == DRIVE_REMOVABLE;
    if (type == DRIVE_FIXED) {
      const wchar_t device[] = {L'\\', L'\\', L'?', L'\\', letter, L':', 0};
      bool removable = false;
      if (Common::Error cause = detail::g_volume_calls.IsRemovableBus(device, removable)) {
        const Common::Error error = CatalogueError(
            SCHEDULE_SITE("schedule\\ver2\\lib\\rdcounter_w", "RDCounter::GetAllRemovable", 71),
            kBusTypeErrorCode, ::Schedule::Msg::BusTypeFailed, cause);
        Common::TraceError(kErrorTraceLevel, error);
      } else {
        counted = removable;
      }
    }
    if (!counted) continue;
    wchar_t name[kVolumeNameUnits] = L"";
    if (detail::g_volume_calls.GetVolumeNameForVolumeMountPointW(root, name, kVolumeNameUnits)) {
      drives_[SchedulerUtilities::NarrowUnits(name)] = static_cast<char>(letter);
    }
  }
  return !drives_.empty();
}

std::uint32_t VolumeHash(const std::string& volume_name) {
  std::size_t begin = volume_name.find('{');
  std::size_t end = volume_name.size();
  if (begin == std::string::npos) {
    begin = 0;
  } else {
    ++begin;
    const std::size_t close = volume_name.find('}', begin);
    if (close != std::string::npos) end = close;
  }
  const uLong seed = crc32(0L, Z_NULL, 0);
  return static_cast<std::uint32_t>(
      crc32(seed, reinterpret_cast<const Bytef*>(volume_name.data() + begin), static_cast<uInt>(end - begin)));
}

}  // namespace SchedulerVer3

using namespace SchedulerVer3;

extern "C" {

void ScheduleRDCounterGetAllDrivesDeviceIDs(ScheduleStringArray* ids) {
  if (ids == nullptr) return;
  try {
    RDCounter counter;
    counter.GetAllRemovable();
    std::set<std::string> found;
    if (RemovableDriveLibrary::Load()) {
      for (const auto& [name, letter] : counter.Drives()) {
        std::string id = DeviceId(letter);
        if (!id.empty()) found.insert(std::move(id));
      }
    }
    for (std::uint32_t i = 0; i < ids->count; ++i) ScheduleFreeMemory(ids->elements[i].data);
    ids->count = 0;
    if (found.empty() || !Grow(ids->elements, ids->capacity, 0, found.size())) return;
    for (const std::string& id : found) {
      if (MakeString(ids->elements[ids->count], id)) ++ids->count;
    }
  } catch (...) {
    // No export reports an error: what could not be read is left out.
  }
}

void ScheduleRDCounterGetAllDrivesHashes(ScheduleHashArray* hashes) {
  if (hashes == nullptr) return;
  try {
    RDCounter counter;
    counter.GetAllRemovable();
    std::set<std::uint32_t> found;
    for (const auto& [name, letter] : counter.Drives()) found.insert(VolumeHash(name));
    hashes->count = 0;
    if (found.empty() || !Grow(hashes->values, hashes->capacity, 0, found.size())) return;
    for (const std::uint32_t hash : found) hashes->values[hashes->count++] = hash;
  } catch (...) {
  }
}

int ScheduleRDCounterGetHashByLetter(char letter, std::uint32_t* hash) {
  if (hash == nullptr) return 0;
  try {
    RDCounter counter;
    counter.GetAllRemovable();
    for (const auto& [name, drive] : counter.Drives()) {
      if (drive != letter) continue;
      *hash = VolumeHash(name);
      return 1;
    }
  } catch (...) {
  }
  return 0;
}

int ScheduleRDCounterGetHashByPath(const wchar_t* path, std::uint32_t* hash) {
  if (path == nullptr || hash == nullptr) return 0;
  try {
    std::unique_ptr<winnt_dir> root(new winnt_dir(L"", LogonToken{}));
    std::unique_ptr<rio_dir> dir(root->OpenDir(path));
    if (dir == nullptr || root->HasError() || dir->HasError()) return 0;
    Common::GetSystemPathRequest request;
    dir->IOCTL(&request);
    if (dir->HasError() || request.path == nullptr) return 0;
    wchar_t mount[kVolumeNameUnits] = L"";
    wchar_t name[kVolumeNameUnits] = L"";
    if (!GetVolumePathNameW(request.path, mount, kVolumeNameUnits) ||
        !detail::g_volume_calls.GetVolumeNameForVolumeMountPointW(mount, name, kVolumeNameUnits) ||
        name[0] == 0) {
      return 0;
    }
    *hash = VolumeHash(SchedulerUtilities::NarrowUnits(name));
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
