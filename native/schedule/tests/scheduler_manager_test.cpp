// The schedule manager against the test peer: what each operation finds, what it sends (from the peer's
// journal), what it leaves in the service and the error it gives, also after failures injected per command
// and task.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/text.h"
#include "management_test_support.h"
#include "schedule/lib/error_info.h"
#include "schedule/lib/guid.h"
#include "schedule/management/manager_support.h"
#include "schedule/management/scheduler_manager.h"
#include "schedule_messages/message_keys.h"

namespace {

using namespace schedule_testing;
using namespace SchedulerVer3;
using namespace SchedulerVer3::ScheduleManagement;

using Records = std::map<std::uint64_t, std::vector<unsigned char>>;

// Only the first field varies, so equal numbers give equal GUIDs, and Id(3) comes before Id(5)
// where a test expects sorted ids.
GUID Id(std::uint32_t n) {
  return GUID{n, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
}

// The cast relies on wchar_t being two bytes wide, as it is on Windows, and on the field holding a
// terminator, since the string is read up to it.
std::wstring Text(const char16_t* field) {
  return reinterpret_cast<const wchar_t*>(field);
}

// Builds the peer's control line that makes one command for one id fail with a Windows error. The
// skip lets that many matching commands through first: Command(0, a, 87, 1) gives "fail 0 <a> 87
// 1", so the first store of a succeeds and the second is refused.
std::string Command(std::uint32_t command, std::uint64_t id, std::uint32_t result, std::uint32_t skip = 0) {
  return "fail " + std::to_string(command) + " " + std::to_string(id) + " " + std::to_string(result) + " " +
         std::to_string(skip);
}

// A management task whose alarms are startup alarms (one per delay).
struct TaskHolder {
  // InitTask must run before the id and the alarms are set, because the alarms are appended to the
  // list it prepares. Delays {5, 6} give two alarms; no delays give a task without any alarm,
  // which Deploy and Modify treat differently.
  explicit TaskHolder(const GUID& id, std::vector<std::uint16_t> delays = {}) {
    InitTask(task);
    task.id = id;
    for (const std::uint16_t delay : delays) AddAlarm(AlarmType::Startup)->delay = delay;
  }
  ~TaskHolder() { DestroyTask(task); }
  // The record has the layout of a StartupAlarm whatever type is passed, which lets a test plant
  // an unknown type such as 0x2000. The list holds the record, so the returned pointer is for
  // setting fields and must not be freed by the caller.
  StartupAlarm* AddAlarm(AlarmType type) {
    auto* alarm = NewRecord<StartupAlarm>(type, nullptr);
    AppendSharedItem(task.schedule.alarms, alarm);
    return alarm;
  }
  Task task;
};

// What a task owns is released before the node that contains it. The callback frees the node it is
// given, so the walk must not touch a node after its callback. Initialising the list at the end
// leaves it empty instead of pointing at freed nodes.
void FreeTasks(ItemList& list) {
  WalkItemList(list, [](ItemListNode* node) {
    DestroyTask(reinterpret_cast<TaskListNode*>(node)->task);
    ScheduleFreeMemory(node);
    return true;
  });
  InitItemList(list);
}

// Copies the ids in list order, so the result stays valid after the nodes are freed. The cast
// needs the links to be the first member of GuidListNode.
std::vector<GUID> Guids(ItemList& list) {
  std::vector<GUID> ids;
  WalkItemList(list, [&](ItemListNode* node) {
    ids.push_back(reinterpret_cast<GuidListNode*>(node)->id);
    return true;
  });
  return ids;
}

// The node comes from the library's allocator, not from new, because the manager itself may free
// it: GetIDs empties the list it is handed before filling it.
void AppendGuid(ItemList& list, const GUID& id) {
  auto* node = static_cast<GuidListNode*>(ScheduleAllocMemory(sizeof(GuidListNode)));
  node->id = id;
  AppendNode(list, &node->links);
}

class Manager : public ManagementTest {
 protected:
  std::uint64_t Store(const GUID& id, std::uint32_t flags = kFlagEnabled, std::uint8_t marks = 0,
                      std::uint8_t state = 0) {
    return Store(GuidText(id), flags, marks, state);
  }
  // Takes any text in place of a GUID, which is how GetIDs gets records with an empty or
  // unparsable one. Returns the id the peer gave the new record.
  std::uint64_t Store(const std::wstring& guid, std::uint32_t flags, std::uint8_t marks = 0,
                      std::uint8_t state = 0) {
    task_parameters record{};
    record.flags = flags;
    record.management_marks = marks;
    record.state = state;
    // Copies the characters without a terminator; the zeroed record supplies it, so the text has
    // to be shorter than the field.
    std::memcpy(record.guid, guid.c_str(), 2 * guid.size());
    return StoreNative(record)->id;
  }
  // Every record the peer holds, delete-marked ones included.
  Records All() {
    Records records;
    std::uint64_t id = 0;
    task_parameters record{};
    // Reads through the C interface and not through the manager, whose enumerations leave out
    // delete-marked tasks. The id is both cursor and result: it starts at 0 and each call moves it
    // to the next record. A zero return ends the loop, whatever its reason, so no failure of this
    // read may be pending when a snapshot is taken.
    while (ScheduleReadNextTask(manager_.Slot(), &id, &record, nullptr, nullptr, nullptr) != 0) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
      // Whole records are kept as raw bytes, so comparing two snapshots with == covers each field
      // and also shows a record that was added or removed.
      records[id].assign(bytes, bytes + sizeof record);
    }
    return records;
  }
  task_parameters Read(std::uint64_t id) {
    task_parameters record{};
    // An EXPECT, because gtest's ASSERT macros need a function that returns void. After a failed
    // read the caller still gets a record, so the expectations that follow may fail as well.
    EXPECT_FALSE(manager_.ReadTask(id, record, nullptr, nullptr, false));
    return record;
  }
  // The commands the peer received since the mark, with the id each named.
  std::vector<std::uint32_t> CommandsSince(std::uint32_t mark) {
    std::vector<std::uint32_t> commands;
    // A mark is a Peer().Count() taken just before the operation under test. The command number is
    // the word at byte 4 of a message; the result holds these numbers alone, in the order of
    // arrival.
    for (std::uint32_t n = mark; n < Peer().Count(); ++n) commands.push_back(WordAt(Peer().Message(n), 4));
    return commands;
  }
  static std::size_t CountOf(const std::vector<std::uint32_t>& commands, std::uint32_t command) {
    return static_cast<std::size_t>(std::count(commands.begin(), commands.end(), command));
  }
  // The fatal assertion leaves this helper, not the test that called it: after a refused line the
  // test is marked as failed but runs on.
  void Control(const std::string& line) { ASSERT_EQ(Peer().Control(line), "ok") << line; }
  // The id the peer gives the next new task.
  std::uint64_t NextId() {
    // Stores a throwaway record, deletes it and predicts the id after it, relying on the peer to
    // count upwards without reusing ids. With a probe of 41 the next two new tasks get 42 and 43.
    // The prediction holds only until something else is stored.
    const std::uint64_t probe = Store(Id(999), 0);
    EXPECT_FALSE(manager_.DeleteTask(probe));
    return probe + 1;
  }
};

// Marks 1 and 3 contain the delete mark and 2 does not, so of the four records the first and the
// third stay visible. Id(2) has a marked record only and must look like a GUID without tasks.
TEST_F(Manager, DeleteMarkedTasksAreAbsentFromEveryEnumeration) {
  const std::uint64_t first = Store(Id(1));
  Store(Id(1), kFlagEnabled, 1);
  const std::uint64_t third = Store(Id(1), 0, 2);
  Store(Id(2), kFlagEnabled, 3);  // only marked tasks: absent

  NativeTaskMap tasks;
  ASSERT_FALSE(manager_.EnumerateTasks(Id(1), tasks, false));
  EXPECT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks.count(first) + tasks.count(third), 2u);
  tasks.clear();
  // The last argument narrows the result to enabled tasks; the third record was stored with flags
  // 0 and drops out.
  ASSERT_FALSE(manager_.EnumerateTasks(Id(1), tasks, true));
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks.begin()->first, first);
  tasks.clear();
  ASSERT_FALSE(manager_.GetNativeTasks(tasks));
  EXPECT_EQ(tasks.size(), 2u);
  tasks.clear();
  ASSERT_FALSE(manager_.EnumerateTasks(Id(2), tasks, false));
  EXPECT_TRUE(tasks.empty());

  // Starts at a value that is not the expected id, so the later comparison shows that the call
  // wrote it. With two visible tasks the lower id is returned.
  std::uint64_t native_id = 1;
  EXPECT_EQ(Common::Error::GetCode(manager_.GetFirstSchedTaskIDFromTaskGuid(Id(2), native_id)), 0x0009000Au);
  ASSERT_FALSE(manager_.GetFirstSchedTaskIDFromTaskGuid(Id(1), native_id));
  EXPECT_EQ(native_id, first);

  ItemList ids{};
  InitItemList(ids);
  ASSERT_FALSE(manager_.GetIDs(true, ids));
  ASSERT_EQ(Guids(ids).size(), 1u);
  EXPECT_EQ(GuidText(Guids(ids)[0]), GuidText(Id(1)));
  FreeNodes(ids);
}

