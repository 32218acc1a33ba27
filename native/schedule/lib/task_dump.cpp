/*
 * Turns one task record, and the parameters the service holds for the same task, into report lines
 * on a Printer. DumpTaskRecord works from the record and the caller's current time; DumpTaskExtras
 * builds a short-lived Extras that asks the service through the session slot. Extras compares what
 * it fetches with the flags of the record it was given, so id and record must describe the same
 * task. Parameters that belong together are collected as GroupItems first and written by Group
 * afterwards, because the title depends on all of them; the remaining ones are printed as soon as
 * they are read.
 */
#include "schedule/lib/task_dump.h"

#include <functional>
#include <list>
#include <string>
#include <utility>

#include "schedule/lib/error_info.h"
#include "schedule/next_start.h"

namespace SchedulerVer3 {
namespace {

using SchedulerUtilities::DateTimeText;
using SchedulerUtilities::ErrorLine;
using SchedulerUtilities::NarrowUnits;
using SchedulerUtilities::NumberListText;
using SchedulerUtilities::OrdinalText;
using SchedulerUtilities::Printer;

// Both bits together select the day-of-week form. Test it with == against the whole constant:
// kMonthlyExMaskSelect alone is a different form, in which the day field is a mask of month days.
constexpr std::uint32_t kMonthlyExByDayOfWeek = kMonthlyExMaskSelect | kMonthlyExDayOfWeek;

// Midnight and a time that was never filled in are the same three zeros here, so callers that must
// print a real midnight also look at a flag.
bool IsZero(const ScheduleTime& time) { return time.second == 0 && time.minute == 0 && time.hour == 0; }
bool IsSet(const ScheduleDateTime& value) { return IsDateSet(value.date); }

using ErrorSlot = SchedulerUtilities::OwnedErrorInfo;

// A getter's text block, freed when it goes.
struct TextSlot {
  // Has to be spelled out, since declaring the deleted copy constructor takes away the implicit
  // default one.
  TextSlot() = default;
  // Copying is barred because two slots holding one pointer would free the same block twice.
  TextSlot(const TextSlot&) = delete;
  TextSlot& operator=(const TextSlot&) = delete;
  ~TextSlot() { ScheduleFreeMemory(buffer.data); }
  // Copies by the stored length, not up to a terminator, and reads a null block as an empty
  // string. The result stays valid after the slot has freed its block.
  std::string Text() const {
    return buffer.data != nullptr ? std::string(reinterpret_cast<const char*>(buffer.data), buffer.length)
                                  : std::string();
  }
  ScheduleBuffer buffer{};
};

// Indexed by the bit number of a day mask, with sunday as bit 0. The leading blank of each name
// separates it from the text before it, so names can be printed one after another.
const char* const kWeekDays[] = {" sunday", " monday", " tuesday", " wednesday", " thursday", " friday",
                                 " saturday"};

// Set bits exclude months. A mask of 0 excludes nothing and gets no line; the fully excluded mask
// is tested first, because a list of the remaining months would come out empty.
void MonthLine(Printer& printer, std::uint16_t mask) {
  if (AllMonthsExcluded(mask)) {
    printer.PutLine("Extra: all months disabled!");
  } else if (mask != 0) {
    printer.PrintLine("Extra: on months%s", NumberListText(mask, 12, 0).c_str());
  }
}

// The full mask must be tested before the second condition, which it would also meet. A mask of 0,
// or one holding just the kLastDayOfMonth bit, prints nothing.
void DaysOfMonthLine(Printer& printer, std::uint32_t mask) {
  if (mask == kAllDaysOfMonth) {
    printer.PutLine("Extra: all days disabled!");
  } else if ((mask & ~kLastDayOfMonth) != 0) {
    printer.PrintLine("Extra: on days%s", NumberListText(mask, 32, 32).c_str());
  }
}

// Unlike MonthLine, this one writes a line for a mask of 0 too. The kMonthlyDow case filters out 0
// before calling, the day-of-week form of kMonthlyEx does not.
void WeeksLine(Printer& printer, std::uint8_t mask) {
  if (mask == kAllWeeks) {
    printer.PutLine("Extra: all weeks disabled!");
  } else {
    printer.PrintLine("Extra: on weeks%s", NumberListText(mask, 8, 0).c_str());
  }
}

// An interval of 0 counts as not given and leaves no line.
void EveryLine(Printer& printer, const char* unit, std::uint32_t value) {
  if (value != 0) printer.PrintLine("Extra: every %s %s", OrdinalText(value).c_str(), unit);
}

// The schedule type decides which member of params is meaningful, so nothing outside the matching
// case may be read. Types without parameters of their own fall to the default and add no lines.
void ScheduleExtras(Printer& printer, const task_parameters& record) {
  const schedule_params& params = record.params;
  switch (record.schedule_type) {
    case kDaily:
      EveryLine(printer, "day", params.daily.day_interval);
      break;
    case kWeekly:
      EveryLine(printer, "week", params.weekly.week_interval);
      DayOfWeekLine(printer, nullptr, params.weekly.day_of_week_mask, nullptr);
      break;
    case kMonthlyDate:
      DaysOfMonthLine(printer, params.monthly_date.day_of_month_mask);
      MonthLine(printer, params.monthly_date.month_mask);
      break;
    case kMonthlyDow:
      DayOfWeekLine(printer, nullptr, params.monthly_dow.day_of_week_mask, nullptr);
      if (params.monthly_dow.week_mask != 0) WeeksLine(printer, params.monthly_dow.week_mask);
      MonthLine(printer, params.monthly_dow.month_mask);
      break;
    case kMonthlyEx: {
      const auto& ex = params.monthly_ex;
      // By date, day is a plain day number and month is a mask of excluded months. In the forms
      // below, month is instead an interval, printed as every n-th month, which is why this branch
      // leaves the switch before reaching that line.
      if (ex.flags & kMonthlyExByDate) {
        EveryLine(printer, "day of month", ex.day);
        MonthLine(printer, static_cast<std::uint16_t>(ex.month));
        break;
      }
      // Must come before the test of kMonthlyExMaskSelect alone, which this combination would
      // satisfy as well; day would then be read as month days instead of weekdays.
      if ((ex.flags & kMonthlyExByDayOfWeek) == kMonthlyExByDayOfWeek) {
        // Compared at the field's full width, before the cast below keeps just its low byte for
        // DayOfWeekLine.
        if (ex.day == kAllDaysOfMonth) {
          printer.PutLine("Extra: all days disabled!");
        } else {
          DayOfWeekLine(printer, nullptr, static_cast<std::uint8_t>(ex.day), nullptr);
        }
        WeeksLine(printer, ex.week_mask);
      } else if (ex.flags & kMonthlyExMaskSelect) {
        DaysOfMonthLine(printer, ex.day);
      } else {
        // With neither selector set, day is an interval or number, not a mask, and 0 prints
        // nothing.
        EveryLine(printer, "day of month", ex.day);
      }
      EveryLine(printer, "month", ex.month);
      break;
    }
    default:
      break;
  }
}

// Builds one line from pieces: the start, then the exit time and code if the run has ended, then
// the line end. A run that has started but has no exit set yet shows its start alone.
void RunResultLine(Printer& printer, const char* label, const RunResult& result) {
  if (!IsRunResultSet(result)) return;
  printer.Print("%s result: run on %s", label, DateTimeText(result.start).c_str());
  if (IsRunResultExitSet(result)) {
    printer.Print(", exited on %s with code %u", DateTimeText(result.exit).c_str(), result.exit_code);
  }
  printer.NewLine();
}

// Appended to the next try, the computed next try and the next retry. The times of past events are
// printed without it.
const char* UtcSuffix(const task_parameters& record) { return (record.flags_ex & kFlagExUtcTime) ? " UTC" : ""; }

// CalendarTime counts months from 0 and years from 1900, ScheduleDateTime holds them as written.
// Month 11 of year 125 therefore becomes month 12 of 2025 before DateTimeText formats it.
std::string CalendarText(const CalendarTime& value) {
  ScheduleDateTime at{};
  at.time = {static_cast<std::uint8_t>(value.second), static_cast<std::uint8_t>(value.minute),
             static_cast<std::uint8_t>(value.hour)};
  at.date = {static_cast<std::uint8_t>(value.day), static_cast<std::uint8_t>(value.month + 1),
             static_cast<std::uint16_t>(value.year + 1900)};
  return DateTimeText(at);
}

void ExecFlagsLine(Printer& printer, std::uint32_t flags) {
  // Fixes the order of the names in the line, which is not numeric order: the highest bit comes
  // first. A bit missing from this list still shows in the hexadecimal value but gets no name.
  static constexpr std::uint32_t kOrder[] = {0x08000000, 0x20, 0x40, 0x80, 0x100, 0x4000, 0x8000};
  printer.Print("ExecFlags: 0x%X (", flags);
  for (const std::uint32_t bit : kOrder) {
    if (flags & bit) printer.Print(" %s", ExecFlagName(bit));
  }
  printer.PutLine(" )");
}

void ShowWindowLine(Printer& printer, std::uint16_t value) {
  // The index is the show command's value, so entries may not be reordered. Names carry their own
  // leading blank.
  static const char* const kNames[] = {" SW_HIDE",           " SW_NORMA",         " SW_SHOWMINIMIZED",
                                       " SW_MAXIMIZE",       " SW_SHOWNOACTIVATE", " SW_SHOW",
                                       " SW_MINIMIZE",       " SW_SHOWMINNOACTIVE", " SW_SHOWNA",
                                       " SW_RESTORE",        " SW_SHOWDEFAULT",   " SW_FORCEMINIMIZE"};
  printer.Print("ShowWindow: 0x%X (", unsigned{value});
  // Values from 12 up have no name and leave the brackets empty: 3 prints "ShowWindow: 0x3 (
  // SW_MAXIMIZE )", 12 prints "ShowWindow: 0xC ( )".
  if (value < std::size(kNames)) printer.Print("%s", kNames[value]);
  printer.PutLine(" )");
}

void RecurringLines(Printer& printer, const task_parameters& record) {
  const bool flag = (record.flags_ex & kExWhenTimeInterval) != 0;
  // The block is skipped only if the flag is clear and all three values are zero. With the flag
  // set, zeros are printed too, since they are then the parameters in force.
  if (!flag && IsZero(record.recurring_interval_start) && record.recurring_interval_duration == 0 &&
      record.day_mask_for_time_interval == 0) {
    return;
  }
  printer.PutLine("Recurring time interval parameters");
  if (!flag) printer.PutLine("  WHEN_TIME_INTERVAL flag not set!");
  printer.PrintLine("  RecurringTimeIntervalStart: %s %s ", TimeToText(record.recurring_interval_start).c_str(),
                    (record.flags_ex & kExTimeIntervalInUtc) ? "UTC" : "local");
  printer.PrintLine("  RecurringTimeIntervalDuration: %u", record.recurring_interval_duration);
  DayOfWeekLine(printer, "  DayMaskForTimeIntervalCondition", record.day_mask_for_time_interval, "  Inverted");
}

void SleepLines(Printer& printer, const task_parameters& record) {
  const bool flag = (record.flags_ex2 & kEx2PreventFromSleeping) != 0;
  // Differs from RecurringLines: when all three values are zero the flag earns a single line
  // saying so, not a block of zeros. A value set without its flag still prints the whole block
  // with the warning.
  if (IsZero(record.sleep_interval_start) && record.sleep_interval_duration == 0 && record.sleep_interval_mask == 0) {
    if (flag) printer.PutLine("Prevent from sleep parameters are default");
    return;
  }
  printer.PutLine("Prevent from sleep parameters");
  if (!flag) printer.PutLine("  PREVENT_FROM_SLEEPING flag not set!");
  DayOfWeekLine(printer, "  SleepIntervalMask", record.sleep_interval_mask, "  Inverted");
  // Deliberately SLEEP_INTERVAL_IN_UTC of flags_ex2, not bit 0x20 of flags_ex, which is WHEN_IDLE.
  printer.PrintLine("  SleepIntervalStart: %s %s ", TimeToText(record.sleep_interval_start).c_str(),
                    (record.flags_ex2 & kEx2SleepIntervalInUtc) ? "UTC" : "local");
  printer.PrintLine("  SleepIntervalDuration: %u", record.sleep_interval_duration);
}

// One line of a parameter group: its text, or its getter's error.
struct GroupItem {
  // Filled for number values once their getter has succeeded, and for the skip counters; text
  // items leave it empty.
  std::string line;
  const char* text_format = nullptr;  // a text value's line: printed with the text, uncut
  std::string text;
  const char* error_label = nullptr;
  bool failed = false;
  bool set = false;
  ErrorSlot error;
};

using ValueGetter = int (*)(ScheduleSession**, std::uint64_t, std::uint32_t*, ScheduleErrorInfo*);
using TextGetter = int (*)(ScheduleSession**, std::uint64_t, ScheduleBuffer*, ScheduleErrorInfo*);

// Reads the parameters that are not part of the record and prints them. It keeps references to the
// printer and the record and the caller's slot pointer, so all three must outlive it.
class Extras {
 public:
  Extras(Printer& printer, ScheduleSession** slot, std::uint64_t id, const task_parameters& record)
      : printer_(printer), slot_(slot), id_(id), record_(record) {}

