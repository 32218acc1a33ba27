// The task part of the local report: the fields of a native task record that are set, with a warning line
// wherever a value is set while the flag that enables it is clear, and the task's extra parameters that the
// service keeps beside the record, read with one getter each. A getter that fails writes its error line in
// place of its value; nothing stops the dump.
//
//   SchedulerUtilities::StringPrinter printer(&buffer);
//   DumpTaskRecord(printer, record, losses, CalendarTimeAt(_time64(nullptr), false));
//   DumpTaskExtras(printer, &session, id, record);
#pragma once

#include <cstdint>

#include "schedule/calendar_time.h"
#include "schedule/lib/report_printer.h"
#include "schedule/schedule_task_api.h"

namespace SchedulerVer3 {

// now: the time the computed next try counts from (read as local time; a UTC_TIME record's in UTC).
void DumpTaskRecord(SchedulerUtilities::Printer& printer, const task_parameters& record, bool losses,
                    const CalendarTime& now);
void DumpTaskExtras(SchedulerUtilities::Printer& printer, ScheduleSession** slot, std::uint64_t id,
                    const task_parameters& record);

// "label:" and the enabled days of a mask whose set bits exclude days, then "inversion: yes|no" (bit 7)
// when an inversion label is given; a null label reads "Extra".
void DayOfWeekLine(SchedulerUtilities::Printer& printer, const char* label, std::uint8_t mask,
                   const char* inversion);

}  // namespace SchedulerVer3