TEST_F(Manager, EnumerationFailureBeforeTheEndIsReported) {
  Store(Id(1));
  // EnumerateTasks looks tasks up by GUID with command 27, while GetNativeTasks walks all of them
  // with command 2. Running out of tasks is the normal end of both; another error, here 87, must
  // surface as 0x0009008C and not pass for a shorter list.
  Control(Command(27, 0xFFFFFFFF00000000, 87));
  NativeTaskMap tasks;
  const Common::Error error = manager_.EnumerateTasks(Id(1), tasks, false);
  EXPECT_EQ(Common::Error::GetCode(error), 0x0009008Cu);
  EXPECT_TRUE(Common::Error::GetInner(error));
  EXPECT_EQ(Common::Error::ToString(error),
            Common::WideString(CatalogueText(::Schedule::Msg::ReadNextFailed / 4)));
  Control(Command(2, 0xFFFFFFFF00000000, 87));
  EXPECT_EQ(Common::Error::GetCode(manager_.GetNativeTasks(tasks)), 0x0009008Cu);
}

TEST_F(Manager, GetIdsFiltersSortsDropsRepeatsAndNamesTasksWithoutGuid) {
  // Id(5) is stored three times, twice enabled and once disabled, so it must appear once in each
  // of the two lists. Id(3) is disabled only and is stored after Id(5), which shows that the
  // result is sorted and not in storage order.
  Store(Id(5), kFlagEnabled);
  Store(Id(5), 0);
  Store(Id(5), kFlagEnabled);
  Store(Id(3), 0);
  Store(std::wstring(L"not a guid"), kFlagEnabled);
  const std::uint64_t unnamed = Store(std::wstring(), kFlagEnabled);

  ItemList ids{};
  InitItemList(ids);
  AppendGuid(ids, Id(77));  // emptied first
  ASSERT_FALSE(manager_.GetIDs(true, ids));
  const std::vector<GUID> enabled = Guids(ids);
  const GUID named = ParseGuidText(Text(Read(unnamed).guid));
  EXPECT_FALSE(IsZeroGuid(named));  // written back with a fresh GUID
  std::vector<std::wstring> texts;
  for (const GUID& id : enabled) texts.push_back(GuidText(id));
  std::vector<std::wstring> expected = {GuidText(Id(5)), GuidText(named)};
  // The fresh GUID can fall on either side of Id(5), so the two are sorted here instead of being
  // listed in a fixed order.
  std::sort(expected.begin(), expected.end());
  expected.push_back(GuidText(GUID{}));  // "not a guid" sorts after the hex texts and parses as the zero GUID
  EXPECT_EQ(texts, expected);

  // False selects the disabled tasks, not all of them: the records with the odd texts are enabled
  // and stay out.
  ASSERT_FALSE(manager_.GetIDs(false, ids));
  const std::vector<GUID> disabled = Guids(ids);
  ASSERT_EQ(disabled.size(), 2u);
  EXPECT_EQ(GuidText(disabled[0]), GuidText(Id(3)));
  EXPECT_EQ(GuidText(disabled[1]), GuidText(Id(5)));

  Control(Command(2, 0xFFFFFFFF00000000, 87));
  EXPECT_EQ(Common::Error::GetCode(manager_.GetIDs(true, ids)), 0x0009008Cu);
  EXPECT_TRUE(Guids(ids).empty());
  // The earlier nameless record already got its GUID, so this new one is the one GetIDs has to
  // write back. When that store is refused, the store's code 0x00090061 sits below the head
  // 0x00090037, and the ids collected so far are dropped as well.
  const std::uint64_t failing = Store(std::wstring(), kFlagEnabled);
  Control(Command(0, failing, 87));
  const Common::Error error = manager_.GetIDs(true, ids);
  EXPECT_EQ(Common::Error::GetCode(error), 0x00090037u);
  EXPECT_EQ(Common::Error::GetCode(Common::Error::GetInner(error)), 0x00090061u);
  EXPECT_TRUE(Guids(ids).empty());
}

TEST_F(Manager, EnableOrDisableWritesOnlyWhatChanges) {
  const std::uint64_t on = Store(Id(1), kFlagEnabled | kFlagHidden);
  const std::uint64_t off = Store(Id(1), kFlagHidden);
  // One of the two tasks is enabled already, so enabling both costs a single store. The hidden
  // flag has to survive it, since only the enabled bit may change.
  std::uint32_t mark = Peer().Count();
  ASSERT_FALSE(manager_.EnableOrDisableTask(Id(1), true));
  EXPECT_EQ(CountOf(CommandsSince(mark), 0), 1u);
  EXPECT_EQ(Read(off).flags, kFlagEnabled | kFlagHidden);
  mark = Peer().Count();
  ASSERT_FALSE(manager_.EnableOrDisableTask(Id(1), true));
  EXPECT_EQ(CountOf(CommandsSince(mark), 0), 0u);  // all already enabled

  EXPECT_EQ(Common::Error::GetCode(manager_.EnableOrDisableTask(GUID{}, true)), 0x00090082u);
  EXPECT_EQ(Common::Error::GetCode(manager_.EnableOrDisableTask(Id(2), true)), 0x00090080u);
  // Tasks are handled in ascending id order: the first is stored as disabled, then command 3 fails
  // for the second. There is no rollback, so the GUID is left with one disabled and one enabled
  // task.
  Control(Command(3, off, 87));
  EXPECT_EQ(Common::Error::GetCode(manager_.EnableOrDisableTask(Id(1), false)), 0x00090081u);
  EXPECT_EQ(Read(on).flags, kFlagHidden);  // changed before the failure, kept
  // Only the second task still needs a change after the previous call, so its store is the one to
  // be refused, this time with the code of a failed store.
  Control(Command(0, off, 87));
  EXPECT_EQ(Common::Error::GetCode(manager_.EnableOrDisableTask(Id(1), false)), 0x00090061u);
}

TEST_F(Manager, PerTaskCommandsVisitEveryNativeTask) {
  const std::uint64_t a = Store(Id(1));
  const std::uint64_t b = Store(Id(1));

  // Confirmation goes on after a failure and reports the first; a zero GUID is looked up like any other.
  Control(Command(84, a, 87));
  std::uint32_t mark = Peer().Count();
  const Common::Error confirm = manager_.ConfirmOrderedRun(Id(1));
  EXPECT_EQ(Common::Error::GetCode(confirm), 0x00090052u);
  EXPECT_EQ(CountOf(CommandsSince(mark), 84), 2u);
  mark = Peer().Count();
  EXPECT_EQ(Common::Error::GetCode(manager_.ConfirmOrderedRun(GUID{})), 0x00090051u);
  EXPECT_EQ(CountOf(CommandsSince(mark), 27), 1u);

  EXPECT_EQ(Common::Error::GetCode(manager_.CheckIsTaskAccountValid(GUID{})), 0x0009007Au);
  EXPECT_EQ(Common::Error::GetCode(manager_.CheckIsTaskAccountValid(Id(2))), 0x0009007Bu);
  ASSERT_FALSE(manager_.CheckIsTaskAccountValid(Id(1)));
  // The failure is planted on the second task, so the call can report it only if the check goes on
  // after the first account was accepted.
  Control(Command(10, b, 1326));
  const Common::Error account = manager_.CheckIsTaskAccountValid(Id(1));
  EXPECT_EQ(Common::Error::GetCode(account), 0x0009007Cu);
  EXPECT_TRUE(Common::Error::GetInner(account));

  // One command 112 goes out for each native task. A zero GUID, a GUID without tasks and a refused
  // command give the same three codes as in EnableOrDisableTask or its store.
  mark = Peer().Count();
  ASSERT_FALSE(manager_.SetTaskAutoEnableDelay(Id(1), 300));
  EXPECT_EQ(CountOf(CommandsSince(mark), 112), 2u);
  EXPECT_EQ(Common::Error::GetCode(manager_.SetTaskAutoEnableDelay(GUID{}, 1)), 0x00090082u);
  EXPECT_EQ(Common::Error::GetCode(manager_.SetTaskAutoEnableDelay(Id(2), 1)), 0x00090080u);
  Control(Command(112, a, 87));
  EXPECT_EQ(Common::Error::GetCode(manager_.SetTaskAutoEnableDelay(Id(1), 300)), 0x00090061u);
}

