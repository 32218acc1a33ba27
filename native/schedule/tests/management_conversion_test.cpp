// Management tasks built from the public records as a product builds them, converted into native tasks
// against the test peer: the commands in the order the peer's journal shows them, the records and per-task
// values that reach it (read back through the getters), the errors with their causes, and the field
// operations.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "schedule/calendar_time.h"
#include "schedule/lib/guid.h"
#include "schedule/management/sch_mapi_conversions.h"
#include "schedule_test_support.h"

namespace {

using namespace schedule_testing;
using namespace SchedulerVer3;
using namespace SchedulerVer3::ScheduleManagement;

// Given to the manager and expected back in the product field of the converted records.
constexpr std::uint32_t kProduct = 3;
// Its text form is 01234567-89AB-CDEF-0123-456789ABCDEF, which the tests compare with the guid
// field of the native records.
constexpr GUID kTaskId = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
constexpr GUID kOtherId = {0xA1B2C3D4, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0x00}};
// Command code 0 serves both for creating a task and for storing it again under its id, so a
// second 0 in the journal can be an update.
constexpr std::uint32_t kCreate = 0;

// Walks from the outermost error to its innermost cause, so the first code belongs to the
// conversion step the caller sees. A success gives an empty list.
std::vector<std::uint32_t> CodesOf(const Common::Error& error) {
  std::vector<std::uint32_t> codes;
  for (Common::Error at = error; at; at = Common::Error::GetInner(at))
    codes.push_back(Common::Error::GetCode(at));
  return codes;
}

// The result holds memory of its own. Whoever receives it must free it with FreeWideString or put
// it into a record whose release routine does.
ScheduleWideString Text(const std::wstring& text) {
  ScheduleWideString out{};
  EXPECT_TRUE(AssignWideString(out, text.c_str(), static_cast<std::uint32_t>(text.size())));
  return out;
}

// Copies by length and leaves the text with its holder, so callers still have to free it.
std::wstring Wide(const ScheduleWideString& text) {
  return std::wstring(TextOf(text), text.length);
}

// The text of a short text setter's message (from offset 20 to its zero).
std::string SentText(const std::vector<unsigned char>& message) {
  // Reads up to the first zero, so a longer message must contain one after offset 20. A message
  // without any text and one with an empty text both give "", which is why the logon test also
  // checks the size of 21 bytes.
  return message.size() > 20 ? std::string(reinterpret_cast<const char*>(message.data() + 20))
                             : std::string();
}

// Stops at 256 units even without a zero, so a completely filled field is not read past its end.
std::wstring RecordText(const char16_t (&field)[256]) {
  std::wstring text;
  for (std::size_t i = 0; i < 256 && field[i] != 0; ++i) text.push_back(static_cast<wchar_t>(field[i]));
  return text;
}

// A test fills task_ through the Add helpers, Convert turns it into tasks_ through manager_, and
// the Sent helpers show what reached the peer since mark_. The getters and Stored talk to the peer
// as well, so they lengthen that journal; take the codes to be compared before calling them.
class ManagementConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Peer().Running());
    ASSERT_EQ(Peer().Control("clear"), "ok");
    ASSERT_EQ(ScheduleConnectLocal(manager_.Slot(), nullptr, 1), 1);
    InitTask(task_);
    task_.id = kTaskId;
    // Taken after the connect, so the connection's own messages stay out of Sent.
    mark_ = Peer().Count();
  }
  void TearDown() override { DestroyTask(task_); }

  // A fresh task and peer between the rows of a table.
  void Reset() {
    // DestroyTask leaves the task ready for reuse, but the id has to be set again. The mark is
    // renewed last, after the peer is cleared, so that the next row sees just its own messages.
    DestroyTask(task_);
    task_.id = kTaskId;
    ASSERT_EQ(Peer().Control("clear"), "ok");
    mark_ = Peer().Count();
  }

  // Creates the record, puts it in the list and returns a pointer so that the test can fill it in
  // place. A record that holds texts, volumes or a calendar needs the matching release routine;
  // without one, memory hung on it is not given back when the task is destroyed.
  template <typename Record, typename Type>
  Record* Add(ItemList& list, Type type, ReleaseRoutine release = nullptr) {
    auto* record = NewRecord<Record>(type, release);
    EXPECT_TRUE(AppendSharedItem(list, record));
    return record;
  }
  template <typename Record>
  Record* AddAlarm(AlarmType type, ReleaseRoutine release = nullptr) {
    return Add<Record>(task_.schedule.alarms, type, release);
  }
  template <typename Record>
  Record* AddCondition(ConditionType type, ReleaseRoutine release = nullptr) {
    return Add<Record>(task_.schedule.conditions, type, release);
  }

  // Empties the list first, so that after a failure it shows exactly the tasks this conversion
  // created and handed back.
  Common::Error Convert() {
    tasks_.clear();
    return Task2TaskParams(task_, tasks_, manager_);
  }

  // The journal since the mark: the messages and their command codes.
  std::vector<std::vector<unsigned char>> Sent() {
    std::vector<std::vector<unsigned char>> messages;
    // The end is read once before the loop. Messages are fetched anew on each call, so a later
    // call also returns what the test's own reads have sent since.
    for (std::uint32_t n = mark_, end = Peer().Count(); n < end; ++n) messages.push_back(Peer().Message(n));
    return messages;
  }
  std::vector<std::uint32_t> SentCodes() {
    std::vector<std::uint32_t> codes;
    for (const auto& message : Sent()) codes.push_back(WordAt(message, 4));
    return codes;
  }
  // Picks the messages of one command in the order they were sent. Moving them out is fine because
  // Sent returns a fresh list that lives until the loop ends.
  std::vector<std::vector<unsigned char>> SentWith(std::uint32_t code) {
    std::vector<std::vector<unsigned char>> found;
    for (auto& message : Sent()) {
      if (WordAt(message, 4) == code) found.push_back(std::move(message));
    }
    return found;
  }
  // The record the peer holds for the id.
  task_parameters Stored(std::uint64_t id) {
    // Reads the record back from the peer, not from tasks_, which shows whether a change made
    // after the create was really stored.
    task_parameters record{};
    EXPECT_EQ(ScheduleReadTask(manager_.Slot(), id, &record, nullptr, nullptr, nullptr, 0), 1);
    return record;
  }
  std::wstring GetText(Common::Error (SchedulerManager::*getter)(std::uint64_t, ScheduleWideString&),
                       std::uint64_t id) {
    // Takes the getter as a member pointer so that one helper checks, copies and frees for all the
    // text values.
    ScheduleWideString text{};
    EXPECT_FALSE((manager_.*getter)(id, text));
    std::wstring out = Wide(text);
    FreeWideString(text);
    return out;
  }
  std::uint32_t GetValue(Common::Error (SchedulerManager::*getter)(std::uint64_t, std::uint32_t&),
                         std::uint64_t id) {
    // A marker that no test stores: a getter that reports success without writing its output shows
    // up as 0xDEAD, not as a plausible 0.
    std::uint32_t value = 0xDEAD;
    EXPECT_FALSE((manager_.*getter)(id, value));
    return value;
  }
  std::string GetBlock(Common::Error (SchedulerManager::*getter)(std::uint64_t, ScheduleBuffer*),
                       std::uint64_t id) {
    // For values that come back as bytes with a length. They are copied by that length and the
    // block is freed here.
    ScheduleBuffer block{};
    EXPECT_FALSE((manager_.*getter)(id, &block));
    std::string out(reinterpret_cast<const char*>(block.data), block.length);
    ScheduleFreeMemory(block.data);
    return out;
  }

  // The second argument tells whether the manager is exempt from mutexes; false means that
  // converted tasks get them.
  SchedulerManager manager_{kProduct, false};
  Task task_;
  NativeTaskList tasks_;
  // Journal position from which Sent starts reading.
  std::uint32_t mark_ = 0;
};

