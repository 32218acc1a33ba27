// The record dump by record kind against golden texts (dump_golden/<case>.txt, "\n" for each line end), at a
// fixed time in UTC; a mismatch leaves the dump beside the test program as <case>.actual.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "schedule/lib/task_dump.h"
#include "schedule_test_support.h"
#include "testing/folders.h"
#include "zone_scope.h"

namespace {

using namespace SchedulerVer3;
using SchedulerUtilities::StringPrinter;

constexpr std::int64_t kMonday20260105 = 1767571200;  // 2026-01-05 00:00:00 UTC

template <std::size_t N>
void Put(char16_t (&field)[N], const char16_t* text) {
  std::memcpy(field, text, 2 * std::char_traits<char16_t>::length(text));
}

std::string Dump(const task_parameters& record, bool losses) {
  ScheduleBuffer buffer{};
  StringPrinter printer(&buffer);
  DumpTaskRecord(printer, record, losses, CalendarTimeAt(kMonday20260105, false));
  std::string text(reinterpret_cast<const char*>(buffer.data), buffer.length);
  ScheduleFreeMemory(buffer.data);
  return text;
}

std::string Golden(const std::string& name) {
  std::ifstream file(std::string(DIRLINK_DUMP_GOLDEN) + "/" + name + ".txt", std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  std::string text;
  for (const char c : content.str()) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

struct DumpCase {
  const char* name;
  std::function<void(task_parameters&)> fill;
  bool losses = false;
};

TEST(TaskRecordDump, GoldenLinesPerRecordKind) {
  const std::vector<DumpCase> cases = {
      {"empty", [](task_parameters&) {}},
      {"weekly_without_interval",
       [](task_parameters& r) {
         r.flags = kFlagEnabled | kFlagTime;
         r.schedule_type = kWeekly;
         r.start_time = {30, 0, 8};
         r.params.weekly.day_of_week_mask = 0x41;  // not on Saturday and Sunday
         Put(r.exec_cmd, u"backup.exe /all");
       }},
      {"monthly_last_day_only",
       [](task_parameters& r) {
         r.schedule_type = kMonthlyDate;
         r.params.monthly_date.day_of_month_mask = kLastDayOfMonth;
         r.params.monthly_date.month_mask = 0x0FFF;
       }},
      {"show_window_unknown",
       [](task_parameters& r) {
         r.flags = kFlagUseShowWindow;
         r.show_window = 12;
       }},
      {"account_with_password",
       [](task_parameters& r) {
         r.flags = 0x400;  // ACCOUNT
         Put(r.user, u"DOMAIN\\svc");
         Put(r.password, u"Secret-Pa55");
       }},
      {"running_without_process",
       [](task_parameters& r) {
         r.state = kRunning;
         r.run_counter = 4;
       }},
      {"zero_time_without_time_flag", [](task_parameters& r) { r.flags = kFlagEnabled; }},
      {"monthly_ex_full",
       [](task_parameters& r) {
         r.flags = kFlagTime | kFlagOnce;
         r.flags_ex = kFlagExUtcTime | kExTimeIntervalInUtc | kExWhenIdle;
         r.flags_ex2 = kEx2SleepIntervalInUtc;
         r.flags_later = kLaterIdle | kLaterAc;
         r.schedule_type = kMonthlyEx;
         r.params.monthly_ex.flags = kMonthlyExMaskSelect | kMonthlyExDayOfWeek;
         r.params.monthly_ex.day = 0x3E;       // weekends only
         r.params.monthly_ex.week_mask = 0xF5;  // second and fourth weeks
         r.params.monthly_ex.month = 2;         // every third month
         r.start_time = {0, 15, 22};
         r.time_interval = 3600;
         r.begin_date = {1, 2, 2025};
         r.end_date = {31, 13, 2030};  // not a date
         Put(r.exec_app, u"C:\\Tools\\run.exe");
         r.exec_flags = 0x08000000 | 0x40;
         Put(r.exec_dir, u"C:\\Tools");
         r.product = 2;
         r.last_changed = {{1, 2, 3}, {4, 5, 2025}, 1};
         r.last_tried = {{0, 0, 12}, {6, 5, 2025}, 1};
         r.last_tried_reason = 8;
         r.last_result = {{{0, 0, 12}, {6, 5, 2025}, 1}, {}, {{9, 0, 12}, {6, 5, 2025}, 1}, {}, 3};
         r.last_error = 5;
         r.prev_success_result = {{{0, 0, 10}, {1, 5, 2025}, 1}, {}, {}, {}, 0};
         r.ro_flags = 0x4;
         r.state = kWaiting;
         r.next_try = {{0, 15, 22}, {31, 1, 2026}, 0};
         r.last_try_fail_flags = kLaterIdle;
         r.process_id = 77;
         r.failed_retries_left = 2;
         r.remaining_auto_enable_delay = 60;
         r.mutexes = 0x3;
         Put(r.guid, u"0A1B2C3D-0000-4000-8000-00000000000F");
         r.product_specific_flags = 0x10;
         r.delay = 5;
         r.auto_delete_delay = 86400;
         r.repeat_interval = 600;
         r.repeat_times = 3;
         r.day_mask_for_time_interval = 0x80 | 0x01;
         r.recurring_interval_start = {0, 30, 9};
         r.recurring_interval_duration = 1800;
         r.sleep_interval_duration = 900;
         r.battery_level = 40;
         r.exec_delay = 12;
       },
       true},
      {"daily_every_third_day_with_defaults",
       [](task_parameters& r) {
         r.flags = kFlagEnabled | kFlagTime | kFlagUseShowWindow;
         r.flags_ex2 = kEx2PreventFromSleeping | kEx2WhenAc;
         r.params.daily.day_interval = 2;
         r.start_time = {0, 45, 6};
         r.next_retry = {{0, 0, 7}, {5, 1, 2026}, 1};
         r.show_window = 3;
         r.flags_ex = kExWhenTimeInterval;
       }},
  };
  for (const DumpCase& entry : cases) {
    task_parameters record{};
    entry.fill(record);
    const std::string text = Dump(record, entry.losses);
    const std::string golden = Golden(entry.name);
    EXPECT_EQ(text, golden) << entry.name;
    if (text != golden) {
      const std::wstring path = native_testing::ProgramFolder() + L"\\" +
                                std::wstring(entry.name, entry.name + std::strlen(entry.name)) + L".actual";
      std::ofstream(std::string(path.begin(), path.end()), std::ios::binary) << text;
    }
  }
}

TEST(TaskRecordDump, NeverShowsThePassword) {
  task_parameters record{};
  Put(record.password, u"Secret-Pa55");
  const std::string text = Dump(record, false);
  EXPECT_NE(text.find("Password: yes\r\n"), std::string::npos);
  EXPECT_EQ(text.find("Secret"), std::string::npos);
}

}  // namespace