// The buffer is filled with x before each call, so a length below 256 proves that the call itself
// wrote a terminator and did not find one left from before.
TEST_F(Manager, OwnerSidBufferIsTerminatedOnEveryPath) {
  Store(Id(1));
  wchar_t sid[256];
  const auto expect = [&](const GUID& id, std::uint32_t code) {
    std::fill(std::begin(sid), std::end(sid), L'x');
    EXPECT_EQ(Common::Error::GetCode(manager_.GetTaskOwnerSid(id, sid)), code);
    EXPECT_LT(wcsnlen(sid, 256), 256u);
  };
  expect(GUID{}, 0x00090084u);
  EXPECT_EQ(sid[0], 0);
  expect(Id(2), 0x00090086u);
  EXPECT_EQ(sid[0], 0);
  expect(Id(1), 0);
  // After a refused command the buffer must still be terminated; what it holds is left open here,
  // unlike the two lookups above, which must leave it empty.
  Control(Command(13, 0, 87));
  expect(Id(1), 0x00090087u);
}

TEST_F(Manager, CapabilitiesFromTheServiceWordAndWithoutIt) {
  struct Case {
    std::uint32_t word;
    std::uint32_t alarms, conditions;
    std::uint8_t wake, sleeping, delay, enable;
  };
  // Word 0 shows the base that is there in each row: alarm type 0x400 and condition type 0x1.
  // Other bits add to it: 0x10 turns 0x400 into 0x410, and 0x20000 beside it adds 0x60, giving
  // 0x470. The fifth row sets seven bits for seven more alarm types (0x948F without 0x400), the
  // sixth eleven bits for eleven more conditions, and the last row four bits for the four support
  // flags.
  const Case cases[] = {
      {0, 0x400, 0x1, 0, 0, 0, 0},
      {0x10, 0x410, 0x1, 0, 0, 0, 0},
      {0x20010, 0x470, 0x1, 0, 0, 0, 0},
      {0x2000800, 0x4700, 0x81, 0, 0, 0, 0},
      {0x2 | 0x200 | 0x400 | 0x200000 | 0x8 | 0x80000 | 0x20, 0x948F, 0x1, 0, 0, 0, 0},
      {0x8000 | 0x4000 | 0x1000 | 0x100 | 0x2000 | 0x80000000 | 0x4 | 0x80 | 0x1 | 0x10000 | 0x400000, 0x400,
       0xF413F, 0, 0, 0, 0},
      {0x100000 | 0x40000000 | 0x40 | 0x40000, 0x400, 0x1, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    // A field line gives the command whose answer is changed, a position in that answer and the
    // value to put there. Both lines are sent again for each row.
    Control("field 108 16 " + std::to_string(c.word));
    Control("field 108 1072 9000");  // a build that reports sleep prevention itself
    ManagementCapabilities got{};
    ASSERT_FALSE(manager_.GetCapabilities(got)) << c.word;
    EXPECT_EQ(got.alarm_types, c.alarms) << c.word;
    EXPECT_EQ(got.condition_types, c.conditions) << c.word;
    EXPECT_EQ(got.supports_system_wake_up, c.wake) << c.word;
    EXPECT_EQ(got.supports_prevent_from_sleeping, c.sleeping) << c.word;
    EXPECT_EQ(got.supports_exec_delay, c.delay) << c.word;
    EXPECT_EQ(got.supports_auto_enable, c.enable) << c.word;
  }
  SchedulerManager unconnected(7, false);
  // Each field starts with a value it must not keep, so the checks show that the call fills the
  // structure with the base capabilities although it returns an error.
  ManagementCapabilities got{0xFFFFFFFF, 0xFFFFFFFF, 1, 1, 1, 1};
  EXPECT_TRUE(unconnected.GetCapabilities(got));
  EXPECT_EQ(got.alarm_types, 0x400u);
  EXPECT_EQ(got.condition_types, 0x1u);
  EXPECT_EQ(got.supports_system_wake_up + got.supports_prevent_from_sleeping + got.supports_exec_delay +
                got.supports_auto_enable,
            0);
}

TEST_F(Manager, NextStartOfTimeAlarmsOnly) {
  // A startup alarm has no start time that could be calculated. The result is preset to valid to
  // show that the function clears it when no time alarm is found.
  TaskHolder holder(Id(1), {5});
  CalendarTime out{};
  out.valid = 1;
  ScheduleNextStart(holder.task.schedule, out, nullptr);
  EXPECT_EQ(out.valid, 0);
  EXPECT_EQ(out.seconds, 0);

  // The later alarm is appended first, so a result of 2039 shows that the earliest start is chosen
  // and not the first in the list. Dates are written as day, month, year, and times end with the
  // hour.
  auto* late = NewRecord<OnceAlarm>(AlarmType::Once, nullptr);
  late->date = {1, 6, 2040};
  late->time = {0, 0, 12};
  AppendSharedItem(holder.task.schedule.alarms, late);
  auto* early = NewRecord<OnceAlarm>(AlarmType::Once, nullptr);
  early->date = {1, 6, 2039};
  early->time = {0, 0, 12};
  AppendSharedItem(holder.task.schedule.alarms, early);
  const CalendarTime start = CalendarTimeAt(2000000000, false);  // 2033
  ScheduleNextStart(holder.task.schedule, out, &start);
  ASSERT_EQ(out.valid, 1);
  // The result counts like the C library's tm: years from 1900 and months from 0, so 1 June 2039
  // reads as year 139, month 5, day 1.
  EXPECT_EQ(out.year, 139);
  EXPECT_EQ(out.month, 5);
  EXPECT_EQ(out.day, 1);
}

TEST_F(Manager, DeployChecksIdAndLiveTasksFirst) {
  TaskHolder zero(GUID{});
  std::uint32_t mark = Peer().Count();
  EXPECT_EQ(Common::Error::GetCode(manager_.Deploy(zero.task)), 0x00090013u);
  // An unchanged message count means that the zero GUID is refused before anything is sent to the
  // service.
  EXPECT_EQ(Peer().Count(), mark);

  // A record with this flag keeps its GUID but does not count as a live task, so it does not block
  // a deployment under the same GUID and is not reused by it. The three records afterwards are
  // this one and one for each of the two alarms.
  task_parameters old{};
  old.ro_flags = 1;  // deleted by the service
  const std::wstring text = GuidText(Id(1));
  std::memcpy(old.guid, text.c_str(), 2 * text.size());
  const std::uint64_t gone = StoreNative(old)->id;
  TaskHolder task(Id(1), {5, 6});
  ASSERT_FALSE(manager_.Deploy(task.task));
  const Records after = All();
  EXPECT_EQ(after.size(), 3u);
  EXPECT_EQ(Read(gone).ro_flags, 1u);

  // The GUID has live tasks now, so the same deployment is refused after the lookup: no store is
  // sent and the records stay byte for byte the same.
  mark = Peer().Count();
  EXPECT_EQ(Common::Error::GetCode(manager_.Deploy(task.task)), 0x00090014u);
  EXPECT_EQ(All(), after);
  EXPECT_EQ(CountOf(CommandsSince(mark), 0), 0u);
}

TEST_F(Manager, DeployWithoutAlarmMakesOneHiddenTask) {
  struct Case {
    const char* name;
    std::wstring account, password;
    bool logon_service, local_system, visible;
    std::uint32_t flags, flags_ex;
  };
  // An account decides the run-as flags: with one, the account flag is set and the local-system
  // wish has no effect; without one, the token flag is set, joined by the local-system flag when
  // asked for. The logon-service bit needs an account with an empty password. The hidden flag is
  // set in each row, also where visible is true, as there is no alarm.
  const Case cases[] = {
      {"visible", L"", L"", false, false, true, kFlagEnabled | kFlagHidden | kFlagToken, kExShellAuto},
      {"logon service with password", L"me", L"pw", true, false, false,
       kFlagEnabled | kFlagHidden | kFlagAccount, kExShellAuto},
      {"logon service", L"me", L"", true, false, false, kFlagEnabled | kFlagHidden | kFlagAccount,
       kExShellAuto | kExLogonService},
      {"local system with account", L"me", L"", false, true, false, kFlagEnabled | kFlagHidden | kFlagAccount,
       kExShellAuto},
      {"local system", L"", L"", false, true, true,
       kFlagEnabled | kFlagHidden | kFlagToken | kFlagLocalSystem, kExShellAuto},
  };
  std::uint32_t n = 10;
  for (const Case& c : cases) {
    // Each case takes a GUID of its own, 11 to 15, because Deploy refuses one that already has
    // live tasks.
    TaskHolder holder(Id(++n));
    holder.task.account = Wide(c.account.c_str());
    holder.task.password = Wide(c.password.c_str());
    holder.task.logon_service = c.logon_service;
    holder.task.local_system = c.local_system;
    holder.task.visible = c.visible;
    ASSERT_FALSE(manager_.Deploy(holder.task)) << c.name;
    const NativeTaskList group = ReadGroup(Id(n));
    ASSERT_EQ(group.size(), 1u) << c.name;
    const task_parameters& record = *group[0]->record;
    // The mask limits the comparison to the bits the table speaks of; other flags the deployment
    // sets are not looked at.
    constexpr std::uint32_t kRunAsFlags =
        kFlagEnabled | kFlagHidden | kFlagToken | kFlagAccount | kFlagLocalSystem;
    EXPECT_EQ(record.flags & kRunAsFlags, c.flags) << c.name;
    EXPECT_EQ(record.flags_ex & (kExShellAuto | kExLogonService), c.flags_ex) << c.name;
    EXPECT_EQ(record.product_specific_flags, 1u) << c.name;
    EXPECT_EQ(record.management_marks, 6) << c.name;
    EXPECT_EQ(record.product, 7u) << c.name;
    EXPECT_EQ(record.mutexes, 2u) << c.name;
    EXPECT_EQ(record.flags_later & kLaterAccount, c.account.empty() ? kLaterAccount : 0u) << c.name;
    EXPECT_EQ(Text(record.user), c.account) << c.name;
  }

  TaskHolder long_account(Id(30));
  // An account longer than the record's field is cut to 255 characters without an error: 300 go in
  // and 255 come back.
  const std::wstring account(300, L'a');
  long_account.task.account = Wide(account.c_str());
  ASSERT_FALSE(manager_.Deploy(long_account.task));
  const NativeTaskList group = ReadGroup(Id(30));
  ASSERT_EQ(group.size(), 1u);
  EXPECT_EQ(Text(group[0]->record->user), account.substr(0, 255));
}

TEST_F(Manager, DeployWithAlarmsAndItsFailuresLeaveNothingBehind) {
  TaskHolder holder(Id(1), {5, 6});
  holder.task.visible = 1;
  ASSERT_FALSE(manager_.Deploy(holder.task));
  const NativeTaskList group = ReadGroup(Id(1));
  ASSERT_EQ(group.size(), 2u);
  // In contrast to a task without alarm, visible is honoured here: the mask includes the hidden
  // flag and it must be clear. The delete mark has to be gone too, or the deployed tasks would be
  // missing from enumerations.
  for (const auto& entry : group) {
    EXPECT_EQ(entry->record->flags & (kFlagEnabled | kFlagHidden | kFlagStartup),
              kFlagEnabled | kFlagStartup);
    EXPECT_EQ(entry->record->management_marks & kDeleteMark, 0);
  }

  const Records before = All();
  TaskHolder unknown(Id(2), {5});
  // The first alarm is valid and the second has an unknown type, so the refusal comes with a
  // half-usable schedule and must still leave no record of the first.
  unknown.AddAlarm(static_cast<AlarmType>(0x2000));
  EXPECT_EQ(Common::Error::GetCode(manager_.Deploy(unknown.task)), 0x00090015u);
  EXPECT_EQ(All(), before);

  TaskHolder failing(Id(3), {5, 6});
  // The prediction is taken right before each deployment, since a failed one uses up ids too. The
  // first alarm's task gets next and the second's next + 1.
  std::uint64_t next = NextId();
  Control(Command(0, next + 1, 87));  // the second task's update
  EXPECT_EQ(Common::Error::GetCode(manager_.Deploy(failing.task)), 0x0009003Cu);
  EXPECT_EQ(All(), before);
  next = NextId();
  // A new task is created by a store that names id 0, so it does not match this line. The first
  // store naming the id is the update, which the skip lets through, and the second is the one that
  // clears the mark.
  Control(Command(0, next, 87, 1));  // the first task's mark clearing
  EXPECT_EQ(Common::Error::GetCode(manager_.Deploy(failing.task)), 0x0009003Du);
  EXPECT_EQ(All(), before);

  TaskHolder manual(Id(4));
  // The record borrows the layout of a known condition, but its type value is unknown. The task
  // has no alarm, so this covers a refusal on the way that makes a single task.
  auto* condition = NewRecord<OnceADayCondition>(static_cast<ConditionType>(0x40000000), nullptr);
  AppendSharedItem(manual.task.schedule.conditions, condition);
  EXPECT_EQ(Common::Error::GetCode(manager_.Deploy(manual.task)), 0x0009001Eu);
  EXPECT_EQ(All(), before);
  TaskHolder policy(Id(5));
  next = NextId();
  Control(Command(41, next, 87));
  EXPECT_EQ(Common::Error::GetCode(manager_.Deploy(policy.task)), 0x00090056u);
  EXPECT_EQ(All(), before);
}

TEST_F(Manager, ModifyReusesRunningTasksFirstAndDeletesTheSurplus) {
  const std::uint64_t a = Store(Id(1), kFlagEnabled, 0, 0);
  const std::uint64_t b = Store(Id(1), kFlagEnabled, 0, 0);
  // The running task has the highest id, so taking tasks in id order would make it the surplus
  // one. With two alarms for three tasks, it must be kept together with either of the others.
  const std::uint64_t running = Store(Id(1), kFlagEnabled, 0, 2);
  TaskHolder holder(Id(1), {5, 6});
  const std::uint32_t mark = Peer().Count();
  ASSERT_FALSE(manager_.Modify(holder.task));
  const NativeTaskList group = ReadGroup(Id(1));
  ASSERT_EQ(group.size(), 2u);
  EXPECT_EQ(group[1]->id, running);
  // Either of the idle tasks may be the one deleted. The group is in ascending id order, so its
  // first entry is the idle task that was kept and the other one is the surplus.
  const std::uint64_t surplus = group[0]->id == a ? b : a;
  for (const auto& entry : group) {
    EXPECT_EQ(entry->record->management_marks & kDeleteMark, 0);
    EXPECT_NE(entry->record->flags & kFlagStartup, 0u);
    EXPECT_EQ(entry->record->mutexes, kCommonMutex);
  }
  // The surplus task was written (updated, then its mark cleared) before it was deleted.
  std::size_t writes = 0, deleted = 0;
  for (std::uint32_t n = mark; n < Peer().Count(); ++n) {
    const std::vector<unsigned char> message = Peer().Message(n);
    // The id in a message is compared through its low 32 bits at byte 12, hence the cast. In the
    // word at byte 4, command 0 is a store and command 1 a delete.
    if (WordAt(message, 12) != static_cast<std::uint32_t>(surplus)) continue;
    if (WordAt(message, 4) == 0) ++writes;
    if (WordAt(message, 4) == 1) ++deleted;
  }
  EXPECT_EQ(writes, 2u);
  EXPECT_EQ(deleted, 1u);
}

TEST_F(Manager, ModifyCreatesMissingTasksMarkedBeforeTheirTriggers) {
  Store(Id(1));
  TaskHolder holder(Id(1), {5, 6, 7});
  const std::uint32_t mark = Peer().Count();
  ASSERT_FALSE(manager_.Modify(holder.task));
  std::size_t creates = 0;
  for (std::uint32_t n = mark; n < Peer().Count(); ++n) {
    const std::vector<unsigned char> message = Peer().Message(n);
    // A store that names id 0 creates a task. One task exists for three alarms, so two such stores
    // are expected.
    if (WordAt(message, 4) != 0 || WordAt(message, 12) != 0) continue;
    ++creates;
    // The record starts at byte 16 of the message, with the flags as its first word and the marks
    // at offset 3327. A new task has to carry its marks and no startup flag from the first store
    // on, so that an interrupted change does not leave a task that could start or be listed.
    EXPECT_EQ(message[16 + 3327], kCreatedMarks);
    EXPECT_EQ(WordAt(message, 16) & kFlagStartup, 0u);  // no trigger yet
  }
  EXPECT_EQ(creates, 2u);
  const NativeTaskList group = ReadGroup(Id(1));
  ASSERT_EQ(group.size(), 3u);
  for (const auto& entry : group) EXPECT_EQ(entry->record->management_marks & kDeleteMark, 0);
}

TEST_F(Manager, ModifyWithoutAlarmKeepsTheLowestTaskWithoutTrigger) {
  struct Case {
    std::uint32_t lowest_flags;
    std::uint32_t flags;
  };
  // The startup flag has to go in both rows, while the enabled bit is taken over from the old
  // record: set in the first row, clear in the second. Hidden is set although the task is visible,
  // and the token flag comes from the missing account.
  const Case cases[] = {{kFlagEnabled | kFlagStartup, kFlagEnabled | kFlagHidden | kFlagToken},
                        {kFlagStartup, kFlagHidden | kFlagToken}};
  for (const Case& c : cases) {
    ASSERT_EQ(Peer().Control("clear"), "ok");
    task_parameters lowest{};
    lowest.flags = c.lowest_flags;
    lowest.mutexes = 0x8;
    const std::wstring text = GuidText(Id(1));
    std::memcpy(lowest.guid, text.c_str(), 2 * text.size());
    const std::uint64_t kept = StoreNative(lowest)->id;
    // A second task with a higher id, which Modify has to delete: without an alarm a single native
    // task remains, the one with the lowest id.
    Store(Id(1), kFlagEnabled | kFlagStartup);
    TaskHolder holder(Id(1));
    holder.task.visible = 1;
    ASSERT_FALSE(manager_.Modify(holder.task));
    const NativeTaskList group = ReadGroup(Id(1));
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(group[0]->id, kept);
    EXPECT_EQ(group[0]->record->flags, c.flags);
    EXPECT_EQ(group[0]->record->flags_ex & kExShellAuto, kExShellAuto);
    EXPECT_EQ(group[0]->record->flags_later & (kLaterMutexes | kLaterAccount), kLaterMutexes | kLaterAccount);
    EXPECT_EQ(group[0]->record->mutexes, 0x8u);  // the rule of the common mutex is not applied here
  }
}

TEST_F(Manager, ModifyKeepsDisabledStateAndMutexBits) {
  task_parameters record{};
  record.flags = kFlagStartup;
  record.mutexes = 0x10;
  const std::wstring text = GuidText(Id(1));
  std::memcpy(record.guid, text.c_str(), 2 * text.size());
  const std::uint64_t id = StoreNative(record)->id;
  TaskHolder holder(Id(1), {5});
  ASSERT_FALSE(manager_.Modify(holder.task));
  const task_parameters back = Read(id);
  EXPECT_EQ(back.flags & kFlagEnabled, 0u);
  // The common mutex is added to the bits already there: 0x10 becomes 0x12. The disabled state is
  // kept as well, so changing a task does not switch it on.
  EXPECT_EQ(back.mutexes, 0x12u);

  const std::uint32_t mark = Peer().Count();
  TaskHolder none(Id(2), {5});
  // Modify does not create a task for a GUID that has none; the single lookup is all that is sent.
  EXPECT_EQ(Common::Error::GetCode(manager_.Modify(none.task)), 0x00090063u);
  EXPECT_EQ(CommandsSince(mark), (std::vector<std::uint32_t>{27}));
}

TEST_F(Manager, ModifyFailuresLeaveTheRecordsFromBefore) {
  const std::uint64_t a = Store(Id(1), kFlagEnabled | kFlagTime);
  const std::uint64_t b = Store(Id(1), kFlagEnabled | kFlagTime);
  const Records before = All();
  // With the time-interval condition the conversions store every native task once before the updater does.
  struct Case {
    std::string failure;
    bool interval;
    std::uint32_t command_units;
    std::uint32_t code;
  };
  // The skips follow from the order of stores per task. Without the condition a task is updated
  // and then has its mark cleared, so skip 1 hits the clearing. With the condition its own store
  // comes first, so the same clearing needs skip 2 and the update skip 1. In the middle row
  // nothing is injected: a command line of 255 characters is itself refused.
  const Case cases[] = {
      {Command(0, b, 87), false, 0, 0x00090061},     // the updater's store of the second task
      {Command(0, a, 87, 1), false, 0, 0x0009003D},  // clearing the first task's mark
      {"", true, 255, 0x00090008},                   // the command line, after the conditions' stores
      {Command(0, b, 87, 1), true, 0, 0x00090061},
      {Command(0, a, 87, 2), true, 0, 0x0009003D},
  };
  for (const Case& c : cases) {
    // Three alarms for two existing tasks force the creation of a third, so the comparison with
    // the earlier records also shows that the new one was removed again.
    TaskHolder holder(Id(1), {5, 6, 7});
    if (c.interval) {
      auto* interval = NewRecord<TimeIntervalCondition>(ConditionType::TimeInterval, nullptr);
      interval->duration = 600;
      ASSERT_TRUE(AppendSharedItem(holder.task.schedule.conditions, interval));
    }
    const std::wstring command(c.command_units, L'c');
    ASSERT_TRUE(AssignWideString(holder.task.command_line, command.c_str(), c.command_units));
    if (!c.failure.empty()) Control(c.failure);
    EXPECT_EQ(Common::Error::GetCode(manager_.Modify(holder.task)), c.code) << c.failure;
    // Each case starts from what the previous one left, so the comparison also guards the rows
    // that follow.
    EXPECT_EQ(All(), before) << c.failure;
    const NativeTaskList group = ReadGroup(Id(1));
    ASSERT_EQ(group.size(), 2u) << c.failure;
    for (const auto& entry : group) EXPECT_EQ(entry->record->flags, kFlagEnabled | kFlagTime) << c.failure;
  }
}

// The values the conditions store beside the records go back with them: host, IP ranges, allowed and banned
// networks, as the service held them before (the command line fails after the conditions' stores).
TEST_F(Manager, AFailedModifyPutsTheConditionValuesBack) {
  const std::uint64_t a = Store(Id(1), kFlagEnabled | kFlagTime);
  ASSERT_FALSE(manager_.SetHostToBeAvailable(a, "old.example", 11, 7));
  ASSERT_FALSE(manager_.SetIPRanges(a, "10.0.0.1-10.0.0.9", 17));
  ASSERT_FALSE(manager_.SetAllowedWiFis(a, "home", 4));
  ASSERT_FALSE(manager_.SetBannedWiFis(a, "cafe", 4));
  // Returns a text allocated by the library; the record it is put into owns it and frees it
  // through the release function given to NewRecord.
  const auto text = [](const wchar_t* units) {
    ScheduleWideString out{};
    EXPECT_TRUE(AssignWideString(out, units, static_cast<std::uint32_t>(std::wcslen(units))));
    return out;
  };
  TaskHolder holder(Id(1), {5});
  auto* host = NewRecord<WhenHostAvailableCondition>(ConditionType::WhenHostAvailable, ReleaseOneText);
  host->host = text(L"new.example");
  host->port = 9;
  auto* ranges = NewRecord<IpRangesCondition>(ConditionType::IpRanges, ReleaseTextArray);
  // The array is built by hand with a single element, so count and capacity are both 1. It comes
  // from the library's allocator, since the record's release function and not this test disposes
  // of it.
  ranges->ranges.data = static_cast<ScheduleWideString*>(ScheduleAllocMemory(sizeof(ScheduleWideString)));
  ranges->ranges.capacity = ranges->ranges.count = 1;
  ranges->ranges.data[0] = text(L"192.168.1.1");
  auto* allowed = NewRecord<WifiCondition>(ConditionType::WhenOnAllowedWifi, ReleaseOneText);
  allowed->networks = text(L"office");
  auto* banned = NewRecord<WifiCondition>(ConditionType::UnlessOnBannedWifi, ReleaseOneText);
  banned->networks = text(L"airport");
  for (void* condition : std::initializer_list<void*>{host, ranges, allowed, banned})
    ASSERT_TRUE(AppendSharedItem(holder.task.schedule.conditions, condition));
  const std::wstring command(255, L'c');
  ASSERT_TRUE(AssignWideString(holder.task.command_line, command.c_str(), 255));
  // Taken after the four setters, so any change they made to the record itself belongs to the
  // state that has to come back.
  const Records before = All();

  // The error must be that of the command line. The old values read back below differ from the new
  // ones in each of the four places, so a value left over from the attempt would show.
  EXPECT_EQ(Common::Error::GetCode(manager_.Modify(holder.task)), 0x00090008u);
  EXPECT_EQ(All(), before);
  ScheduleWideString kept_host{};
  std::uint32_t port = 0;
  ASSERT_FALSE(manager_.GetHostToBeAvailable(a, kept_host, port));
  EXPECT_EQ(std::wstring(TextOf(kept_host), kept_host.length), L"old.example");
  EXPECT_EQ(port, 7u);
  FreeWideString(kept_host);
  const struct {
    Common::Error (SchedulerManager::*get)(std::uint64_t, ScheduleBuffer*);
    const char* value;
  } blocks[] = {{&SchedulerManager::GetIPRanges, "10.0.0.1-10.0.0.9"},
                {&SchedulerManager::GetAllowedWiFis, "home"},
                {&SchedulerManager::GetBannedWiFis, "cafe"}};
  for (const auto& block : blocks) {
    ScheduleBuffer buffer{};
    ASSERT_FALSE((manager_.*block.get)(a, &buffer)) << block.value;
    // The value is built from the length, so it does not depend on a terminator in the buffer. The
    // buffer belongs to the caller and is freed after each round.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data), buffer.length), block.value);
    ScheduleFreeMemory(buffer.data);
  }

  // A task that cannot be put back (its second store, after the condition's, fails): the error says so
  // below its own head.
  TaskHolder interval_holder(Id(1), {5});
  auto* interval = NewRecord<TimeIntervalCondition>(ConditionType::TimeInterval, nullptr);
  interval->duration = 600;
  ASSERT_TRUE(AppendSharedItem(interval_holder.task.schedule.conditions, interval));
  ASSERT_TRUE(AssignWideString(interval_holder.task.command_line, command.c_str(), 255));
  Control(Command(0, a, 87, 1));
  const Common::Error not_back = manager_.Modify(interval_holder.task);
  EXPECT_EQ(Common::Error::GetCode(not_back), 0x00090008u);
  EXPECT_EQ(Common::Error::GetCode(Common::Error::GetInner(not_back)), kStoreFailedCode);
}

// Every per-task value the service holds beside a record, as text: numbers, texts, the task-finished GUID and
// the drive-space volumes in the service's order (a value that cannot be read shows as "-").
std::map<std::string, std::string> ServiceValuesOf(SchedulerManager& manager, std::uint64_t id) {
  std::map<std::string, std::string> values;
  const struct {
    const char* name;
    Common::Error (SchedulerManager::*get)(std::uint64_t, std::uint32_t&);
  } numbers[] = {{"criteria", &SchedulerManager::GetTaskFinishedCriteria},
                 {"finished interval", &SchedulerManager::GetTaskFinishedSecondsInterval},
                 {"policy flag", &SchedulerManager::GetTaskFinishedPolicyFlag},
                 {"event id", &SchedulerManager::GetEventLogMessageEventID},
                 {"event type", &SchedulerManager::GetEventLogMessageEventType},
                 {"device hash", &SchedulerManager::GetDeviceChangedHash},
                 {"device action", &SchedulerManager::GetDeviceChangedActionType},
                 {"policy use interval", &SchedulerManager::GetTimeSinceLastPolicyUseSecondsInterval},
                 {"retries", &SchedulerManager::GetTaskFailedRetriesMax},
                 {"retry interval", &SchedulerManager::GetTaskFailedSecondsInterval},
                 {"trigger delay", &SchedulerManager::GetMaxDelayForTrigger}};
  for (const auto& number : numbers) {
    std::uint32_t value = 0;
    // An error object converts to true when it holds an error, so a value that cannot be read
    // shows as "-" and still takes part in the comparison.
    values[number.name] = (manager.*number.get)(id, value) ? "-" : std::to_string(value);
  }
  const struct {
    const char* name;
    Common::Error (SchedulerManager::*get)(std::uint64_t, ScheduleWideString&);
  } texts[] = {{"sid", &SchedulerManager::GetLogonLogoffSid},
               {"channel", &SchedulerManager::GetEventLogMessageEventChannel},
               {"source", &SchedulerManager::GetEventLogMessageEventSource},
               {"device", &SchedulerManager::GetDeviceChangedID},
               {"policy", &SchedulerManager::GetTimeSinceLastPolicyUsePolicyGuid}};
  for (const auto& text : texts) {
    ScheduleWideString value{};
    const bool failed = static_cast<bool>((manager.*text.get)(id, value));
    values[text.name] = failed ? "-" : Common::WideToUtf8(TextOf(value), value.length);
    // Freed on the failed path too; the text is a new empty one in each round.
    FreeWideString(value);
  }
  GUID guid{};
  const bool no_guid = static_cast<bool>(manager.GetTaskFinishedTaskGuid(id, guid));
  const std::wstring guid_text = GuidText(guid);
  // Copying character by character is enough, as the text of a GUID consists of ASCII characters.
  values["finished task"] = no_guid ? "-" : std::string(guid_text.begin(), guid_text.end());
  ScheduleWideString volume{};
  for (;;) {
    int end = 0;
    std::uint64_t threshold = 0, current = 0, last = 0;
    const Common::Error error = manager.DrvSpaceReadNextVolume(id, &end, volume, &threshold, &current, &last);
    // The end of the list and an error both stop the loop. A list that cannot be read therefore
    // gives no "volumes" entry, or a shorter one, and differs from a full list in the comparison.
    if (end != 0 || error) break;
    // Only the threshold goes into the text, as in "C:=100;". The current and last values read
    // with it are left out.
    values["volumes"] +=
        Common::WideToUtf8(TextOf(volume), volume.length) + "=" + std::to_string(threshold) + ";";
  }
  FreeWideString(volume);
  return values;
}

// The alarms, the conditions and the schedule of a failed Modify store values of every kind into the tasks it
// reuses; all go back as the service held them before, the drive-space volume list without the new volume.
// Without a storing condition no record is stored before the failure: the values written by id go back all
// the same.
TEST_F(Manager, AFailedModifyPutsEveryKindOfValueBack) {
  for (const bool storing_conditions : {true, false}) {
    SCOPED_TRACE(storing_conditions ? "with storing conditions" : "without a storing condition");
    ASSERT_EQ(Peer().Control("clear"), "ok");
    std::vector<std::uint64_t> ids;
    // Five tasks for the five alarms below, so that each alarm has a reused task to write its
    // values into.
    for (int i = 0; i < 5; ++i) ids.push_back(Store(Id(1), kFlagEnabled | kFlagTime));
    for (const std::uint64_t id : ids) {
      // The counter starts from the task's id and goes up with each value, so no two settings of a
      // task share a number. A value put back in the wrong place or into a neighbouring task would
      // then show.
      std::uint32_t n = static_cast<std::uint32_t>(id % 1000);
      for (auto set :
           {&SchedulerManager::SetTaskFinishedCriteria, &SchedulerManager::SetTaskFinishedSecondsInterval,
            &SchedulerManager::SetTaskFinishedPolicyFlag, &SchedulerManager::SetEventLogMessageEventID,
            &SchedulerManager::SetEventLogMessageEventType, &SchedulerManager::SetDeviceChangedHash,
            &SchedulerManager::SetDeviceChangedActionType,
            &SchedulerManager::SetTimeSinceLastPolicyUseSecondsInterval,
            &SchedulerManager::SetTaskFailedRetriesMax, &SchedulerManager::SetTaskFailedSecondsInterval,
            &SchedulerManager::SetMaxDelayForTrigger}) {
        ASSERT_FALSE((manager_.*set)(id, n++));
      }
      using TextSetter = Common::Error (SchedulerManager::*)(std::uint64_t, const char*, std::uint32_t);
      // Naming the pointer type picks the overload that takes a character pointer and a length.
      for (const TextSetter set : {TextSetter{&SchedulerManager::SetLogonLogoffSid},
                                   TextSetter{&SchedulerManager::SetEventLogMessageEventChannel},
                                   TextSetter{&SchedulerManager::SetEventLogMessageEventSource},
                                   TextSetter{&SchedulerManager::SetDeviceChangedID},
                                   TextSetter{&SchedulerManager::SetTimeSinceLastPolicyUsePolicyGuid}}) {
        const std::string old = "old-" + std::to_string(n++);
        ASSERT_FALSE((manager_.*set)(id, old.c_str(), static_cast<std::uint32_t>(old.size())));
      }
      ASSERT_FALSE(manager_.SetTaskFinishedTaskGuid(id, Id(70 + n)));
      // Eleven numbers and five texts have raised the counter by 16 by now. For an id whose
      // remainder is 4 the thresholds are 120 for C: and 220 for D:, which is what the check below
      // works out for the first task.
      ASSERT_FALSE(manager_.DrvSpaceAddVolume(id, L"C:", 100 + n));
      ASSERT_FALSE(manager_.DrvSpaceAddVolume(id, L"D:", 200 + n));
    }
    std::vector<std::map<std::string, std::string>> before;
    for (const std::uint64_t id : ids) before.push_back(ServiceValuesOf(manager_, id));
    ASSERT_EQ(before[0]["volumes"], "C:=" + std::to_string(100 + ids[0] % 1000 + 16) +
                                        ";D:=" + std::to_string(200 + ids[0] % 1000 + 16) + ";");

    const auto text = [](const wchar_t* units) {
      ScheduleWideString out{};
      EXPECT_TRUE(AssignWideString(out, units, static_cast<std::uint32_t>(std::wcslen(units))));
      return out;
    };
    TaskHolder holder(Id(1));
    auto* logon = NewRecord<LogonAlarm>(AlarmType::Logon, ReleaseOneText);
    logon->user_scope = 1;
    logon->user_sid = text(L"S-1-5-21-1-2-3-1001");
    auto* drive = NewRecord<DriveSpaceAlarm>(AlarmType::DriveSpace, ReleaseVolumeList);
    InitItemList(drive->volumes);
    // A volume that none of the tasks had before: if the old list came back with this one still in
    // it, the comparison would fail.
    ASSERT_TRUE(AppendVolume(drive->volumes, L"E:", 300));
    auto* finished = NewRecord<TaskFinishedAlarm>(AlarmType::TaskFinished, nullptr);
    finished->task_guid = Id(88);
    finished->seconds_interval = 5;
    finished->criteria = 1;
    auto* event = NewRecord<EventLogMessageAlarm>(AlarmType::EventLogMessage, ReleaseTwoTexts);
    event->channel = text(L"System");
    event->source = text(L"new source");
    event->event_id = 9;
    event->event_type = 2;
    auto* device = NewRecord<DeviceChangedAlarm>(AlarmType::DeviceChanged, ReleaseOneText);
    device->device_id = text(L"USB\\new");
    device->hash = 7;
    device->action_type = 1;
    for (void* alarm : std::initializer_list<void*>{logon, drive, finished, event, device})
      ASSERT_TRUE(AppendSharedItem(holder.task.schedule.alarms, alarm));
    if (storing_conditions) {
      auto* backup = NewRecord<TimeSinceLastBackupCondition>(ConditionType::TimeSinceLastBackup, nullptr);
      backup->policy_guid = Id(99);
      backup->seconds_interval = 60;
      auto* plugged = NewRecord<DeviceChangedCondition>(ConditionType::DeviceChanged, ReleaseOneText);
      plugged->device_id = text(L"USB\\condition");
      plugged->hash = 8;
      for (void* condition : std::initializer_list<void*>{backup, plugged})
        ASSERT_TRUE(AppendSharedItem(holder.task.schedule.conditions, condition));
    }
    // These three values belong to the schedule and not to an alarm or a condition, so they cover
    // a third place from which Modify writes by id.
    holder.task.schedule.retries_max = 4;
    holder.task.schedule.retry_interval = 30;
    holder.task.schedule.max_delay_for_trigger = 120;
    // The command line of 255 characters is what makes Modify fail, after the values have been
    // written.
    const std::wstring command(255, L'c');
    ASSERT_TRUE(AssignWideString(holder.task.command_line, command.c_str(), 255));
    const Records records = All();

    EXPECT_EQ(Common::Error::GetCode(manager_.Modify(holder.task)), 0x00090008u);
    EXPECT_EQ(All(), records);
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ServiceValuesOf(manager_, ids[i]), before[i]) << i;
  }
}