  void Write();

 private:
  // Calls the getter at once and stores the outcome for Group. The line is built only after a
  // success, so the callback never sees the value of a failed read. A value of 0 counts as not
  // set, though its line is kept in case the group is shown for another reason.
  GroupItem& Value(std::list<GroupItem>& items, ValueGetter getter, const char* error_label,
                   const std::function<std::string(std::uint32_t)>& line) {
    // The item is made inside the list, whose nodes never move, so the returned reference and the
    // address of the error slot given to the getter stay valid as more items are added.
    GroupItem& item = items.emplace_back();
    std::uint32_t value = 0;
    item.error_label = error_label;
    item.failed = getter(slot_, id_, &value, &item.error.info) == 0;
    item.set = !item.failed && value != 0;
    if (!item.failed) item.line = line(value);
    return item;
  }
  // The text counterpart of Value. The getter's block lives just for this call: item.text takes a
  // copy before the local slot frees it. The format must hold exactly one %s.
  GroupItem& Text(std::list<GroupItem>& items, TextGetter getter, const char* error_label, const char* format) {
    GroupItem& item = items.emplace_back();
    TextSlot text;
    item.error_label = error_label;
    item.failed = getter(slot_, id_, &text.buffer, &item.error.info) == 0;
    item.text = text.Text();
    item.text_format = format;
    item.set = !item.failed && !item.text.empty();
    return item;
  }
  // Shows the group if its flag is set, or if an item failed or holds a value. Once shown, unset
  // items are printed as well. Three zero values with the flag clear print nothing; if one of them
  // is 5, the title, the warning and all three lines appear.
  void Group(const char* title, bool flag, const char* warning, std::list<GroupItem>& items) {
    bool shown = flag;
    for (const GroupItem& item : items) shown = shown || item.failed || item.set;
    if (!shown) return;
    printer_.PutLine(title);
    if (!flag) printer_.PutLine(warning);
    for (const GroupItem& item : items) {
      // The failure test comes first, because a failed text item has a format too and would
      // otherwise print as an empty value.
      if (item.failed) {
        ErrorLine(printer_, item.error_label, item.error.info);
      } else if (item.text_format != nullptr) {
        printer_.PrintLine(item.text_format, item.text.c_str());
      } else {
        printer_.PutLine(item.line.c_str());
      }
    }
  }
  bool Ex(std::uint32_t bit) const { return (record_.flags_ex & bit) != 0; }
  bool Ex2(std::uint32_t bit) const { return (record_.flags_ex2 & bit) != 0; }