// With no alarm there is nothing to create, but the length checks run all the same. 254 characters
// pass for both texts, 255 are refused with 0x90008 for the command line and 0x90009 for the
// program, and in neither case is anything sent.
TEST_F(ManagementConversion, TaskWithoutAlarmsGivesNoTasksAndStillChecksCommandAndProgram) {
  task_.command_line = Text(std::wstring(254, L'c'));
  task_.program = Text(std::wstring(254, L'p'));
  EXPECT_FALSE(Convert());
  EXPECT_TRUE(tasks_.empty());
  EXPECT_TRUE(SentCodes().empty());

  ASSERT_TRUE(AssignWideString(task_.command_line, std::wstring(255, L'c').c_str(), 255));
  EXPECT_EQ(CodesOf(Convert()), std::vector<std::uint32_t>{0x90008});
  // Shortened again so that the program's length is the one thing left to refuse.
  ASSERT_TRUE(AssignWideString(task_.command_line, L"c", 1));
  ASSERT_TRUE(AssignWideString(task_.program, std::wstring(255, L'p').c_str(), 255));
  EXPECT_EQ(CodesOf(Convert()), std::vector<std::uint32_t>{0x90009});
  EXPECT_TRUE(SentCodes().empty());
}

// Each alarm becomes a native task of its own, and each condition and schedule setting is applied
// to all of them. The conversion works step by step over the whole list, not task by task, and
// this order is what the journal check holds fast.
TEST_F(ManagementConversion, ThreeAlarmsTwoConditionsGoCreatesFirstThenConditionsOutermost) {
  // Dates are written as day, month, year: this is 1 June 2027.
  AddAlarm<OnceAlarm>(AlarmType::Once)->date = {1, 6, 2027};
  AddAlarm<StartupAlarm>(AlarmType::Startup)->delay = 5;
  AddAlarm<Alarm>(AlarmType::Shutdown);
  auto* host = AddCondition<WhenHostAvailableCondition>(ConditionType::WhenHostAvailable, ReleaseOneText);
  host->host = Text(L"backup.example");
  host->port = 443;
  auto* ranges = AddCondition<IpRangesCondition>(ConditionType::IpRanges, ReleaseTextArray);
  // The array comes from the library's allocator because the record's release routine gives it
  // back, together with its texts. Capacity and count must both be set, as the array is filled by
  // hand here.
  ranges->ranges.data = static_cast<ScheduleWideString*>(ScheduleAllocMemory(2 * sizeof(ScheduleWideString)));
  ranges->ranges.capacity = ranges->ranges.count = 2;
  ranges->ranges.data[0] = Text(L"10.0.0.0-10.0.0.255");
  ranges->ranges.data[1] = Text(L"192.168.1.1");
  task_.schedule.retries_max = 3;
  task_.schedule.retry_interval = 60;
  task_.command_line = Text(L"/run");
  task_.program = Text(L"C:\\backup.exe");

  ASSERT_FALSE(Convert());
  // Host: store and value per task, then the ranges alike, then the retry settings of each task.
  EXPECT_EQ(SentCodes(), (std::vector<std::uint32_t>{
                             kCreate, kCreate, kCreate, kCreate, 47, kCreate, 47, kCreate, 47, kCreate, 109,
                             kCreate, 109,     kCreate, 109,     51, 49,      51, 49,      51, 49}));
  ASSERT_EQ(tasks_.size(), 3u);
  // Three alarms, three ids: the tasks share the management GUID and differ in the native id.
  EXPECT_NE(tasks_[0]->id, tasks_[1]->id);
  for (const auto& entry : tasks_) {
    const task_parameters& record = *entry->record;
    EXPECT_EQ(RecordText(record.guid), L"01234567-89AB-CDEF-0123-456789ABCDEF");
    // The two low bits mark the record as one of the management's tasks; the condition test checks
    // that they survive a second store.
    EXPECT_EQ(record.management_marks & 3, 3);
    EXPECT_EQ(record.mutexes, 2u);
    EXPECT_EQ(RecordText(record.exec_cmd), L"/run");
    EXPECT_EQ(RecordText(record.exec_app), L"C:\\backup.exe");
    EXPECT_EQ(GetValue(&SchedulerManager::GetTaskFailedRetriesMax, entry->id), 3u);
    EXPECT_EQ(GetValue(&SchedulerManager::GetTaskFailedSecondsInterval, entry->id), 60u);
    // The two ranges are sent as one text, joined with a semicolon.
    EXPECT_EQ(GetBlock(&SchedulerManager::GetIPRanges, entry->id), "10.0.0.0-10.0.0.255;192.168.1.1");
    ScheduleWideString name{};
    std::uint32_t port = 0;
    EXPECT_FALSE(manager_.GetHostToBeAvailable(entry->id, name, port));
    EXPECT_EQ(Wide(name), L"backup.example");
    EXPECT_EQ(port, 443u);
    FreeWideString(name);
    // The last store carried both conditions' flags.
    const task_parameters stored = Stored(entry->id);
    EXPECT_EQ(stored.flags_ex2 & kEx2WhenIpRanges, kEx2WhenIpRanges);
    EXPECT_EQ(stored.flags_ex & kExWhenHostAvailable, kExWhenHostAvailable);
  }
  // Index 1 is the startup alarm, since the tasks keep the order of the alarms.
  EXPECT_EQ(tasks_[1]->record->delay, 5);
}

// Scope 2 sends an empty SID even though one is filled in; scope 1 sends the given SID and so
// cannot do without it.
TEST_F(ManagementConversion, LogonSendsTheSidOfItsScope) {
  auto* any = AddAlarm<LogonAlarm>(AlarmType::Logon, ReleaseOneText);
  any->user_sid = Text(L"S-1-5-21-7");
  any->user_scope = 2;
  ASSERT_FALSE(Convert());
  const auto sid = SentWith(31);
  ASSERT_EQ(sid.size(), 1u);
  EXPECT_EQ(sid[0].size(), 21u);  // the empty text and its zero
  EXPECT_EQ(SentText(sid[0]), "");

  Reset();
  AddAlarm<LogonAlarm>(AlarmType::Logon, ReleaseOneText)->user_scope = 1;
  // The SID is checked after the task has been created, so the create stands alone in the journal
  // and the refusal, 0x9004B, is wrapped in the alarm's 0x9001D.
  EXPECT_EQ(CodesOf(Convert()), (std::vector<std::uint32_t>{0x9001D, 0x9004B}));
  EXPECT_EQ(SentCodes(), std::vector<std::uint32_t>{kCreate});
  ASSERT_EQ(tasks_.size(), 1u);  // handed back for deletion
  EXPECT_NE(tasks_[0]->id, 0u);
}