// The alarm lines of the management task as GetList builds it.
std::string AlarmLines(SchedulerManager& manager, const GUID& id) {
  ItemList ids{}, tasks{};
  InitItemList(ids);
  InitItemList(tasks);
  AppendGuid(ids, id);
  std::string lines;
  EXPECT_FALSE(manager.GetList(ids, tasks));
  // When the list has no single task the result is empty, the same text as for a task without
  // alarms.
  if (tasks.count == 1) {
    std::istringstream described(Describe(reinterpret_cast<TaskListNode*>(tasks.first)->task));
    for (std::string line; std::getline(described, line);) {
      // Searching backwards from position 0 can match only at the start of the line, which makes
      // this a prefix test.
      if (line.rfind("alarm ", 0) == 0) lines += line + "\n";
    }
  }
  FreeTasks(tasks);
  FreeNodes(ids);
  return lines;
}

// A successful Modify stores the alarm it was given: a reused task's old drive-space volumes go, also when
// the task is left without an alarm (volumes left would read back as a drive-space alarm).
TEST_F(Manager, ModifyReplacesTheDriveSpaceVolumes) {
  const struct {
    const wchar_t* volume;  // of the new alarm; none: no alarm
    const char* alarms;
  } cases[] = {{L"D:", "alarm 128 count 1: 'D:'=300\n"}, {nullptr, ""}};
  for (const auto& c : cases) {
    ASSERT_EQ(Peer().Control("clear"), "ok");
    // Returns nothing, so that the ASSERT macros can be used in it. The volume list must be
    // initialised before a volume is appended to it.
    const auto with_volume = [](TaskHolder& holder, const wchar_t* volume, std::uint64_t threshold) {
      auto* drive = NewRecord<DriveSpaceAlarm>(AlarmType::DriveSpace, ReleaseVolumeList);
      InitItemList(drive->volumes);
      ASSERT_TRUE(AppendVolume(drive->volumes, volume, threshold));
      ASSERT_TRUE(AppendSharedItem(holder.task.schedule.alarms, drive));
    };
    TaskHolder deployed(Id(1));
    with_volume(deployed, L"C:", 100);
    ASSERT_FALSE(manager_.Deploy(deployed.task));
    ASSERT_EQ(AlarmLines(manager_, Id(1)), "alarm 128 count 1: 'C:'=100\n");
    TaskHolder changed(Id(1));
    // In the second case the holder stays without an alarm, and the expected text is empty
    // although the task still exists.
    if (c.volume != nullptr) with_volume(changed, c.volume, 300);
    ASSERT_FALSE(manager_.Modify(changed.task));
    EXPECT_EQ(AlarmLines(manager_, Id(1)), c.alarms);
  }
}

