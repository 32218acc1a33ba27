// The diagnostic exports of schedule.dll: the plain-text report of the local scheduler service and the
// removable-drive counter. Neither needs a session of the caller's; every block handed out comes from
// ScheduleAllocMemory and is freed by the caller with ScheduleFreeMemory.
//
//   ScheduleBuffer report{};
//   ScheduleCreateLocalReport(&report);  // report.data: the text, report.length: its bytes
//   ScheduleFreeMemory(report.data);
#pragma once

#include <cstdint>

#include "schedule/schedule_task_api.h"

extern "C" {

// Appends the report to the buffer's content; a failure becomes a line of the report. Null does nothing.
void ScheduleCreateLocalReport(ScheduleBuffer* report);

struct ScheduleString {
  char* data;
  std::uint32_t capacity;
  std::uint32_t length;
};
struct ScheduleStringArray {
  ScheduleString* elements;
  std::uint32_t capacity;
  std::uint32_t count;
};
struct ScheduleHashArray {
  std::uint32_t* values;
  std::uint32_t capacity;
  std::uint32_t count;
};

// The device ids of the removable drives, sorted byte-wise without duplicates, in place of the array's
// earlier strings (freed; the block reused when it is large enough). Null does nothing.
void ScheduleRDCounterGetAllDrivesDeviceIDs(ScheduleStringArray* ids);
// The volume hashes of the removable drives in ascending order without duplicates. Null does nothing.
void ScheduleRDCounterGetAllDrivesHashes(ScheduleHashArray* hashes);
// 1 and the hash of the removable volume at the upper-case letter, else 0 with the hash left alone.
int ScheduleRDCounterGetHashByLetter(char letter, std::uint32_t* hash);
// 1 and the hash of the volume that holds the file or folder (removable or not), else 0.
int ScheduleRDCounterGetHashByPath(const wchar_t* path, std::uint32_t* hash);

}  // extern "C"