TEST_F(ManagementConversion, EachAlarmKindSetsItsRecordFieldsAndValues) {
  // One row per alarm kind. build adds the alarm, values lists the commands expected for it, and
  // check looks at the fields and stored values that are particular to that kind.
  struct Row {
    const char* name;
    std::function<void()> build;
    std::vector<std::uint32_t> values;  // the per-task commands between the create and the retry settings
    std::function<void(const task_parameters&, std::uint64_t)> check;
    // Hidden is the rule; the logon row sets 0 because its task must not carry the flag.
    std::uint32_t hidden = kFlagHidden;
  };
  const std::wstring cyrillic = L"\u0420\u0435\u0437\u0435\u0440\u0432";  // a Cyrillic event source
  const std::wstring device = L"USB\\\u0414\u0438\u0441\u043A";
  const std::vector<Row> rows = {
      {"time",
       [&] {
         auto* alarm = AddAlarm<TimeAlarm>(AlarmType::Time, ReleaseCalendarHandle);
         // Three independent switches: waking the system and UTC land in flags_ex, the late start
         // after startup in flags_later.
         alarm->wake_system = alarm->utc = alarm->startup_later = 1;
         // Times are written as second, minute, hour, so this is 08:15:00.
         alarm->start_time = {0, 15, 8};
         alarm->begin_date = {1, 2, 2026};
         alarm->end_date = {3, 4, 2028};
         alarm->time_interval = 3600;
         alarm->end_time = {0, 0, 20};
         // Fills both skip_count and already_skipped with 2 and turns on kExSkipRun. A count of 0
         // leaves all three alone, as the start delay test shows.
         alarm->skip_count = 2;
       },
       {},
       [](const task_parameters& record, std::uint64_t) {
         EXPECT_EQ(record.flags & kFlagTime, kFlagTime);
         EXPECT_EQ(record.flags_ex & (kExSystemWakeUp | kFlagExUtcTime | kExSkipRun),
                   kExSystemWakeUp | kFlagExUtcTime | kExSkipRun);
         EXPECT_EQ(record.flags_later & kLaterStartup, kLaterStartup);  // no max delay keeps it
         EXPECT_EQ(record.skip_count, 2u);
         EXPECT_EQ(record.already_skipped, 2u);
         EXPECT_EQ(record.start_time.hour, 8);
         EXPECT_EQ(record.start_time.minute, 15);
         EXPECT_EQ(record.begin_date.year, 2026);
         EXPECT_EQ(record.end_date.month, 4);
         EXPECT_EQ(record.time_interval, 3600u);
         EXPECT_EQ(record.end_time.hour, 20);
         EXPECT_EQ(record.schedule_type, 0);
       }},
      {"logon",
       [&] {
         auto* alarm = AddAlarm<LogonAlarm>(AlarmType::Logon, ReleaseOneText);
         alarm->user_sid = Text(L"S-1-5-21-7");
         alarm->user_scope = 1;
       },
       {31},
       [&](const task_parameters& record, std::uint64_t id) {
         EXPECT_EQ(record.flags_ex & kExLogon, kExLogon);
         EXPECT_EQ(GetText(&SchedulerManager::GetLogonLogoffSid, id), L"S-1-5-21-7");
       },
       0},
      {"logoff",
       [&] {
         auto* alarm = AddAlarm<LogoffAlarm>(AlarmType::Logoff, ReleaseOneText);
         alarm->user_sid = Text(L"S-1-5-18");
         alarm->user_scope = 1;
       },
       {31},
       [&](const task_parameters& record, std::uint64_t id) {
         EXPECT_EQ(record.flags_ex & kExLogoff, kExLogoff);
         EXPECT_EQ(GetText(&SchedulerManager::GetLogonLogoffSid, id), L"S-1-5-18");
       }},
      {"startup",
       [&] { AddAlarm<StartupAlarm>(AlarmType::Startup)->delay = 90; },
       {},
       [](const task_parameters& record, std::uint64_t) {
         EXPECT_EQ(record.flags & kFlagStartup, kFlagStartup);
         EXPECT_EQ(record.delay, 90);
       }},
      {"shutdown",
       [&] { AddAlarm<Alarm>(AlarmType::Shutdown); },
       {},
       [](const task_parameters& record, std::uint64_t) {
         EXPECT_EQ(record.flags & (kFlagShutdown | kFlagReboot), kFlagShutdown);
       }},
      {"reboot",
       [&] { AddAlarm<Alarm>(AlarmType::Reboot); },
       {},
       [](const task_parameters& record, std::uint64_t) {
         EXPECT_EQ(record.flags & (kFlagShutdown | kFlagReboot), kFlagReboot);
       }},
      {"shutdown or reboot",
       [&] { AddAlarm<Alarm>(AlarmType::ShutdownOrReboot); },
       {},
       [](const task_parameters& record, std::uint64_t) {
         EXPECT_EQ(record.flags & (kFlagShutdown | kFlagReboot), kFlagShutdown | kFlagReboot);
       }},
      {"drive space",
       [&] {
         auto* alarm = AddAlarm<DriveSpaceAlarm>(AlarmType::DriveSpace, ReleaseVolumeList);
         // The volume list inside the record has to be initialised before the first append.
         InitItemList(alarm->volumes);
         // Chosen larger than 32 bits: the message must carry 2 in the word at 16 and 1 in the
         // word at 20. The second volume has an empty name, which is sent and not refused.
         ASSERT_TRUE(AppendVolume(alarm->volumes, L"C:", 0x100000002));
         ASSERT_TRUE(AppendVolume(alarm->volumes, L"", 7));
       },
       {22, 22},
       [&](const task_parameters&, std::uint64_t id) {
         const auto volumes = SentWith(22);
         ASSERT_EQ(volumes.size(), 2u);
         // Two UTF-16 units in one little-endian word: 0x0043 is "C" and 0x003A is ":".
         EXPECT_EQ(WordAt(volumes[0], 560), 0x003A0043u);
         EXPECT_EQ(WordAt(volumes[0], 16), 2u);
         EXPECT_EQ(WordAt(volumes[0], 20), 1u);
         // The word at 12 is the lower half of the task id; the cast drops the owner in the upper
         // half.
         EXPECT_EQ(WordAt(volumes[0], 12), static_cast<std::uint32_t>(id));
         EXPECT_EQ(WordAt(volumes[1], 560), 0u);
         EXPECT_EQ(WordAt(volumes[1], 16), 7u);
       }},
      {"task finished",
       [&] {
         auto* alarm = AddAlarm<TaskFinishedAlarm>(AlarmType::TaskFinished);
         alarm->task_guid = kOtherId;
         alarm->seconds_interval = 300;
         alarm->criteria = 2;
       },
       {33, 35, 37, 39},
       [&](const task_parameters& record, std::uint64_t id) {
         EXPECT_EQ(record.flags_ex & kExTaskFinish, kExTaskFinish);
         EXPECT_EQ(GetValue(&SchedulerManager::GetTaskFinishedCriteria, id), 2u);
         EXPECT_EQ(GetValue(&SchedulerManager::GetTaskFinishedSecondsInterval, id), 300u);
         EXPECT_EQ(GetValue(&SchedulerManager::GetTaskFinishedPolicyFlag, id), 0u);
         GUID guid{};
         EXPECT_FALSE(manager_.GetTaskFinishedTaskGuid(id, guid));
         EXPECT_TRUE(IsEqualGUID(guid, kOtherId));
         // Command 121 carries a next run time and belongs to the policy alarm; a task alarm must
         // not send it.
         EXPECT_TRUE(SentWith(121).empty());
       }},
      {"policy finished",
       [&] {
         auto* alarm = AddAlarm<PolicyFinishedAlarm>(AlarmType::PolicyFinished);
         alarm->policy_guid = kOtherId;
         alarm->seconds_interval = 600;
         // The policy alarm passes the task's next run time on to the service, which adds command
         // 121 at the end of its values.
         task_.statistics.next_run_time = 1800000000;
       },
       {35, 37, 39, 121},
       [&](const task_parameters& record, std::uint64_t id) {
         EXPECT_EQ(record.flags_ex & kExTaskFinish, kExTaskFinish);
         EXPECT_EQ(GetValue(&SchedulerManager::GetTaskFinishedSecondsInterval, id), 600u);
         EXPECT_EQ(GetValue(&SchedulerManager::GetTaskFinishedPolicyFlag, id), 1u);
         GUID guid{};
         EXPECT_FALSE(manager_.GetTaskFinishedTaskGuid(id, guid));
         EXPECT_TRUE(IsEqualGUID(guid, kOtherId));
         const auto next = SentWith(121);
         ASSERT_EQ(next.size(), 1u);
         // The time is sent in local form, so the expected bytes are computed through the same
         // conversion and hold in any time zone. The fields count as in struct tm, hence month + 1
         // and year + 1900: January is sent as 1, and 2027, or 0x7EB, as the bytes EB 07.
         const CalendarTime local = CalendarTimeAt(1800000000, false);
         EXPECT_EQ(next[0][20], local.second);
         EXPECT_EQ(next[0][21], local.minute);
         EXPECT_EQ(next[0][22], local.hour);
         EXPECT_EQ(next[0][23], local.day);
         EXPECT_EQ(next[0][24], local.month + 1);
         EXPECT_EQ(next[0][25] | next[0][26] << 8, local.year + 1900);
         // The last byte is 2 while daylight saving applies and 1 otherwise.
         EXPECT_EQ(next[0][27], local.daylight > 0 ? 2 : 1);
       }},
      {"once",
       [&] {
         auto* alarm = AddAlarm<OnceAlarm>(AlarmType::Once);
         alarm->date = {1, 6, 2027};
         alarm->time = {0, 30, 10};
         alarm->wake_system = 1;
       },
       {},
       [](const task_parameters& record, std::uint64_t) {
         // A one-time alarm is a timed task whose begin and end date are the same day, so both
         // flags are needed.
         EXPECT_EQ(record.flags & (kFlagOnce | kFlagTime), kFlagOnce | kFlagTime);
         EXPECT_EQ(record.flags_ex & kExSystemWakeUp, kExSystemWakeUp);
         EXPECT_EQ(record.start_time.minute, 30);
         EXPECT_EQ(record.begin_date.year, 2027);
         EXPECT_EQ(record.end_date.day, 1);
       }},
      {"event log message",
       [&] {
         auto* alarm = AddAlarm<EventLogMessageAlarm>(AlarmType::EventLogMessage, ReleaseTwoTexts);
         alarm->channel = Text(L"Application");
         alarm->source = Text(cyrillic);
         alarm->event_id = 4625;
         alarm->event_type = 2;
       },
       {59, 61, 65, 63},
       [&](const task_parameters& record, std::uint64_t id) {
         EXPECT_EQ(record.flags_ex & kExEventLogMessage, kExEventLogMessage);
         EXPECT_EQ(GetValue(&SchedulerManager::GetEventLogMessageEventID, id), 4625u);
         EXPECT_EQ(GetValue(&SchedulerManager::GetEventLogMessageEventType, id), 2u);
         EXPECT_EQ(GetText(&SchedulerManager::GetEventLogMessageEventChannel, id), L"Application");
         EXPECT_EQ(GetText(&SchedulerManager::GetEventLogMessageEventSource, id), cyrillic);
         // The source leaves as UTF-8, two bytes for each of the six Cyrillic letters, and the
         // getter above turns it back into wide text.
         EXPECT_EQ(SentText(SentWith(63).at(0)),
                   "\xD0\xA0\xD0\xB5\xD0\xB7\xD0\xB5\xD1\x80\xD0\xB2");  // UTF-8
       }},
      {"device changed",
       [&] {
         auto* alarm = AddAlarm<DeviceChangedAlarm>(AlarmType::DeviceChanged, ReleaseOneText);
         alarm->device_id = Text(device);
         alarm->hash = 0x1234;
         alarm->action_type = 1;
       },
       {55, 114, 57},
       [&](const task_parameters& record, std::uint64_t id) {
         EXPECT_EQ(record.flags_ex & kExOnDeviceChanged, kExOnDeviceChanged);
         EXPECT_EQ(GetValue(&SchedulerManager::GetDeviceChangedHash, id), 0x1234u);
         EXPECT_EQ(GetValue(&SchedulerManager::GetDeviceChangedActionType, id), 1u);
         EXPECT_EQ(GetText(&SchedulerManager::GetDeviceChangedID, id), device);
       }},
      {"device changed without hash and id",
       [&] { AddAlarm<DeviceChangedAlarm>(AlarmType::DeviceChanged); },
       {57},
       [](const task_parameters&, std::uint64_t) {}},
      {"on ac",
       [&] { AddAlarm<Alarm>(AlarmType::OnAc); },
       {},
       [](const task_parameters& record, std::uint64_t) {
         EXPECT_EQ(record.flags_ex2 & kEx2OnAc, kEx2OnAc);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    row.build();
    ASSERT_FALSE(Convert());
    // The full journal of a single alarm is the create, the kind's own values and then the two
    // retry settings; for "startup" that is 0, 51, 49.
    std::vector<std::uint32_t> sequence{kCreate};
    sequence.insert(sequence.end(), row.values.begin(), row.values.end());
    sequence.insert(sequence.end(), {51, 49});
    EXPECT_EQ(SentCodes(), sequence);
    ASSERT_EQ(tasks_.size(), 1u);
    const task_parameters& record = *tasks_[0]->record;
    // These marks are common to all alarm kinds, apart from the hidden flag, which the row
    // decides.
    EXPECT_EQ(record.flags & (kFlagHidden | kFlagToken), row.hidden | kFlagToken);
    EXPECT_EQ(record.product, kProduct);
    EXPECT_EQ(record.product_specific_flags, 1u);
    EXPECT_EQ(record.flags_ex & kExShellAuto, kExShellAuto);
    EXPECT_EQ(record.flags_later & kLaterMutexes, kLaterMutexes);
    // Runs last because its getters send messages too and would spoil the journal comparison
    // above.
    row.check(record, tasks_[0]->id);
  }
}

// 23:59:30 plus 60 seconds passes midnight and becomes 00:00:30, with no delay left in the record.
// When the delay is not to be folded in, the start time stays as given and the record carries the
// 60.
TEST_F(ManagementConversion, TimeStartDelayGoesIntoTheStartTimeOnlyWhenAsked) {
  for (const bool into_start : {true, false}) {
    Reset();
    auto* alarm = AddAlarm<TimeAlarm>(AlarmType::Time, ReleaseCalendarHandle);
    alarm->start_time = {30, 59, 23};
    alarm->start_delay = 60;
    alarm->delay_in_start_time = into_start ? 1 : 0;
    ASSERT_FALSE(Convert());
    const task_parameters& record = *tasks_.at(0)->record;
    const ScheduleTime expected = into_start ? ScheduleTime{30, 0, 0} : ScheduleTime{30, 59, 23};
    EXPECT_EQ(record.start_time.hour, expected.hour) << into_start;
    EXPECT_EQ(record.start_time.minute, expected.minute);
    EXPECT_EQ(record.start_time.second, expected.second);
    EXPECT_EQ(record.delay, into_start ? 0 : 60);
    // skip_count 0 leaves the skip fields alone.
    EXPECT_EQ(record.flags_ex & kExSkipRun, 0u);
    EXPECT_EQ(record.skip_count, 0u);
    EXPECT_EQ(record.already_skipped, 0u);
  }
}

TEST_F(ManagementConversion, AlarmsWithoutManagerAndUnknownKinds) {
  // The kinds that need the manager, with the lines of their refusals.
  const std::vector<std::pair<AlarmType, std::uint32_t>> needing = {
      {AlarmType::Logon, 329},        {AlarmType::Logoff, 354},         {AlarmType::DriveSpace, 396},
      {AlarmType::TaskFinished, 417}, {AlarmType::PolicyFinished, 458}, {AlarmType::EventLogMessage, 492},
      {AlarmType::DeviceChanged, 556}};
  for (const auto& [type, line] : needing) {
    // A bare header stands in for the full alarm, so the refusal has to come before any field
    // behind the header is read.
    Alarm alarm{nullptr, type, {}};
    NativeTaskEntry entry{0, std::make_shared<task_parameters>()};
    const Common::Error error = Alarm2TaskParam(&alarm, entry, nullptr);
    EXPECT_EQ(CodesOf(error), std::vector<std::uint32_t>{0x90001});
    // The line stored in the error tells which branch refused, since all of them give the same
    // code 0x90001.
    EXPECT_EQ(error.Record()->location.line, line);
  }
  OnceAlarm once{{nullptr, AlarmType::Once, {}}, {1, 1, 2030}, {0, 0, 12}, 0};
  NativeTaskEntry entry{0, std::make_shared<task_parameters>()};
  // A one-time alarm stores no separate values, so it converts without a manager; product then
  // stays 0 because there is nobody to take it from.
  EXPECT_FALSE(Alarm2TaskParam(&once.header, entry, nullptr));
  EXPECT_EQ(entry.record->product, 0u);
  EXPECT_EQ(entry.record->product_specific_flags, 1u);
  EXPECT_EQ(CodesOf(Alarm2TaskParam(nullptr, entry, nullptr)), std::vector<std::uint32_t>{0x90002});
  // An alarm needs a record to write into and refuses an entry without one, unlike
  // Calendar2TaskParam, which makes the record itself.
  NativeTaskEntry empty;
  EXPECT_EQ(CodesOf(Alarm2TaskParam(&once.header, empty, nullptr)), std::vector<std::uint32_t>{0x90003});

  AddAlarm<Alarm>(static_cast<AlarmType>(0x2000));
  const Common::Error error = Convert();
  EXPECT_EQ(CodesOf(error), (std::vector<std::uint32_t>{0x9001D, 0x9002A}));
  // The inner error is the one raised in the alarm conversion; the outer one was added by the
  // caller. The site's texts and line are part of what is expected, so they must change together
  // with the code that raises the error.
  const Common::ErrorLocation& site = Common::Error::GetInner(error).Record()->location;
  EXPECT_STREQ(site.file, "product/schedule/management/sch_mapi_conversions");
  EXPECT_STREQ(site.function, "SchedulerVer3::ScheduleManagement::Alarm2TaskParam");
  EXPECT_EQ(site.line, 601u);
}

TEST_F(ManagementConversion, CalendarsFillTheScheduleArea) {
  // type is the expected schedule_type and params the raw bytes of its area, so a shifted field or
  // a changed width shows even where the named members would still agree with each other.
  struct Row {
    const char* name;
    std::function<void*()> make;
    std::uint8_t type;
    std::vector<std::uint8_t> params;  // record bytes 16 to 27
  };
  const std::vector<Row> rows = {
      {"daily",
       [] {
         // The interval of 2 days sits in the first byte.
         auto* c = NewCalendar<DailyCalendar>(CalendarType::Daily);
         c->every_days = 2;
         return c;
       },
       0,
       {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"weekly",
       [] {
         // The week interval takes the first two bytes, and the weekday mask 0x41 follows in the
         // third.
         auto* c = NewCalendar<WeeklyCalendar>(CalendarType::Weekly);
         c->every_weeks = 1;
         c->weekdays = 0x41;
         return c;
       },
       1,
       {1, 0, 0x41, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"monthly by date",
       [] {
         auto* c = NewCalendar<MonthlyByDateCalendar>(CalendarType::MonthlyByDate);
         // Bits 0 and 31 are set to show that all 32 bits survive: little-endian, 0x80000001
         // becomes 1, 0, 0, 0x80. The month mask starts in the fifth byte.
         c->days = 0x80000001;
         c->months = 0x0F0;
         return c;
       },
       2,
       {1, 0, 0, 0x80, 0xF0, 0, 0, 0, 0, 0, 0, 0}},
      {"monthly by weekday",
       [] {
         // Weekdays and weeks take one byte each; the month mask 0x801 follows as 01 08.
         auto* c = NewCalendar<MonthlyByWeekdayCalendar>(CalendarType::MonthlyByWeekday);
         c->weekdays = 0x3E;
         c->weeks = 0x1E;
         c->months = 0x801;
         return c;
       },
       3,
       {0x3E, 0x1E, 0x01, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"every n months on day",
       [] {
         // The first of four forms that share type 4: months in bytes 0 to 3, the day part from
         // byte 4. Byte 9 tells the forms apart and is 0 here.
         auto* c = NewCalendar<EveryNMonthsOnDayCalendar>(CalendarType::EveryNMonthsOnDay);
         c->every_months = 2;
         c->day = 15;
         return c;
       },
       4,
       {2, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0}},
      {"every n months on days",
       [] {
         auto* c = NewCalendar<EveryNMonthsOnDaysCalendar>(CalendarType::EveryNMonthsOnDays);
         c->every_months = 3;
         // A mask of days in place of a single day: 0x102 is stored as 02 01 from byte 4, and byte
         // 9 becomes 2.
         c->days = 0x102;
         return c;
       },
       4,
       {3, 0, 0, 0, 0x02, 0x01, 0, 0, 0, 2, 0, 0}},
      {"every n months on weekdays",
       [] {
         auto* c = NewCalendar<EveryNMonthsOnWeekdaysCalendar>(CalendarType::EveryNMonthsOnWeekdays);
         c->every_months = 1;
         // The weekday mask goes where the days would be, the weeks go to byte 8, and byte 9
         // becomes 6.
         c->weekdays = 0x7E;
         c->weeks = 0x0F;
         return c;
       },
       4,
       {1, 0, 0, 0, 0x7E, 0, 0, 0, 0x0F, 6, 0, 0}},
      {"months on day",
       [] {
         auto* c = NewCalendar<MonthsOnDayCalendar>(CalendarType::MonthsOnDay);
         // Here the first bytes hold a mask of months, 0x555 as 55 05, and not an interval. Byte 9
         // is 1, which keeps it apart from the form with an interval and a day.
         c->months = 0x555;
         c->day = 31;
         return c;
       },
       4,
       {0x55, 0x05, 0, 0, 31, 0, 0, 0, 0, 1, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TimeAlarm alarm{{ReleaseCalendarHandle, AlarmType::Time, {}}};
    // Hands the new calendar to the alarm's shared handle. The alarm is on the stack and in no
    // list, so the test releases the handle itself at the end of the loop.
    ASSERT_TRUE(MakeSharedItem(alarm.calendar, row.make()));
    NativeTaskEntry entry{0, std::make_shared<task_parameters>()};
    EXPECT_FALSE(Alarm2TaskParam(&alarm.header, entry, nullptr));
    EXPECT_EQ(entry.record->schedule_type, row.type);
    EXPECT_EQ(std::vector<std::uint8_t>(entry.record->params.bytes, entry.record->params.bytes + 12),
              row.params);
    ReleaseCalendarHandle(&alarm);
  }
  // An entry without a record gets one; an unknown kind fails inside its alarm.
  NativeTaskEntry bare;
  DailyCalendar daily{{CalendarType::Daily, {}}, 6};
  EXPECT_FALSE(Calendar2TaskParam(daily.header, bare));
  ASSERT_NE(bare.record, nullptr);
  EXPECT_EQ(bare.record->params.daily.day_interval, 6);
  TimeAlarm alarm{{nullptr, AlarmType::Time, {}}};
  Calendar unknown{static_cast<CalendarType>(0x100), {}};
  // The calendar and its count are both on the stack and the alarm has no release routine, so
  // nothing tries to free them. The count of 1 makes the handle look held, which lets the
  // conversion get as far as the unknown kind.
  std::uint32_t count = 1;
  alarm.calendar = {&unknown, &count};
  EXPECT_EQ(CodesOf(Alarm2TaskParam(&alarm.header, bare, nullptr)),
            (std::vector<std::uint32_t>{0x90023, 0x9002D}));
}

// A condition changes tasks that already exist. Kinds whose data the service has to know at once
// store the record again; the others change just the record handed back to the caller.
TEST_F(ManagementConversion, EachConditionKindSetsItsFlagsStoresAndValues) {
  const GUID policy = kOtherId;
  const std::wstring device = L"USB\\\u0414\u0438\u0441\u043A";
  struct Row {
    const char* name;
    std::function<void()> build;
    std::uint32_t flags, flags_ex, flags_ex2, later;
    // True when the condition sends the record again, which makes two creates in the journal in
    // place of one.
    bool stores;
    std::function<void(const task_parameters&, std::uint64_t)> check;
  };
  const auto none = [](const task_parameters&, std::uint64_t) {};
  const std::vector<Row> rows = {
      {"once a day", [&] { AddCondition<OnceADayCondition>(ConditionType::OnceADay); }, kFlagOnceDayRun, 0, 0,
       kLaterOnceDay, false, none},
      {"once a day not deferred",
       [&] { AddCondition<OnceADayCondition>(ConditionType::OnceADay)->not_deferred = 1; }, kFlagOnceDayRun,
       0, 0, 0, false, none},
      {"idle", [&] { AddCondition<Condition>(ConditionType::WhenIdle); }, 0, kExWhenIdle, 0, kLaterIdle,
       false, none},
      {"time interval",
       [&] {
         auto* c = AddCondition<TimeIntervalCondition>(ConditionType::TimeInterval);
         c->start_time = {0, 0, 22};
         c->utc = 1;
         c->duration = 7200;
         c->days = 0x3E;
         // Inverting sets the top bit of the day mask: 0x3E becomes 0xBE.
         c->inverted = 1;
       },
       0, kExWhenTimeInterval | kExTimeIntervalInUtc, 0, kLaterTimeInterval, true,
       [](const task_parameters& record, std::uint64_t) {
         EXPECT_EQ(record.recurring_interval_start.hour, 22);
         EXPECT_EQ(record.recurring_interval_duration, 7200u);
         EXPECT_EQ(record.day_mask_for_time_interval, 0xBE);
       }},
      {"logged off", [&] { AddCondition<Condition>(ConditionType::WhenLoggedOff); }, 0, kExWhenLoggedOff, 0,
       kLaterLoggedOff, false, none},
      {"time since last backup",
       [&] {
         auto* c = AddCondition<TimeSinceLastBackupCondition>(ConditionType::TimeSinceLastBackup);
         c->policy_guid = policy;
         c->seconds_interval = 86400;
       },
       0, kExWhenTimeSinceLastBackup, 0, kLaterLastBackup, true,
       [&](const task_parameters&, std::uint64_t id) {
         ScheduleWideString text{};
         EXPECT_FALSE(manager_.GetTimeSinceLastPolicyUsePolicyGuid(id, text));
         // The GUID is compared after parsing, so its spelling as text does not matter here.
         EXPECT_TRUE(IsEqualGUID(ParseGuidText(text), policy));
         FreeWideString(text);
         EXPECT_EQ(GetValue(&SchedulerManager::GetTimeSinceLastPolicyUseSecondsInterval, id), 86400u);
       }},
      {"device changed",
       [&] {
         auto* c = AddCondition<DeviceChangedCondition>(ConditionType::DeviceChanged, ReleaseOneText);
         c->device_id = Text(device);
         c->hash = 7;
       },
       0, kExWhenDeviceChanged, 0, kLaterDeviceChanged, true,
       [&](const task_parameters&, std::uint64_t id) {
         // The values first, the store after them, then the schedule's values (and the reads of this test).
         const auto codes = SentCodes();
         // Just the first six codes are compared, because the reads made by Stored come after
         // them.
         EXPECT_EQ(std::vector<std::uint32_t>(codes.begin(), codes.begin() + 6),
                   (std::vector<std::uint32_t>{kCreate, 55, 114, kCreate, 51, 49}));
         EXPECT_EQ(GetValue(&SchedulerManager::GetDeviceChangedHash, id), 7u);
         EXPECT_EQ(GetText(&SchedulerManager::GetDeviceChangedID, id), device);
       }},
      {"on ac", [&] { AddCondition<Condition>(ConditionType::WhenOnAc); }, 0, 0, kEx2WhenAc, kLaterAc, false,
       [](const task_parameters& record, std::uint64_t) { EXPECT_EQ(record.battery_level, 0); }},
      {"battery level",
       [&] { AddCondition<BatteryLevelCondition>(ConditionType::BatteryLevel)->level = 0x155; }, 0, 0,
       kEx2WhenAc, kLaterAc, false,
       [](const task_parameters& record, std::uint64_t) { EXPECT_EQ(record.battery_level, 0x55); }},
      {"excluded ip ranges without ranges",
       [&] { AddCondition<IpRangesCondition>(ConditionType::IpRanges, ReleaseTextArray)->exclude = 1; }, 0, 0,
       kEx2WhenIpRanges | kEx2ExcludeIpRanges, kLaterIpRanges, true,
       [&](const task_parameters&, std::uint64_t) { EXPECT_EQ(SentText(SentWith(109).at(0)), ""); }},
      {"banned wifi",
       [&] {
         // The é tests the conversion to UTF-8; the networks are one text already joined with
         // semicolons.
         AddCondition<WifiCondition>(ConditionType::UnlessOnBannedWifi, ReleaseOneText)->networks =
             Text(L"Caf\u00E9;Office");
       },
       0, 0, kEx2UnlessOnBannedWifi, kLaterBannedWifi, true,
       [&](const task_parameters&, std::uint64_t id) {
         EXPECT_EQ(GetBlock(&SchedulerManager::GetBannedWiFis, id), "Caf\xC3\xA9;Office");
       }},
      {"metered", [&] { AddCondition<Condition>(ConditionType::UnlessOnMeteredConnection); }, 0, 0,
       kEx2UnlessOnMeteredConnection, kLaterMeteredConnection, false, none},
      {"allowed wifi",
       [&] {
         AddCondition<WifiCondition>(ConditionType::WhenOnAllowedWifi, ReleaseOneText)->networks =
             Text(L"Home");
       },
       0, 0, kEx2WhenOnAllowedWifi, kLaterAllowedWifi, true,
       [&](const task_parameters&, std::uint64_t id) {
         EXPECT_EQ(GetBlock(&SchedulerManager::GetAllowedWiFis, id), "Home");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    // Each row needs one alarm to have a task at all. This kind stores no values and leaves the
    // condition's flags as the only other difference.
    AddAlarm<Alarm>(AlarmType::OnAc);
    row.build();
    ASSERT_FALSE(Convert());
    const task_parameters& record = *tasks_.at(0)->record;
    const std::uint64_t id = tasks_[0]->id;
    EXPECT_EQ(record.flags & kFlagOnceDayRun, row.flags);
    EXPECT_EQ(record.flags_ex & row.flags_ex, row.flags_ex);
    // flags_ex2 and flags_later are compared exactly, after taking out what the alarm and the
    // schedule set themselves. For flags_ex above just the row's own bits are required.
    EXPECT_EQ(record.flags_ex2 & ~(kEx2OnAc | kEx2PreventFromSleeping), row.flags_ex2);
    EXPECT_EQ(record.flags_later & ~kLaterMutexes, row.later);
    // Read before Stored, whose own message would otherwise join the journal.
    const auto codes = SentCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kCreate), row.stores ? 2 : 1);
    if (row.stores) {
      // The changed flags must have reached the peer, and the store must not have lost the
      // management marks.
      const task_parameters stored = Stored(id);
      EXPECT_EQ(stored.flags_ex & row.flags_ex, row.flags_ex);
      EXPECT_EQ(stored.flags_ex2 & row.flags_ex2, row.flags_ex2);
      EXPECT_EQ(stored.management_marks & 3, 3);
    }
    row.check(record, id);
  }
}

TEST_F(ManagementConversion, ConditionFailures) {
  AddAlarm<Alarm>(AlarmType::OnAc);
  // A high surrogate without its partner has no UTF-8 form, so the conversion fails before command
  // 104 is sent. The error passes three levels that share the code 0x9001E.
  AddCondition<WifiCondition>(ConditionType::UnlessOnBannedWifi, ReleaseOneText)->networks = Text(L"a\xD800");
  EXPECT_EQ(CodesOf(Convert()), (std::vector<std::uint32_t>{0x9001E, 0x9001E, 0x9001E}));
  EXPECT_TRUE(SentWith(104).empty());

  Reset();
  AddAlarm<Alarm>(AlarmType::OnAc);
  AddCondition<Condition>(static_cast<ConditionType>(0x40));
  // Two outer levels as above, with the refusal of the unknown kind, 0x9002B, as the innermost
  // cause.
  EXPECT_EQ(CodesOf(Convert()), (std::vector<std::uint32_t>{0x9001E, 0x9001E, 0x9002B}));

  Condition idle{nullptr, ConditionType::WhenIdle, {}};
  // A shared item counts as held just when it has a count above 0. A count of 0 and a null count
  // are both refused with 0x90005, before the condition is looked at.
  std::uint32_t count = 0;
  NativeTaskEntry entry{1, std::make_shared<task_parameters>()};
  EXPECT_EQ(CodesOf(Condition2TaskParam(SharedItem{&idle, &count}, entry, manager_)),
            std::vector<std::uint32_t>{0x90005});
  EXPECT_EQ(CodesOf(Condition2TaskParam(SharedItem{&idle, nullptr}, entry, manager_)),
            std::vector<std::uint32_t>{0x90005});
  // Makes the item valid, so that the next call gets past that check and fails on the entry
  // without a record.
  count = 1;
  NativeTaskEntry bare;
  EXPECT_EQ(CodesOf(Condition2TaskParam(SharedItem{&idle, &count}, bare, manager_)),
            std::vector<std::uint32_t>{0x90003});
}

TEST_F(ManagementConversion, ScheduleSettings) {
  // The alarm asks for a late start after startup; the maximum delay set below has to take that
  // mark away again.
  AddAlarm<TimeAlarm>(AlarmType::Time, ReleaseCalendarHandle)->startup_later = 1;
  Schedule& schedule = task_.schedule;
  schedule.retry_failed = 1;
  // 0 is a real maximum delay and not "none": the flag is set and the 0 is sent to the service.
  // Mode 1 further down is what leaves it out.
  schedule.max_delay_for_trigger = 0;
  schedule.unique = 1;
  schedule.sleep_interval_in_utc = 1;
  schedule.sleep_interval_length = 900;
  schedule.sleep_interval_start_time = {0, 30, 1};
  schedule.sleep_interval_days = 0x41;
  // As with the time interval condition, inverting adds the top bit: 0x41 becomes 0xC1.
  schedule.sleep_interval_inverted = 1;
  schedule.exec_delay_seconds = 12;
  ASSERT_FALSE(Convert());
  const task_parameters& record = *tasks_.at(0)->record;
  EXPECT_EQ(record.flags_ex &
                (kExRetryFailed | kExMaxDelayForTrigger | kExRunAfterDelay | kExUnique | kExExclusive),
            kExRetryFailed | kExMaxDelayForTrigger | kExRunAfterDelay | kExUnique);
  EXPECT_EQ(record.flags_later & kLaterStartup, 0u);  // a max delay, even 0, clears it
  EXPECT_EQ(record.flags_ex2 & (kEx2SleepIntervalInUtc | kEx2PreventFromSleeping),
            kEx2SleepIntervalInUtc | kEx2PreventFromSleeping);
  EXPECT_EQ(record.sleep_interval_duration, 900u);
  EXPECT_EQ(record.sleep_interval_start.minute, 30);
  EXPECT_EQ(record.sleep_interval_mask, 0xC1);
  EXPECT_EQ(record.exec_delay, 12u);
  EXPECT_EQ(GetValue(&SchedulerManager::GetMaxDelayForTrigger, tasks_[0]->id), 0u);

  // A mutex-exempt manager or a task without mutex leaves the mutexes alone; not unique is exclusive.
  Reset();
  AddAlarm<Alarm>(AlarmType::OnAc);
  // Two separate ways lead to no mutexes: this switch in the task, and a manager created as
  // exempt. They are tried one after the other.
  task_.without_mutex = 1;
  task_.schedule.max_delay_mode = 1;
  ASSERT_FALSE(Convert());
  EXPECT_EQ(tasks_.at(0)->record->mutexes, 0u);
  EXPECT_EQ(tasks_[0]->record->flags_ex & (kExUnique | kExExclusive | kExMaxDelayForTrigger), kExExclusive);
  EXPECT_TRUE(SentWith(53).empty());
  SchedulerManager exempt(kProduct, true);
  // The second manager has its own slot and therefore needs its own connection.
  ASSERT_EQ(ScheduleConnectLocal(exempt.Slot(), nullptr, 1), 1);
  // Set back so that the exempt manager is the one reason left for the record having no mutexes.
  // Converting task_ a second time works because the conversion does not use it up.
  task_.without_mutex = 0;
  NativeTaskList exempt_tasks;
  ASSERT_FALSE(Task2TaskParams(task_, exempt_tasks, exempt));
  EXPECT_EQ(exempt_tasks.at(0)->record->mutexes, 0u);
}

TEST_F(ManagementConversion, FailuresCarryTheirCausesAndHandBackWhatWasCreated) {
  // control makes the peer fail at a chosen command, head lists the expected codes from the
  // outside in, and created is the number of tasks the caller must get back.
  struct Row {
    const char* name;
    std::string control;
    std::function<void()> build;
    std::vector<std::uint32_t> head;  // the conversion's own codes, the service's below them
    std::size_t created;
  };
  const std::vector<Row> rows = {
      {"create fails", "reply 0 5 -", [&] { AddAlarm<Alarm>(AlarmType::OnAc); }, {0x90061}, 0},
      {"id 0", "field 0 12 0", [&] { AddAlarm<Alarm>(AlarmType::OnAc); }, {0x90062}, 0},
      {"value write fails",
       "reply 31 5 -",
       [&] {
         auto* alarm = AddAlarm<LogonAlarm>(AlarmType::Logon, ReleaseOneText);
         alarm->user_sid = Text(L"S-1-5-18");
         alarm->user_scope = 1;
       },
       {0x9001D, 0x90044},
       1},
      {"volume fails",
       "reply 22 5 -",
       [&] {
         auto* alarm = AddAlarm<DriveSpaceAlarm>(AlarmType::DriveSpace, ReleaseVolumeList);
         InitItemList(alarm->volumes);
         ASSERT_TRUE(AppendVolume(alarm->volumes, L"C:", 1));
       },
       {0x9001D, 0x90025},
       1},
      {"second alarm fails",
       "reply 57 5 -",
       [&] {
         // Two tasks come back: the finished first one and the second, which exists at the service
         // although its value could not be written.
         AddAlarm<Alarm>(AlarmType::OnAc);
         AddAlarm<DeviceChangedAlarm>(AlarmType::DeviceChanged, ReleaseOneText);
       },
       {0x9001D, 0x90044},
       2},
      {"store of a condition fails",
       "",
       [&] {
         AddAlarm<Alarm>(AlarmType::OnAc);
         AddCondition<WifiCondition>(ConditionType::WhenOnAllowedWifi, ReleaseOneText);
         // The second create of the conversion is the condition's store.
         ASSERT_EQ(Peer().Control("reply 0 0 -"), "ok");
         ASSERT_EQ(Peer().Control("reply 0 5 -"), "ok");
       },
       {0x9001E, 0x9001E, 0x90061},
       1},
      {"schedule value fails",
       "reply 51 5 -",
       [&] { AddAlarm<Alarm>(AlarmType::OnAc); },
       {0x9004C, 0x9004C, 0x90044},
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    if (!row.control.empty()) {
      ASSERT_EQ(Peer().Control(row.control), "ok");
    }
    // Runs after the control line, and the conversion after both, so the prepared answers are
    // still unused when it starts.
    row.build();
    const std::vector<std::uint32_t> codes = CodesOf(Convert());
    // Guards the iterator arithmetic below against a chain that is shorter than expected.
    ASSERT_GE(codes.size(), row.head.size());
    EXPECT_EQ(std::vector<std::uint32_t>(codes.begin(), codes.begin() + row.head.size()), row.head);
    // Every failure but the missing id carries the service's error below.
    EXPECT_EQ(codes.size() > row.head.size(), row.head.back() != 0x90062);
    // After a failure the list is the caller's means of deleting what was created, so it must hold
    // exactly the tasks that have an id.
    ASSERT_EQ(tasks_.size(), row.created);
    for (const auto& entry : tasks_) EXPECT_NE(entry->id, 0u);
  }
}

TEST_F(ManagementConversion, FieldOperationsConvertAndFreeOnEveryPath) {
  // 72 bytes are the 36 UTF-16 units of the GUID; the zeroed record ends the text. The task made
  // here is the one that the lookup by GUID further down must find.
  const std::uint64_t id = [&] {
    std::uint64_t made = 0;
    task_parameters record{};
    std::memcpy(record.guid, u"01234567-89AB-CDEF-0123-456789ABCDEF", 72);
    EXPECT_FALSE(manager_.CreateTask(made, record));
    return made;
  }();
  // A failing getter still converts what came back (nothing: the empty text) and reports the service's error.
  ScheduleWideString text = Text(L"old");
  ASSERT_EQ(Peer().Control("reply 116 5 -"), "ok");
  EXPECT_TRUE(manager_.GetDeviceChangedID(id, text));
  EXPECT_EQ(text.length, 0u);
  FreeWideString(text);

  // Starts as another GUID, so that a getter which leaves its output alone on an empty reply is
  // noticed.
  GUID guid = kOtherId;
  EXPECT_FALSE(manager_.GetTaskFinishedTaskGuid(id, guid));  // nothing stored: an empty reply
  EXPECT_TRUE(IsEqualGUID(guid, GUID{}));

  // Resolving: an entry with an id is left alone even with an empty guid; an unknown guid stays unresolved.
  auto known = std::make_shared<NativeTaskEntry>();
  known->record = std::make_shared<task_parameters>();
  std::memcpy(known->record->guid, u"01234567-89AB-CDEF-0123-456789ABCDEF", 72);
  const task_parameters* old_record = known->record.get();
  auto kept = std::make_shared<NativeTaskEntry>(NativeTaskEntry{77, std::make_shared<task_parameters>()});
  const task_parameters* kept_record = kept->record.get();
  auto unknown = std::make_shared<NativeTaskEntry>();
  unknown->record = std::make_shared<task_parameters>();
  std::memcpy(unknown->record->guid, u"FFFFFFFF-89AB-CDEF-0123-456789ABCDEF", 72);
  // The call succeeds even though one GUID is not found. known has no id and gets both the id and
  // a fresh record from the service, kept has id 77 and is skipped, and unknown keeps id 0.
  EXPECT_FALSE(ResolveNativeIdsByGuid({known, kept, unknown}, manager_));
  EXPECT_EQ(known->id, id);
  EXPECT_NE(known->record.get(), old_record);
  EXPECT_EQ(RecordText(known->record->guid), L"01234567-89AB-CDEF-0123-456789ABCDEF");
  EXPECT_EQ(kept->id, 77u);
  EXPECT_EQ(kept->record.get(), kept_record);
  EXPECT_EQ(unknown->id, 0u);

  // The bool outputs of the read by GUID.
  std::uint64_t found = 0;
  task_parameters record{};
  // Both start opposite to what is expected, so each must be written although the read itself
  // returns an error.
  bool end = false, losses = true;
  EXPECT_TRUE(
      manager_.ReadTaskByGuidOp(found, record, L"FFFFFFFF-89AB-CDEF-0123-456789ABCDEF", &end, &losses, 0));
  EXPECT_TRUE(end);
  EXPECT_FALSE(losses);

  // The last letter is Cyrillic and looks like a Latin one; it must leave as the UTF-8 bytes D1
  // 81.
  ScheduleWideString sid = Text(L"S-1-5-\u0441");
  EXPECT_FALSE(manager_.SetLogonLogoffSid(id, sid));
  EXPECT_EQ(SentText(SentWith(31).at(0)), "S-1-5-\xD1\x81");
  FreeWideString(sid);

  ScheduleWideString guid_text = Text(L"A1B2C3D4-1111-2222-3344-556677889900");
  EXPECT_TRUE(IsEqualGUID(ParseGuidText(guid_text), kOtherId));
  // A text that is too short for a GUID gives the all-zero GUID and no error, so callers see it as
  // "none".
  ASSERT_TRUE(AssignWideString(guid_text, L"A1B2C3D4-1111", 13));
  EXPECT_TRUE(IsEqualGUID(ParseGuidText(guid_text), GUID{}));
  // Just the length is cleared while the old characters stay in memory, which shows that parsing
  // goes by the length.
  guid_text.length = 0;
  EXPECT_TRUE(IsEqualGUID(ParseGuidText(guid_text), GUID{}));
  FreeWideString(guid_text);
}

TEST_F(ManagementConversion, BufferOperationsSendTheStringAndAssignTheReplyBack) {
  // The volume goes out in the 256-unit buffer (a longer one cut to 255 units) and comes back from the reply.
  ScheduleWideString volume = Text(std::wstring(300, L'v'));
  // The peer answers with the volume it holds after the one sent; the reply's fields replace it below.
  ASSERT_FALSE(manager_.DrvSpaceAddVolume(5, L"~", 1));
  // 3801157 is 0x003A0045, the units "E" and ":". The next line puts zeros behind them so that the
  // volume ends there.
  ASSERT_EQ(Peer().Control("field 25 560 3801157"), "ok");  // "E:"
  ASSERT_EQ(Peer().Control("field 25 564 0"), "ok");
  // Starts at 1 so that the 0 checked below must have been written by the call.
  int end = 1;
  EXPECT_FALSE(manager_.DrvSpaceReadNextVolume(5, &end, volume, nullptr, nullptr, nullptr));
  const auto sent = SentWith(25);
  ASSERT_EQ(sent.size(), 1u);
  // The offset is 560 + 508 = 1068. The word there holds unit 254, which is "v" or 0x76, and unit
  // 255, which must be 0: of the 300 characters, 255 were sent.
  EXPECT_EQ(WordAt(sent[0], 560 + 2 * 254), 0x76u);  // unit 254 is the last one sent, then the zero
  EXPECT_EQ(Wide(volume), L"E:");
  EXPECT_EQ(end, 0);
  FreeWideString(volume);

  ScheduleWideString sid = Text(L"old");
  // 6422625 is 0x00620061, the units "a" and "b", written where the reply holds the SID; they
  // replace the "old" that went out.
  ASSERT_EQ(Peer().Control("field 13 1240 6422625"), "ok");  // "ab"
  EXPECT_FALSE(manager_.GetUserSid(sid, 4));
  EXPECT_EQ(Wide(sid), L"ab");
  // The user number travels in the word at 3312 of the request.
  EXPECT_EQ(WordAt(SentWith(13).at(0), 3312), 4u);
  FreeWideString(sid);
}

}  // namespace