// A reused task whose drive-space volumes cannot be read keeps them: Modify fails before clearing them, as a
// failed alarm does, and the service holds what it held, whether the task gets an alarm or is left without.
TEST_F(Manager, AModifyThatCannotReadAVolumeListLeavesIt) {
  for (const bool alarm : {true, false}) {
    SCOPED_TRACE(alarm ? "with an alarm" : "without an alarm");
    ASSERT_EQ(Peer().Control("clear"), "ok");
    const std::uint64_t id = Store(Id(1), kFlagEnabled | kFlagTime);
    ASSERT_FALSE(manager_.DrvSpaceAddVolume(id, L"C:", 100));
    const Records records = All();
    // Read before the failure is planted, because this helper reads the volume list itself and
    // would use the failure up before Modify runs.
    const std::map<std::string, std::string> values = ServiceValuesOf(manager_, id);
    ASSERT_EQ(values.at("volumes"), "C:=100;");
    // Both forms matter, since a task that gets an alarm and one left without take different ways
    // to clearing the volumes.
    TaskHolder holder(Id(1), alarm ? std::vector<std::uint16_t>{5} : std::vector<std::uint16_t>{});
    Control(Command(25, id, 87));  // the first read of the volume list
    const Common::Error failed = manager_.Modify(holder.task);
    EXPECT_EQ(Common::Error::GetCode(failed), 0x00090064u);
    EXPECT_TRUE(static_cast<bool>(Common::Error::GetInner(failed)));
    EXPECT_EQ(All(), records);
    EXPECT_EQ(ServiceValuesOf(manager_, id), values);
  }
}