  void Volumes();
  void ExitError();
  void LogonSid();
  void SingleLines();
  void BinaryData();
  void WiFiList(TextGetter getter, const char* error_label, const char* format, std::uint32_t flag,
                const char* warning);
  void IpRanges();

  Printer& printer_;
  ScheduleSession** slot_;
  std::uint64_t id_;
  const task_parameters& record_;
};

// Walks the volumes with the buffer as cursor: the call takes the previous name from it and writes
// the next one back. It starts out empty for the first volume and must not be cleared or changed
// between rounds.
void Extras::Volumes() {
  wchar_t volume[256] = L"";
  bool first = true;
  for (;;) {
    ErrorSlot error;
    int end = 0;
    std::uint64_t delta = 0, current = 0, last = 0;
    if (!ScheduleDrvSpaceReadNextVolume(slot_, id_, &end, volume, &delta, &current, &last, &error.info)) {
      // The end of the list also arrives as a failed call, so end has to be tested before the
      // failure is reported. A task without volumes thus prints nothing, not even the title.
      if (end != 0) return;
      if (first) printer_.PutLine("Drive space volumes:");
      ErrorLine(printer_, "  Unable to get next volume", error.info);
      // After a real error the loop must stop: the cursor has not moved on, and asking again could
      // repeat the same failure without end.
      return;
    }
    if (first) printer_.PutLine("Drive space volumes:");
    first = false;
    printer_.PrintLine("  %s delta=%llu curr=%llu last=%llu", NarrowUnits(volume, 256).c_str(),
                       static_cast<unsigned long long>(delta), static_cast<unsigned long long>(current),
                       static_cast<unsigned long long>(last));
  }
}

void Extras::ExitError() {
  // Two errors with different meanings: stored is the exit error kept for the task, which is the
  // value being read, while error says why reading it failed.
  ErrorSlot stored, error;
  int end = 0;
  const int done = ScheduleGetExitError(slot_, id_, &stored.info, &error.info, &end);
  // An exit error that was never set is reported through end, so this test precedes the one for
  // failure.
  if (end != 0) {
    printer_.PutLine("Exit error was not set");
  } else if (!done) {
    ErrorLine(printer_, "Unable to get exit error", error.info);
  } else {
    ErrorLine(printer_, "Exit", stored.info);
  }
}

void Extras::LogonSid() {
  ErrorSlot error;
  TextSlot text;
  if (!ScheduleGetLogonLogoffSid(slot_, id_, &text.buffer, &error.info)) {
    ErrorLine(printer_, "Unable to get logon/logoff SID", error.info);
    return;
  }
  // An empty SID is a meaningful setting once a logon or logoff flag is set, and is reported as
  // any user. Without either flag an empty SID prints nothing.
  const bool flags = Ex(kExLogon) || Ex(kExLogoff);
  const std::string sid = text.Text();
  if (!sid.empty()) {
    printer_.PrintLine("Logon/logoff SID: %s", sid.c_str());
    if (!flags) printer_.PutLine("  Neither logon_ex nor logoff_ex flags set!");
  } else if (flags) {
    printer_.PutLine("Logon/logoff SID is empty (any user)");
  }
}

void Extras::SingleLines() {
  {
    ErrorSlot error;
    std::uint32_t delay = 0;
    if (!ScheduleGetMaxDelayForTrigger(slot_, id_, &delay, &error.info)) {
      ErrorLine(printer_, "Unable to get max delay for trigger", error.info);
    } else if (Ex(kExMaxDelayForTrigger) || delay != 0) {
      // The flag makes even a delay of 0 worth a line; a delay other than 0 is shown without the
      // flag, followed by the warning.
      printer_.PrintLine("Max delay for trigger: %lu", static_cast<unsigned long>(delay));
      if (!Ex(kExMaxDelayForTrigger) && delay != 0) printer_.PutLine("  max_delay_for_trigger flag not set!");
    }
  }
  ErrorSlot error;
  TextSlot host;
  std::uint32_t port = 0;
  if (!ScheduleGetHostToBeAvailable(slot_, id_, &host.buffer, &port, &error.info)) {
    ErrorLine(printer_, "Unable to get host to be available", error.info);
    return;
  }
  const std::string name = host.Text();
  // The flag has no say here: with neither a name nor a port there is no line, even if the flag is
  // set. A name or a port alone is enough for one.
  if (name.empty() && port == 0) return;
  printer_.PrintLine("Host to be available: %s:%lu", name.c_str(), static_cast<unsigned long>(port));
  if (!Ex(kExWhenHostAvailable)) printer_.PutLine("  when_host_available flag not set!");
}

void Extras::BinaryData() {
  bool first = true;
  // Blobs are stored by kind number and there is no call here that lists them, so the kinds 0 to
  // 31 are asked for in turn.
  for (std::uint32_t kind = 0; kind < 32; ++kind) {
    ErrorSlot error;
    TextSlot blob;
    int end = 0;
    const int done = ScheduleGetBinaryData(slot_, id_, kind, &blob.buffer, &error.info, &end);
    // An absent kind is skipped and does not end the loop, because a higher kind may still be
    // present. A failed read does not end it either; it takes one line under the title.
    if (end != 0) continue;
    if (first) printer_.PutLine("Binary data:");
    first = false;
    if (done) {
      printer_.PrintLine("  Blob of type %lu and size %u", static_cast<unsigned long>(kind), blob.buffer.length);
    } else {
      ErrorLine(printer_, "  Unable to get", error.info);
    }
  }
}

// Shared by the banned and the allowed list, which differ in getter, texts and flag bit. The flag
// belongs to flags_ex2. An empty list is printed as "" if the flag is set and left out otherwise.
void Extras::WiFiList(TextGetter getter, const char* error_label, const char* format, std::uint32_t flag,
                      const char* warning) {
  ErrorSlot error;
  TextSlot text;
  if (!getter(slot_, id_, &text.buffer, &error.info)) {
    ErrorLine(printer_, error_label, error.info);
    return;
  }
  const std::string list = text.Text();
  if (!list.empty()) {
    printer_.PrintLine(format, list.c_str());
    if (!Ex2(flag)) printer_.PutLine(warning);
  } else if (Ex2(flag)) {
    printer_.PrintLine(format, "");
  }
}

void Extras::IpRanges() {
  ErrorSlot error;
  TextSlot text;
  if (!ScheduleGetIPRanges(slot_, id_, &text.buffer, &error.info)) {
    ErrorLine(printer_, "Unable to get IP ranges", error.info);
    return;
  }
  const std::string list = text.Text();
  const bool when = Ex2(kEx2WhenIpRanges), exclude = Ex2(kEx2ExcludeIpRanges);
  if (!list.empty() || when || exclude) {
    printer_.PrintLine("IP ranges: \"%s\"%s", list.c_str(), exclude ? " excluded" : "");
  }
  // The exclude flag on its own also draws the warning, since it only qualifies the ranges. With
  // an empty list and just the exclude flag, both the line with " excluded" and the warning
  // appear.
  if (!when && (!list.empty() || exclude)) printer_.PutLine("  WHEN_NET_CONNECTED flag not set!");
}

// The format must take one %lu; the cast gives it the matching type whatever std::uint32_t is
// defined as.
std::string Numbered(const char* format, std::uint32_t value) {
  return SchedulerUtilities::FormatText(format, static_cast<unsigned long>(value));
}

// The numbers are compared as whole values, not as bits: 3 is "unknown", not success and failure
// together.
const char* CriteriaName(std::uint32_t value) {
  return value == 1 ? "success" : value == 2 ? "failure" : value == 4 ? "not significant" : "unknown";
}
const char* ActionName(std::uint32_t value) {
  return value == 1 ? "arrive" : value == 2 ? "remove" : value == 3 ? "any" : "unknown";
}

// The order of the calls is the order of the report. Each group's list is filled completely before
// Group runs, as the title and the warning come before the items but depend on them.
void Extras::Write() {
  Volumes();
  ExitError();
  LogonSid();

  std::list<GroupItem> finished;
  Value(finished, ScheduleGetTaskFinishedCriteria, "  Unable to get criteria", [](std::uint32_t v) {
    return SchedulerUtilities::FormatText("  Criteria: %lu (%s)", static_cast<unsigned long>(v), CriteriaName(v));
  });
  Text(finished, ScheduleGetTaskFinishedTaskGuid, "  Unable to get task (policy) GUID", "  Task (policy) GUID: %s");
  Value(finished, ScheduleGetTaskFinishedSecondsInterval, "  Unable to get seconds interval",
        [](std::uint32_t v) { return Numbered("  Seconds interval: %lu", v); });
  Value(finished, ScheduleGetTaskFinishedPolicyFlag, "  Unable to get policy flag", [](std::uint32_t v) {
    return std::string("  Policy flag: ") + (v != 0 ? "1 (policy)" : "0 (task)");
  });
  Group("Task finished parameters", Ex(kExTaskFinish), "  task_finish flag not set!", finished);

  {
    ErrorSlot error;
    TextSlot guid;
    if (!ScheduleGetPolicyGuid(slot_, id_, &guid.buffer, &error.info)) {
      ErrorLine(printer_, "Unable to get policy GUID", error.info);
    } else if (!guid.Text().empty()) {
      // There is no flag to compare this GUID with, so it is printed whenever it is not empty.
      printer_.PrintLine("Policy GUID: %s", guid.Text().c_str());
    }
  }

  std::list<GroupItem> since;
  Text(since, ScheduleGetTimeSinceLastPolicyUsePolicyGuid, "  Unable to get policy GUID", "  Policy GUID: %s");
  Value(since, ScheduleGetTimeSinceLastPolicyUseSecondsInterval, "  Unable to get seconds interval",
        [](std::uint32_t v) { return Numbered("  Seconds interval: %lu", v); });
  Group("Time since last policy use parameters", Ex(kExWhenTimeSinceLastBackup),
        "  when_time_since_last_backup flag not set!", since);

  std::list<GroupItem> failed;
  Value(failed, ScheduleGetTaskFailedSecondsInterval, "  Unable to get seconds interval",
        [](std::uint32_t v) { return Numbered("  Seconds interval: %lu", v); });
  Value(failed, ScheduleGetTaskFailedRetriesMax, "  Unable to get retries max",
        [](std::uint32_t v) { return Numbered("  Retries max: %lu", v); });
  Group("Task failed parameters", Ex(kExRetryFailed), "  retry_failed flag not set!", failed);

  std::list<GroupItem> skip;
  // These two counters come from the record, not from getters, so the items can never be marked
  // failed. Both pairs deduce to the same type, because the literals decay to const char*; the
  // initializer list would not compile if the types differed.
  for (const auto& [format, value] : {std::pair{"  Skip count: %lu", record_.skip_count},
                                      std::pair{"  Already skipped: %lu", record_.already_skipped}}) {
    GroupItem& item = skip.emplace_back();
    item.line = Numbered(format, value);
    item.set = value != 0;
  }
  Group("Task skip parameters", Ex(kExSkipRun), "  skip_run flag not set!", skip);

  SingleLines();

  std::list<GroupItem> device;
  Value(device, ScheduleGetDeviceChangedActionType, "  Unable to get action type", [](std::uint32_t v) {
    return SchedulerUtilities::FormatText("  Action type: %lu (%s)", static_cast<unsigned long>(v), ActionName(v));
  });
  Value(device, ScheduleGetDeviceChangedHash, "  Unable to get hash",
        [](std::uint32_t v) { return Numbered("  Hash: %lu", v); });
  Text(device, ScheduleGetDeviceChangedID, "  Unable to get device id", "  Device id: %s");
  // Either of the two flags makes the parameters effective, so the warning appears only when both
  // are clear.
  Group("Device changed parameters", Ex(kExOnDeviceChanged) || Ex(kExWhenDeviceChanged),
        "  neither on_device_changed nor when_device_changed flags set!", device);

  std::list<GroupItem> event;
  Text(event, ScheduleGetEventLogMessageEventChannel, "  Unable to get event channel", "  Event channel: %s");
  Value(event, ScheduleGetEventLogMessageEventID, "  Unable to get event ID",
        [](std::uint32_t v) { return Numbered("  Event ID: %lu", v); });
  Text(event, ScheduleGetEventLogMessageEventSource, "  Unable to get event source", "  Event source: %s");
  Value(event, ScheduleGetEventLogMessageEventType, "  Unable to get event type",
        [](std::uint32_t v) { return Numbered("  Event type: %lu", v); });
  Group("Event log message event parameters", Ex(kExEventLogMessage), "  event_log_message flag not set!", event);

  BinaryData();
  WiFiList(ScheduleGetBannedWiFis, "Unable to get banned Wi-Fi networks", "SSIDs of banned WiFi networks: \"%s\"",
           kEx2UnlessOnBannedWifi, "  UNLESS_ON_BANNED_WIFI flag not set!");
  WiFiList(ScheduleGetAllowedWiFis, "Unable to get allowed Wi-Fi networks",
           "SSIDs of allowed WiFi networks: \"%s\"", kEx2WhenOnAllowedWifi, "  WIFI_CONNECTION flag not set!");
  IpRanges();
}

}  // namespace

void DayOfWeekLine(Printer& printer, const char* label, std::uint8_t mask, const char* inversion) {
  // The label, the colon and the days are printed separately to make one line; each branch below
  // has to end it.
  printer.Print("%s", label != nullptr ? label : "Extra");
  printer.Print(":");
  // Drops the inversion bit, which would otherwise keep a full or an empty day set from being
  // recognised. It is read from the original mask at the end.
  const std::uint8_t days = mask & kAllDaysOfWeek;
  if (days == kAllDaysOfWeek) {
    printer.PutLine(" all days disabled!");
  } else if (days != 0) {
    printer.Print(" on");
    // Monday comes first and sunday, bit 0, last. A clear bit is an enabled day: mask 0x3E sets
    // the bits 1 to 5, so the line reads "on saturday sunday".
    for (const unsigned bit : {1u, 2u, 3u, 4u, 5u, 6u, 0u}) {
      if (!((days >> bit) & 1)) printer.Print("%s", kWeekDays[bit]);
    }
    printer.NewLine();
  } else {
    printer.PutLine(" all days enabled!");
  }
  if (inversion != nullptr) printer.PrintLine("%s: %s", inversion, (mask & kDayMaskInverted) ? "yes" : "no");
}

void DumpTaskRecord(Printer& printer, const task_parameters& record, bool losses, const CalendarTime& now) {
  // An empty record gets this one line, and the warning about losses is skipped with the rest.
  if (IsEmptyTask(record)) {
    printer.PutLine("Task is empty");
    return;
  }
  printer.PrintLine("Flags: 0x%X (%s)", record.flags, FlagsToText(record.flags, TaskFlagName).c_str());
  if (record.flags_ex != 0) {
    printer.PrintLine("FlagsEx: 0x%X (%s)", record.flags_ex, FlagsToText(record.flags_ex, TaskFlagExName).c_str());
  }
  if (record.flags_ex2 != 0) {
    printer.PrintLine("FlagsEx2: 0x%X (%s)", record.flags_ex2,
                      FlagsToText(record.flags_ex2, TaskFlagEx2Name).c_str());
  }
  if (record.flags_later != 0) {
    printer.Print("%s%s 0x%X (%s)", "FlagsLater", ":", record.flags_later,
                  FlagsToText(record.flags_later, ConditionName).c_str());
    printer.NewLine();
  }
  const bool time_flag = (record.flags & kFlagTime) != 0;
  // The flag lets a start at midnight be printed, which by its value looks like no time at all.
  if (time_flag || !IsZero(record.start_time)) printer.PrintLine("Time: %s", TimeToText(record.start_time).c_str());
  if (record.time_interval != 0) printer.PrintLine("TimeInterval: %u", record.time_interval);
  // Same reasoning for the end: midnight is shown if a repeat interval is active under the time
  // flag, and any other end time is shown regardless.
  if ((time_flag && record.time_interval != 0) || !IsZero(record.end_time)) {
    printer.PrintLine("EndTime: %s", TimeToText(record.end_time).c_str());
  }
  printer.PrintLine("Type: %s", ScheduleTypeName(record.schedule_type));
  ScheduleExtras(printer, record);
  if (IsDateSet(record.begin_date)) printer.PrintLine("Begin: %s", DateToText(record.begin_date).c_str());
  if (IsDateSet(record.end_date)) printer.PrintLine("End: %s", DateToText(record.end_date).c_str());
  if (record.exec_app[0] != 0) printer.PrintLine("ExecApp: %s", NarrowUnits(record.exec_app, 256).c_str());
  // Printed even when empty, unlike the application and directory around it, so each non-empty
  // task shows its command.
  printer.PrintLine("ExecCmd: %s", NarrowUnits(record.exec_cmd, 256).c_str());
  if (record.exec_flags != 0) ExecFlagsLine(printer, record.exec_flags);
  if (record.exec_dir[0] != 0) printer.PrintLine("ExecDir: %s", NarrowUnits(record.exec_dir, 256).c_str());
  if (record.product != 0) printer.PrintLine("Product: %u (%s)", record.product, ProductName(record.product));
  if (IsSet(record.last_changed)) printer.PrintLine("Last changed: %s", DateTimeText(record.last_changed).c_str());
  if (IsSet(record.last_tried)) {
    printer.Print("Last tried: %s", DateTimeText(record.last_tried).c_str());
    if (record.last_tried_reason != 0) printer.Print(" as %s", RunReasonName(record.last_tried_reason));
    printer.NewLine();
  }
  RunResultLine(printer, "Last", record.last_result);
  if (record.last_error != 0) SchedulerUtilities::SystemErrorLine(printer, "LastError", record.last_error);
  RunResultLine(printer, "PrevSucc.", record.prev_success_result);
  if (record.ro_flags != 0) {
    printer.PrintLine("R/O Flags: 0x%X (%s)", record.ro_flags, FlagsToText(record.ro_flags, ServiceKeptFlagName).c_str());
  }
  if (record.state != 0) {
    printer.PrintLine("State: %s", record.state == kWaiting ? "waiting" : record.state == kRunning ? "running" : "?");
  }
  if (IsSet(record.next_try)) {
    printer.PrintLine("Task next try: %s%s", DateTimeText(record.next_try).c_str(), UtcSuffix(record));
  }
  // Worked out here from the record and now, apart from the stored next try printed above; the two
  // may differ. Nothing is printed when no next start can be computed.
  CalendarTime next{};
  if (ComputeNextStart(record, now, next)) {
    printer.PrintLine("Computed next try: %s%s", CalendarText(next).c_str(), UtcSuffix(record));
  }
  if (record.last_try_fail_flags != 0) {
    printer.Print("%s%s 0x%X (%s)", "LastTryFailFlags", ":", record.last_try_fail_flags,
                  FlagsToText(record.last_try_fail_flags, ConditionName).c_str());
    printer.NewLine();
  }
  if (record.run_counter != 0) printer.PrintLine("Run counter: %u", record.run_counter);
  // For a running task the process id is shown even if it is 0; otherwise only a left-over id is.
  if (record.state == kRunning || record.process_id != 0) printer.PrintLine("ProcessId: %u", record.process_id);
  if (IsSet(record.next_retry)) {
    printer.PrintLine("Next retry: %s%s", DateTimeText(record.next_retry).c_str(), UtcSuffix(record));
  }
  // A pending retry makes a count of 0 worth showing: that retry is then the last one.
  if (IsSet(record.next_retry) || record.failed_retries_left != 0) {
    printer.PrintLine("Task failed retries left: %u", record.failed_retries_left);
  }
  if (record.remaining_auto_enable_delay != 0) {
    printer.PrintLine("Remaining AutoEnableDelay: %lu", static_cast<unsigned long>(record.remaining_auto_enable_delay));
  }
  const bool account = (record.flags & kFlagAccount) != 0;
  if (account || record.user[0] != 0) printer.PrintLine("User: %s", NarrowUnits(record.user, 256).c_str());
  // Tells only whether a password is present. The text itself must never reach the printer, as the
  // report is plain text.
  if (account || record.password[0] != 0) printer.PrintLine("Password: %s", record.password[0] != 0 ? "yes" : "no");
  if (record.mutexes != 0) printer.PrintLine("Mutexes: 0x%X", record.mutexes);
  if (record.guid[0] != 0) printer.PrintLine("Guid: %s", NarrowUnits(record.guid, 256).c_str());
  if (record.product_specific_flags != 0) printer.PrintLine("ProductSpecificFlags: 0x%X", record.product_specific_flags);
  if (record.flags & kFlagUseShowWindow) ShowWindowLine(printer, record.show_window);
  if (record.delay != 0) printer.PrintLine("Delay: %u", unsigned{record.delay});
  if (record.auto_delete_delay != 0) printer.PrintLine("AutoDeleteDelay: %u", record.auto_delete_delay);
  // The three values explain one another, so one that is not zero brings out all of them.
  if (record.repeat_interval != 0 || record.repeat_times != 0 || record.repeat_counter != 0) {
    printer.PrintLine("RepeatInterval: %lu", static_cast<unsigned long>(record.repeat_interval));
    printer.PrintLine("RepeatTimes:    %lu", static_cast<unsigned long>(record.repeat_times));
    printer.PrintLine("RepeatCounter:  %lu", static_cast<unsigned long>(record.repeat_counter));
  }
  RecurringLines(printer, record);
  SleepLines(printer, record);
  if ((record.flags_ex2 & kEx2WhenAc) || record.battery_level != 0) {
    printer.PrintLine("BatteryLevel: %u", unsigned{record.battery_level});
    if (!(record.flags_ex2 & kEx2WhenAc)) printer.PutLine("  WHEN_AC flag not set!");
  }
  if (record.exec_delay != 0) printer.PrintLine("ExecDelay: %lu", static_cast<unsigned long>(record.exec_delay));
  if (losses) printer.PutLine("Warning: There are losses");
}

void DumpTaskExtras(Printer& printer, ScheduleSession** slot, std::uint64_t id, const task_parameters& record) {
  // The temporary lives until the end of this statement, which covers the whole of Write, so the
  // references it keeps stay valid.
  Extras(printer, slot, id, record).Write();
}

}  // namespace SchedulerVer3
