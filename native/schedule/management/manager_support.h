// What the schedule manager's operations share: the management marks, the codes several of them give, and
// small helpers over GUIDs, record texts and the management lists.
#pragma once

#include <guiddef.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "schedule/lib/guid.h"
#include "schedule/lib/task_record.h"
#include "schedule/schedule_management_api.h"

namespace SchedulerVer3::ScheduleManagement {

// Management marks (record byte 3327): bit 0 hides the native task from the management layer; Deploy adds
// bit 2, which a run with the wait flag looks for.
inline constexpr std::uint8_t kDeleteMark = 0x1, kStoredMark = 0x2, kCreatedMarks = 0x3, kDeployedMarks = 0x7,
                              kDeployedMark = 0x4;
inline constexpr std::uint32_t kCommonMutex = 2;
inline constexpr std::uint32_t kOrderedRunProduct = 4;
inline constexpr std::size_t kFieldUnits = 255;  // of a record's 256-unit text field

inline constexpr std::uint32_t kStoreFailedCode = 0x00090061;
inline constexpr std::uint32_t kZeroTaskIdCode = 0x00090062;
inline constexpr std::uint32_t kReadNextFailedCode = 0x0009008C;
inline constexpr std::uint32_t kClearDeleteMarkFailedCode = 0x0009003D;

inline bool IsZeroGuid(const GUID& id) noexcept {
  static constexpr GUID kZero{};
  return std::memcmp(&id, &kZero, sizeof id) == 0;
}

// At most 255 units of the text, up to its first zero unit, into a 256-unit text field of the record; the
// rest of the field is zero.
inline void CopyTextField(char16_t (&field)[256], std::wstring_view text) noexcept {
  std::fill(std::begin(field), std::end(field), u'\0');
  for (std::size_t i = 0; i < text.size() && i < kFieldUnits && text[i] != 0; ++i)
    field[i] = static_cast<char16_t>(text[i]);
}

// Frees every node of a list whose nodes own nothing else (a GUID list) and empties it.
inline void FreeNodes(ItemList& list) noexcept {
  WalkItemList(list, [](ItemListNode* node) {
    ScheduleFreeMemory(node);
    return true;
  });
  InitItemList(list);
}

}  // namespace SchedulerVer3::ScheduleManagement