TEST_F(Manager, RemoveMarksThenDeletesAndReportsFailedDeletes) {
  EXPECT_EQ(Common::Error::GetCode(manager_.Remove(GUID{})), 0x00090017u);
  std::uint32_t mark = Peer().Count();
  // Removing a GUID that has no tasks is a success and costs the one lookup.
  ASSERT_FALSE(manager_.Remove(Id(1)));
  EXPECT_EQ(CommandsSince(mark), (std::vector<std::uint32_t>{27}));

  const std::uint64_t a = Store(Id(1));
  const std::uint64_t b = Store(Id(1));
  // The marking store goes through for both tasks and the second delete is refused. That task
  // stays in the service, but disabled and delete-marked, so it is no longer enumerated under its
  // GUID.
  Control(Command(1, b, 87));
  const Common::Error error = manager_.Remove(Id(1));
  EXPECT_EQ(Common::Error::GetCode(error), 0x0009008Bu);
  const Records left = All();
  EXPECT_EQ(left.count(a), 0u);
  ASSERT_EQ(left.count(b), 1u);
  const task_parameters kept = Read(b);
  EXPECT_EQ(kept.flags & kFlagEnabled, 0u);
  EXPECT_EQ(kept.management_marks & kDeleteMark, kDeleteMark);
  NativeTaskMap tasks;
  ASSERT_FALSE(manager_.EnumerateTasks(Id(1), tasks, false));
  EXPECT_TRUE(tasks.empty());

  const std::uint64_t c = Store(Id(2));
  // Here the marking store itself is refused. The code is a different one, and the task must still
  // exist because it was not marked.
  Control(Command(0, c, 87));
  EXPECT_EQ(Common::Error::GetCode(manager_.Remove(Id(2))), 0x0009003Fu);
  EXPECT_EQ(All().count(c), 1u);
}

TEST_F(Manager, RunResultKinds) {
  const std::uint64_t id = Store(Id(1));
  struct Case {
    std::uint32_t kind;
    bool wait;
    std::uint32_t code;
  };
  // Each row gives the kind the service answers with, whether the caller waits, and the expected
  // code. Kind 7 is the one listed with both settings: it succeeds with waiting and gives 0x90071
  // without.
  const Case cases[] = {{0, false, 0},       {1, false, 0x9005C}, {2, true, 0x9006F}, {3, false, 0},
                        {4, true, 0},        {5, false, 0},       {6, true, 0x9005E}, {7, true, 0},
                        {7, false, 0x90071}, {8, false, 0x90060}, {9, true, 0}};
  for (const Case& c : cases) {
    Control("field 4 20 " + std::to_string(c.kind));
    EXPECT_EQ(Common::Error::GetCode(manager_.RunInt(false, Id(1), c.wait)), c.code) << c.kind << c.wait;
  }
  Control("field 4 20 7");
  // For kind 7 without waiting the manager also sends command 6, the one Stop cancels with. When
  // that is refused, 0x00090074 takes the place of 0x00090071.
  Control(Command(6, id, 87));
  EXPECT_EQ(Common::Error::GetCode(manager_.RunInt(false, Id(1), false)), 0x00090074u);
  Control("field 4 20 5");
  Control(Command(4, id, 87));
  EXPECT_EQ(Common::Error::GetCode(manager_.RunInt(false, Id(1), false)), 0x00090070u);
  // The same refusal of command 4, but without a new field line for the kind, gives the plain code
  // 0x00090048 instead of 0x00090070.
  Control(Command(4, id, 87));
  EXPECT_EQ(Common::Error::GetCode(manager_.RunInt(false, Id(1), false)), 0x00090048u);
  // With the first argument true the run goes through command 88, and kinds 1, 6 and 8, which give
  // errors for command 4, are accepted.
  for (const std::uint32_t kind : {1u, 6u, 7u, 8u}) {
    Control("field 88 20 " + std::to_string(kind));
    EXPECT_FALSE(manager_.RunInt(true, Id(1), true)) << kind;
  }
  EXPECT_EQ(Common::Error::GetCode(manager_.RunInt(false, Id(2), false)), 0x00090047u);
  Control(Command(3, id, 87));
  EXPECT_EQ(Common::Error::GetCode(manager_.RunInt(false, Id(1), false)), 0x00090049u);

  // The failed flags travel with the serialised error.
  Control("field 4 20 6");
  Control("field 4 2276 4660");
  ScheduleErrorInfo info{};
  // Sends the error through its serialised form and back, so the checks below see what a caller on
  // the far side of the interface gets. 4660 is the value planted in the answer.
  StoreError(&info, manager_.RunInt(false, Id(1), false));
  const Common::Error back = TakeError(info);
  ASSERT_EQ(Common::Error::GetCode(back), 0x0009005Eu);
  const Common::ErrorRecord* record = back.Record();
  EXPECT_STREQ(record->kind->GetFieldNames(record), "failedFlags,$module");
  EXPECT_EQ(record->kind->GetNumberField(record, "failedFlags"), 4660u);
}

TEST_F(Manager, RunWithWaitOnADeployedTaskSetsTheLaterMutexes) {
  TaskHolder holder(Id(1));
  ASSERT_FALSE(manager_.Deploy(holder.task));
  // The later-mutexes bit must be set on the stored record after a run with waiting, so such a run
  // changes the task and does not merely start it.
  ASSERT_FALSE(manager_.RunInt(false, Id(1), true));
  const NativeTaskList group = ReadGroup(Id(1));
  ASSERT_EQ(group.size(), 1u);
  EXPECT_NE(group[0]->record->flags_later & kLaterMutexes, 0u);
  EXPECT_NE(group[0]->record->flags_ex & 0x4000000u, 0u);

  ScheduleDateTime when{{1, 2, 3}, {4, 5, 2030}, 1};
  const std::uint32_t mark = Peer().Count();
  ASSERT_FALSE(manager_.SimulateTaskRunning(Id(1), &when, 9));
  EXPECT_EQ(CountOf(CommandsSince(mark), 113), 1u);
  // An unknown GUID and a refused command give the codes RunInt uses for the same two situations.
  EXPECT_EQ(Common::Error::GetCode(manager_.SimulateTaskRunning(Id(2), nullptr, 9)), 0x00090047u);
  Control(Command(113, group[0]->id, 87));
  EXPECT_EQ(Common::Error::GetCode(manager_.SimulateTaskRunning(Id(1), nullptr, 9)), 0x00090048u);
}

TEST_F(Manager, StopCancelsEveryWaitingTask) {
  const std::uint64_t a = Store(Id(1));
  Store(Id(1));
  EXPECT_EQ(Common::Error::GetCode(manager_.Stop(Id(2), true)), 0x00090077u);
  std::uint32_t mark = Peer().Count();
  EXPECT_EQ(Common::Error::GetCode(manager_.Stop(Id(1), false)), 0x00090078u);
  // Three lookups for two tasks: one for each task found and one that meets the end. No command 6
  // is among them, so with false a GUID whose tasks are idle is reported and not cancelled.
  EXPECT_EQ(CommandsSince(mark), (std::vector<std::uint32_t>{27, 27, 27}));

  Control(Command(6, a, 15001));  // already running: ignored
  mark = Peer().Count();
  ASSERT_FALSE(manager_.Stop(Id(1), true));
  EXPECT_EQ(CountOf(CommandsSince(mark), 6), 2u);
  // The first task's cancel is refused, yet the second task still gets its own command; the
  // failure is reported afterwards.
  Control(Command(6, a, 87));
  mark = Peer().Count();
  EXPECT_EQ(Common::Error::GetCode(manager_.Stop(Id(1), true)), 0x00090079u);
  EXPECT_EQ(CountOf(CommandsSince(mark), 6), 2u);
}

TEST_F(Manager, GetListReplacesTheListOnlyOnSuccess) {
  TaskHolder holder(Id(1), {5, 6});
  ASSERT_FALSE(manager_.Deploy(holder.task));
  ItemList ids{}, tasks{};
  InitItemList(ids);
  InitItemList(tasks);
  AppendGuid(ids, Id(1));
  AppendGuid(ids, Id(9));  // no native task: no entry
  AppendGuid(ids, Id(1));  // its native tasks handed twice
  ASSERT_FALSE(manager_.GetList(ids, tasks));
  ASSERT_EQ(tasks.count, 1u);
  const Task& built = reinterpret_cast<TaskListNode*>(tasks.first)->task;
  EXPECT_EQ(GuidText(built.id), GuidText(Id(1)));
  // Two native tasks with one alarm each, handed over twice because the GUID is listed twice, give
  // four alarms in a single entry.
  EXPECT_EQ(built.schedule.alarms.count, 4u);

  Control(Command(27, 0xFFFFFFFF00000000, 87));
  EXPECT_EQ(Common::Error::GetCode(manager_.GetList(ids, tasks)), 0x0009008Cu);
  // The list still holds the task from the first call, so the caller can go on using it and has to
  // free it once.
  ASSERT_EQ(tasks.count, 1u);  // left as it was
  EXPECT_EQ(reinterpret_cast<TaskListNode*>(tasks.first)->task.schedule.alarms.count, 4u);
  FreeTasks(tasks);
  FreeNodes(ids);
}

TEST(ManagerLifecycle, CreationKeepsAnExistingManagerAndFollowsTheMode) {
  struct Case {
    std::uint32_t product, mode;
    bool exempt;
  };
  // Neither number decides alone: product 4 is exempt in mode 2 but not in mode 0, and product 3
  // in mode 1 but not in mode 2.
  const Case cases[] = {{4, 2, true}, {3, 2, false}, {3, 1, true}, {4, 0, false}};
  for (const Case& c : cases) {
    SchedulerManager* handle = nullptr;
    SchedulerManager::Create(handle, c.product, c.mode);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->mutex_exempt, c.exempt);
    EXPECT_EQ(handle->product, c.product);
    // Creating a manager does not open a session yet.
    EXPECT_EQ(handle->session, nullptr);
    SchedulerManager* kept = handle;
    // Called with a handle already in use and other numbers, Create must leave the pointer alone;
    // a replacement would leak the first manager. Destroy then resets the handle, so it can be
    // used for a new one.
    SchedulerManager::Create(handle, 9, 0);
    EXPECT_EQ(handle, kept);
    SchedulerManager::Destroy(handle);
    EXPECT_EQ(handle, nullptr);
  }
}

}  // namespace
