// The management exports as an outside product calls them: schedule.dll loaded by name, its exports found by
// GetProcAddress, records built from the public header and every block the library hands back freed with its
// ScheduleFreeMemory; the test peer stands in for the service and sends the change events.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/error_binary.h"
#include "schedule/lib/guid.h"
#include "schedule/lib/task_record.h"
#include "schedule/management/scheduler_manager.h"
#include "schedule/schedule_management_api.h"
#include "schedule/schedule_task_api.h"
#include "schedule_test_support.h"
#include "testing/folders.h"

namespace {

using namespace schedule_testing;
using namespace SchedulerVer3;
using namespace SchedulerVer3::ScheduleManagement;

#define SCHEDULE_DLL_EXPORTS(X)                                                                                   \
  X(ScheduleManagementInit) X(ScheduleManagementDestroy) X(ScheduleManagementConnectLocal)                       \
  X(ScheduleManagementDisconnect) X(ScheduleManagementIsConnected) X(ScheduleManagementDeploy)                   \
  X(ScheduleManagementModify) X(ScheduleManagementRemove) X(ScheduleManagementRunNow) X(ScheduleManagementStop)  \
  X(ScheduleManagementEnableOrDisableTask) X(ScheduleManagementGetList) X(ScheduleManagementGetIDs)              \
  X(ScheduleManagementGetTaskOwnerSid) X(ScheduleManagementCheckIsTaskAccountValid)                              \
  X(ScheduleManagementConfirmOrderedRun) X(ScheduleManagementPostponeRunTask)                                    \
  X(ScheduleManagementSetTaskAutoEnableDelay) X(ScheduleManagementSimulateTaskRunning)                           \
  X(ScheduleManagementGetCapabilities) X(ScheduleManagementGetNextWakeTime) X(ScheduleManagementGetPostponeRun)  \
  X(ScheduleManagementSetPostponeRun) X(ScheduleManagementSetShutdownText) X(ScheduleManagementSetShutdownTimeout) \
  X(ScheduleManagementSetTaskExitParams) X(ScheduleManagementLogonUserWithElevation) X(ScheduleManagementGetProduct) \
  X(ScheduleManagementSetGlobalStateChangeCallback) X(ScheduleManagementSetTaskStateChangeCallback)              \
  X(ScheduleManagementGetGlobalStateChangeCallback) X(ScheduleManagementGetTaskStateChangeCallback)              \
  X(ScheduleManagementGetNextStartTime) X(ScheduleFreeMemory) X(ScheduleReadTaskByGuid) X(ScheduleCreateTask)    \
  X(ScheduleReadNextTask) X(ScheduleConnectLocal) X(ScheduleDisconnect) X(ScheduleGetWaitID) X(ScheduleWaitChanges)  \
  X(ScheduleGetServiceStatus)

// The library's exports, each member named after its export.
struct Library {
  Library() : module(LoadLibraryW((native_testing::ProgramFolder() + L"\\schedule.dll").c_str())) {
#define SCHEDULE_LOAD(name) \
  name = reinterpret_cast<decltype(&::name)>(reinterpret_cast<void*>(GetProcAddress(module, #name)));
    SCHEDULE_DLL_EXPORTS(SCHEDULE_LOAD)
#undef SCHEDULE_LOAD
  }
  HMODULE module;
#define SCHEDULE_MEMBER(name) decltype(&::name) name = nullptr;
  SCHEDULE_DLL_EXPORTS(SCHEDULE_MEMBER)
#undef SCHEDULE_MEMBER
};

Library& Dll() {
  static Library library;
  return library;
}

GUID Id(std::uint32_t n) { return GUID{n, 0x4444, 0x5555, {9, 8, 7, 6, 5, 4, 3, 2}}; }

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The chain in a block of the library, which is freed and emptied.
Common::Error Take(ScheduleErrorInfo& info) {
  Common::Error error = Common::DeserializeError(info.data, info.size);
  Dll().ScheduleFreeMemory(info.data);
  info = {};
  return error;
}

std::uint32_t CodeOf(const Common::Error& error) { return error ? Common::Error::GetCode(error) : 0; }

// A management task with one startup alarm per delay (none: a manual task).
struct ProductTask {
  explicit ProductTask(const GUID& id, std::vector<std::uint16_t> delays = {}) {
    InitTask(task);
    task.id = id;
    for (const std::uint16_t delay : delays) {
      auto* alarm = NewRecord<StartupAlarm>(AlarmType::Startup, nullptr);
      alarm->delay = delay;
      AppendSharedItem(task.schedule.alarms, alarm);
    }
  }
  ~ProductTask() { DestroyTask(task); }
  Task task;
};

void AppendId(ItemList& ids, const GUID& id) {
  auto* node = static_cast<GuidListNode*>(ScheduleAllocMemory(sizeof(GuidListNode)));
  node->id = id;
  AppendNode(ids, &node->links);
}

std::vector<GUID> IdsOf(const ItemList& ids) {
  std::vector<GUID> out;
  WalkItemList(ids, [&](ItemListNode* node) {
    out.push_back(reinterpret_cast<GuidListNode*>(node)->id);
    return true;
  });
  return out;
}

// Frees a list the library filled, node by node.
void FreeIds(ItemList& ids) {
  WalkItemList(ids, [](ItemListNode* node) {
    Dll().ScheduleFreeMemory(node);
    return true;
  });
  InitItemList(ids);
}
void FreeTasks(ItemList& tasks) {
  WalkItemList(tasks, [](ItemListNode* node) {
    DestroyTask(reinterpret_cast<TaskListNode*>(node)->task);
    Dll().ScheduleFreeMemory(node);
    return true;
  });
  InitItemList(tasks);
}

// What the callbacks saw; a task callback may run an action of the test inside it.
struct Recorder {
  struct TaskCall {
    GUID id;
    std::uint8_t state;
    std::uint32_t code;
    std::uint32_t cause;
    void* context;
  };
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::uint32_t> events;
  std::vector<TaskCall> tasks;
  std::function<void()> inside_task;
  bool action_done = false;

  // Counts taken before the change is raised: the observer may have handled it by the time the raise returns.
  std::size_t EventCount() {
    std::lock_guard<std::mutex> hold(lock);
    return events.size();
  }
  std::size_t TaskCount() {
    std::lock_guard<std::mutex> hold(lock);
    return tasks.size();
  }

  template <typename Done>
  bool WaitFor(Done&& done) {
    std::unique_lock<std::mutex> hold(lock);
    // Generous: a loaded machine can hold the observer's thread or the peer back for seconds.
    return changed.wait_for(hold, std::chrono::seconds(30), [&] { return done(); });
  }
};
Recorder* g_recorder = nullptr;

void OnGlobal(std::uint32_t event) {
  std::lock_guard<std::mutex> hold(g_recorder->lock);
  g_recorder->events.push_back(event);
  g_recorder->changed.notify_all();
}

void OnTask(const GUID* id, std::uint8_t state, ScheduleErrorInfo* error, void* context) {
  const Common::Error chain = Common::DeserializeError(error->data, error->size);  // the library frees it
  const Common::Error cause = chain ? Common::Error::GetInner(chain) : Common::Error();
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> hold(g_recorder->lock);
    g_recorder->tasks.push_back({*id, state, CodeOf(chain), CodeOf(cause), context});
    action.swap(g_recorder->inside_task);
  }
  if (action) action();
  std::lock_guard<std::mutex> hold(g_recorder->lock);
  if (action) g_recorder->action_done = true;
  g_recorder->changed.notify_all();
}

class ManagementExports : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Dll().module, nullptr);
    ASSERT_TRUE(Peer().Running());
    Control("clear");
    g_recorder = &recorder_;
    Dll().ScheduleManagementInit(&handle_, kProduct, 0);
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    Dll().ScheduleManagementDestroy(&handle_);
    g_recorder = nullptr;
  }

  void Control(const std::string& line) { ASSERT_EQ(Peer().Control(line), "ok") << line; }
  void Connect() { ASSERT_EQ(Dll().ScheduleManagementConnectLocal(&handle_, nullptr), 1); }
  ScheduleSession** Slot() { return reinterpret_cast<ScheduleSession**>(handle_); }

  // The commands of the journal from message mark on.
  std::uint32_t CountCommand(std::uint32_t command, std::uint32_t mark = 0) {
    std::uint32_t count = 0;
    for (std::uint32_t n = mark, end = Peer().Count(); n < end; ++n) count += WordAt(Peer().Message(n), 4) == command;
    return count;
  }
  // Waits until the observer has asked for more changes twice, so that every change queued before has been
  // handled.
  void WaitForWaits(std::uint32_t waits = 2) {
    const std::uint32_t mark = Peer().Count();
    for (int i = 0; i < 600 && CountCommand(kWaitCommand, mark) < waits; ++i) Sleep(50);
    ASSERT_GE(CountCommand(kWaitCommand, mark), waits);
  }
  // The native id of the first native task of a deployed management task.
  std::uint64_t NativeId(const GUID& id) {
    std::uint64_t native = 0;
    task_parameters record{};
    EXPECT_EQ(Dll().ScheduleReadTaskByGuid(Slot(), &native, &record, GuidText(id).c_str(), nullptr, nullptr,
                                           nullptr, 0), 1);
    return native;
  }
  void Deploy(const GUID& id) {
    ProductTask task(id, {5});
    ScheduleErrorInfo error{};
    ASSERT_EQ(Dll().ScheduleManagementDeploy(&handle_, &task.task, &error), 1) << Common::Error::ToString(Take(error));
    Take(error);
  }
  void Event(std::uint32_t kind, std::uint64_t task, std::uint32_t extra = 0) {
    Control("event " + std::to_string(kind) + " " + std::to_string(task) + " " + std::to_string(extra));
  }

  static constexpr std::uint32_t kProduct = 7;
  static constexpr std::uint32_t kWaitCommand = 93;
  SchedulerManagerHandle handle_ = nullptr;
  Recorder recorder_;
};

TEST_F(ManagementExports, InitKeepsAHeldObjectAndTakesTheMutexMode) {
  SchedulerManagerHandle held = handle_;
  Dll().ScheduleManagementInit(&handle_, 9, 1);
  EXPECT_EQ(handle_, held);
  EXPECT_EQ(Dll().ScheduleManagementGetProduct(&handle_), kProduct);
  Dll().ScheduleManagementInit(nullptr, 1, 1);  // nothing to fill

  struct Case {
    std::uint32_t product, mode;
    bool exempt;
  };
  for (const Case& c : {Case{4, 2, true}, Case{5, 2, false}, Case{5, 1, true}, Case{4, 0, false}}) {
    SchedulerManagerHandle other = nullptr;
    Dll().ScheduleManagementInit(&other, c.product, c.mode);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->mutex_exempt, c.exempt) << c.product << " " << c.mode;
    EXPECT_EQ(Dll().ScheduleManagementIsConnected(&other), 0);
    Dll().ScheduleManagementDestroy(&other);
    EXPECT_EQ(other, nullptr);
  }
  EXPECT_EQ(Dll().ScheduleManagementGetProduct(nullptr), 0u);
  EXPECT_EQ(Dll().ScheduleManagementIsConnected(nullptr), 0);
  Dll().ScheduleManagementDestroy(nullptr);
}

TEST_F(ManagementExports, ArgumentChecksComeFirst) {
  ProductTask task(Id(1), {1});
  SchedulerManagerHandle empty = nullptr;
  const GUID id = Id(1);
  ItemList list;
  InitItemList(list);
  struct Case {
    const char* name;
    std::function<int(ScheduleErrorInfo*)> call;
    std::uint32_t code;
  };
  const std::vector<Case> cases = {
      {"deploy null task", [&](auto e) { return Dll().ScheduleManagementDeploy(&handle_, nullptr, e); }, 0x000901F6},
      {"deploy empty", [&](auto e) { return Dll().ScheduleManagementDeploy(&empty, &task.task, e); }, 0x000901F7},
      {"deploy no handle", [&](auto e) { return Dll().ScheduleManagementDeploy(nullptr, &task.task, e); }, 0x000901F6},
      {"remove null id", [&](auto e) { return Dll().ScheduleManagementRemove(&handle_, nullptr, e); }, 0x000901F6},
      {"list null ids", [&](auto e) { return Dll().ScheduleManagementGetList(&handle_, nullptr, &list, e); },
       0x000901F6},
      {"sid null buffer",
       [&](auto e) { return Dll().ScheduleManagementGetTaskOwnerSid(&handle_, &id, nullptr, e); }, 0x000901F6},
      {"disconnect empty", [&](auto e) { return Dll().ScheduleManagementDisconnect(&empty, e); }, 0x000901F7},
      {"connect no handle", [&](auto e) { return Dll().ScheduleManagementConnectLocal(nullptr, e); }, 0x000901F6},
      // Not connected: the task export the operation calls fails, and its error is the cause.
      {"remove unconnected", [&](auto e) { return Dll().ScheduleManagementRemove(&handle_, &id, e); }, 0},
  };
  for (const Case& c : cases) {
    ScheduleErrorInfo error{};
    EXPECT_EQ(c.call(&error), 0) << c.name;
    const Common::Error chain = Take(error);
    ASSERT_TRUE(chain) << c.name;
    if (c.code != 0) {
      EXPECT_EQ(CodeOf(chain), c.code) << c.name;
    } else {
      EXPECT_TRUE(Common::Error::Find(chain, 0x000901F7)) << c.name << ": " << Common::Error::ToString(chain);
    }
  }
}

TEST_F(ManagementExports, OperationsHandTheirChainBackEitherWay) {
  Connect();
  EXPECT_EQ(Dll().ScheduleManagementIsConnected(&handle_), 1);
  ScheduleErrorInfo error{};
  Deploy(Id(1));
  const GUID id = Id(1);
  ASSERT_EQ(Dll().ScheduleManagementEnableOrDisableTask(&handle_, &id, 0, &error), 1);
  EXPECT_EQ(error.size, 1u);  // the empty chain
  EXPECT_FALSE(Take(error));

  const GUID zero{};
  EXPECT_EQ(Dll().ScheduleManagementRemove(&handle_, &zero, &error), 0);
  EXPECT_EQ(CodeOf(Take(error)), 0x00090017u);
  EXPECT_EQ(Dll().ScheduleManagementRemove(&handle_, &zero, nullptr), 0);  // the result without a block too

  ProductTask again(Id(1), {1});
  EXPECT_EQ(Dll().ScheduleManagementDeploy(&handle_, &again.task, &error), 0);
  EXPECT_EQ(CodeOf(Take(error)), 0x00090014u);
}

TEST_F(ManagementExports, ForwardsTakeTheProductForKindZero) {
  Connect();
  struct Case {
    const char* name;
    std::function<int(std::uint32_t kind)> call;
    std::uint32_t command;
  };
  std::uint32_t value = 0;
  const std::vector<Case> cases = {
      {"get postpone", [&](auto k) { return Dll().ScheduleManagementGetPostponeRun(&handle_, &value, nullptr, k); },
       87},
      {"set postpone", [&](auto k) { return Dll().ScheduleManagementSetPostponeRun(&handle_, 1, nullptr, k); }, 86},
      {"timeout", [&](auto k) { return Dll().ScheduleManagementSetShutdownTimeout(&handle_, 30, nullptr, k); }, 91},
      {"text", [&](auto k) { return Dll().ScheduleManagementSetShutdownText(&handle_, L"bye", nullptr, k); }, 92},
  };
  for (const Case& c : cases) {
    for (const std::uint32_t kind : {0u, 3u}) {
      EXPECT_EQ(c.call(kind), 1) << c.name;
      const std::vector<unsigned char> sent = Peer().LastMessage();
      EXPECT_EQ(WordAt(sent, 4), c.command) << c.name;
      EXPECT_EQ(WordAt(sent, 12), kind == 0 ? kProduct : kind) << c.name;
    }
  }
  std::uint64_t wake = 1;
  EXPECT_EQ(Dll().ScheduleManagementGetNextWakeTime(&handle_, &wake, nullptr), 1);
}

TEST_F(ManagementExports, CapabilitiesWithoutAServiceHoldOnlyWhatEveryServiceHas) {
  ManagementCapabilities capabilities;
  std::memset(&capabilities, 0xFF, sizeof capabilities);
  ScheduleErrorInfo error{};
  EXPECT_EQ(Dll().ScheduleManagementGetCapabilities(&handle_, &capabilities, &error), 0);
  EXPECT_TRUE(Common::Error::Find(Take(error), 0x000901F7));
  EXPECT_EQ(capabilities.alarm_types, static_cast<std::uint32_t>(AlarmType::Once));
  EXPECT_EQ(capabilities.condition_types, static_cast<std::uint32_t>(ConditionType::OnceADay));
  EXPECT_EQ(capabilities.supports_system_wake_up + capabilities.supports_prevent_from_sleeping +
                capabilities.supports_exec_delay + capabilities.supports_auto_enable, 0);
}

TEST_F(ManagementExports, NextStartTimeOfTheTimeAndOnceAlarms) {
  ProductTask task(Id(1), {3});
  CalendarTime out;
  std::memset(&out, 0x5A, sizeof out);
  Dll().ScheduleManagementGetNextStartTime(&task.task.schedule, &out, nullptr);
  EXPECT_EQ(out.valid, 0);
  EXPECT_EQ(out.seconds, 0);

  // The export hands back what the library's own computation gives.
  auto* once = NewRecord<OnceAlarm>(AlarmType::Once, nullptr);
  *once = {once->header, {2, 3, 2040}, {0, 30, 12}, 0};
  AppendSharedItem(task.task.schedule.alarms, once);
  CalendarTime expected{};
  ScheduleNextStart(task.task.schedule, expected, nullptr);
  ASSERT_EQ(expected.valid, 1);
  Dll().ScheduleManagementGetNextStartTime(&task.task.schedule, &out, nullptr);
  EXPECT_EQ(out.valid, 1);
  EXPECT_EQ(out.seconds, expected.seconds);
  Dll().ScheduleManagementGetNextStartTime(nullptr, &out, nullptr);
  EXPECT_EQ(out.valid, 0);
}

TEST_F(ManagementExports, OneObserverThreadForBothCallbacks) {
  Connect();
  const std::uint32_t mark = Peer().Count();
  Dll().ScheduleManagementSetGlobalStateChangeCallback(&handle_, OnGlobal);
  Dll().ScheduleManagementSetTaskStateChangeCallback(&handle_, OnTask, &recorder_);
  EXPECT_EQ(Dll().ScheduleManagementGetGlobalStateChangeCallback(&handle_), &OnGlobal);
  EXPECT_EQ(Dll().ScheduleManagementGetTaskStateChangeCallback(&handle_), &OnTask);
  WaitForWaits();
  EXPECT_EQ(CountCommand(7, mark), 1u);  // one wait id asked for: one thread

  // Both callbacks null: the changes are taken and nobody is called.
  Dll().ScheduleManagementSetGlobalStateChangeCallback(&handle_, nullptr);
  Dll().ScheduleManagementSetTaskStateChangeCallback(&handle_, nullptr, nullptr);
  Event(10, 0);
  WaitForWaits();
  Dll().ScheduleManagementSetGlobalStateChangeCallback(&handle_, OnGlobal);
  Event(11, 0);
  ASSERT_TRUE(recorder_.WaitFor([&] { return !recorder_.events.empty(); }));
  EXPECT_EQ(recorder_.events, std::vector<std::uint32_t>{2});
  EXPECT_EQ(CountCommand(7, mark), 1u);

  // Disconnect ends the thread; a new one retries its wait id until connected again, and Destroy ends it.
  ASSERT_EQ(Dll().ScheduleManagementDisconnect(&handle_, nullptr), 1);
  const std::uint32_t after = Peer().Count();
  Sleep(700);
  EXPECT_EQ(CountCommand(kWaitCommand, after), 0u);
  Dll().ScheduleManagementSetGlobalStateChangeCallback(&handle_, OnGlobal);
  Sleep(1200);
  Connect();
  Event(10, 0);
  ASSERT_TRUE(recorder_.WaitFor([&] { return recorder_.events.size() == 2; }));
  EXPECT_EQ(recorder_.events.back(), 1u);
  Dll().ScheduleManagementDestroy(&handle_);
  EXPECT_EQ(handle_, nullptr);
}

TEST_F(ManagementExports, TheObserverOutlivesFailedWaitsAndAServiceRestart) {
  Connect();
  Dll().ScheduleManagementSetGlobalStateChangeCallback(&handle_, OnGlobal);
  WaitForWaits(1);
  const std::uint32_t mark = Peer().Count();
  Control("reply 93 87 -");  // the next wait fails: a new wait id at once
  WaitForWaits();
  EXPECT_EQ(CountCommand(7, mark), 1u);
  Event(10, 0);
  ASSERT_TRUE(recorder_.WaitFor([&] { return recorder_.events.size() == 1; }));

  StopPeer();  // the pending wait and the wait ids fail until the service is back
  Sleep(1500);
  ASSERT_TRUE(Peer().Running());
  WaitForWaits(1);
  Event(11, 0);
  ASSERT_TRUE(recorder_.WaitFor([&] { return recorder_.events.size() == 2; }));
  EXPECT_EQ(recorder_.events, (std::vector<std::uint32_t>{1, 2}));
}

// A disconnect from another thread while commands and a change wait run on the session: the calls in flight
// end on the session they began with, the next ones find the slot empty, and the pending wait still gets the
// change that ends it.
TEST_F(ManagementExports, DisconnectWhileCommandsAndAWaitRunOnTheSession) {
  // The pending wait ends with the change alone, however long the callers take on a loaded machine.
  Control("waits 120000");
  ScheduleSession* session = nullptr;
  ASSERT_EQ(Dll().ScheduleConnectLocal(&session, nullptr, 0), 1);
  std::uint32_t wait_id = 0;
  ASSERT_EQ(Dll().ScheduleGetWaitID(&session, &wait_id, nullptr), 1);
  const std::uint32_t mark = Peer().Count();
  int waited = -1;
  std::uint32_t kind = 0;
  std::thread waiter([&] {
    waited = Dll().ScheduleWaitChanges(&session, wait_id, nullptr, &kind, nullptr, nullptr, kProduct, 0xFFFFFFFF);
  });
  std::atomic<int> calls{0};
  std::vector<std::uint32_t> ends(3, 0);  // each caller's failure code
  std::vector<std::thread> callers;
  for (std::uint32_t& end : ends) {
    callers.emplace_back([&] {
      for (;;) {
        ScheduleServiceStatus status{};
        ScheduleErrorInfo error{};
        const int done = Dll().ScheduleGetServiceStatus(&session, &status, &error);
        const std::uint32_t code = CodeOf(Take(error));
        ++calls;
        if (done == 0) {
          end = code;
          return;
        }
      }
    });
  }
  for (int i = 0; i < 600 && (CountCommand(kWaitCommand, mark) == 0 || calls < 30); ++i) Sleep(20);
  ASSERT_EQ(CountCommand(kWaitCommand, mark), 1u);
  ASSERT_EQ(Dll().ScheduleDisconnect(&session, nullptr), 1);
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(ends, std::vector<std::uint32_t>(3, 0x000901F7));

  Event(10, 0);
  waiter.join();
  EXPECT_EQ(waited, 1);
  EXPECT_EQ(kind, 10u);
  ScheduleErrorInfo error{};
  EXPECT_EQ(Dll().ScheduleWaitChanges(&session, wait_id, nullptr, &kind, nullptr, &error, kProduct, 0xFFFFFFFF), 0);
  EXPECT_EQ(CodeOf(Take(error)), 0x000901F7u);

  // The binding went with the last holder: a new session makes its own and talks to the service.
  ASSERT_EQ(Dll().ScheduleConnectLocal(&session, nullptr, 0), 1);
  ScheduleServiceStatus status{};
  EXPECT_EQ(Dll().ScheduleGetServiceStatus(&session, &status, nullptr), 1);
  EXPECT_EQ(Dll().ScheduleDisconnect(&session, nullptr), 1);
}

TEST_F(ManagementExports, ServiceEventsFollowTheStatusFlags) {
  Connect();
  Dll().ScheduleManagementSetGlobalStateChangeCallback(&handle_, OnGlobal);
  struct Case {
    std::uint32_t kind, flags, event;
  };
  const Case cases[] = {{13, 0, 8}, {13, 0x20000000, 4}, {14, 0x2, 32}, {14, 0x20000000, 16}, {10, 0, 1}};
  for (const Case& c : cases) {
    Control("field 108 556 " + std::to_string(c.flags));
    const std::size_t seen = recorder_.EventCount() + 1;
    Event(c.kind, 0);
    ASSERT_TRUE(recorder_.WaitFor([&] { return recorder_.events.size() == seen; })) << c.kind;
    EXPECT_EQ(recorder_.events.back(), c.event) << c.kind << " " << c.flags;
  }
}

TEST_F(ManagementExports, TaskChangesReachTheTaskCallback) {
  Connect();
  // Management tasks 1 to 4 with native run states idle, waiting, waiting checked and running.
  struct Native {
    std::uint8_t run_state;
    std::uint32_t ro_flags;
  };
  const Native natives[] = {{0, 0}, {1, 0}, {1, kRoWaitingStateChecked}, {2, 0}};
  std::vector<std::uint64_t> ids;
  for (std::uint32_t n = 0; n < std::size(natives); ++n) {
    Deploy(Id(n + 1));
    std::uint64_t id = NativeId(Id(n + 1));
    task_parameters record{};
    ASSERT_EQ(Dll().ScheduleReadTaskByGuid(Slot(), &id, &record, GuidText(Id(n + 1)).c_str(), nullptr, nullptr,
                                           nullptr, 0), 1);
    record.state = natives[n].run_state;
    record.ro_flags = natives[n].ro_flags;
    ASSERT_EQ(Dll().ScheduleCreateTask(Slot(), &id, &record, nullptr), 1);
    ids.push_back(id);
  }
  Dll().ScheduleManagementSetTaskStateChangeCallback(&handle_, OnTask, &recorder_);

  constexpr std::uint32_t kAccessDenied = 0x00090000 + 2000 + 5;  // the service's code 5 as a library error
  struct Case {
    std::uint32_t task, kind, extra;
    std::uint8_t state;
    std::uint32_t code, cause;
  };
  const Case cases[] = {
      {0, 5, 0, 1, 0, 0},  // only traced
      {1, 5, 0, 0, 0, 0},
      {0, 7, 5, 1, 0x0009006E, kAccessDenied},  // the extra value converted below it
      {1, 7, 5, 0, 0x0009006E, kAccessDenied},
      {2, 7, 5, 2, 0, 0},  // checked and running tasks report no failure
      {3, 7, 5, 4, 0, 0},
      {0, 3, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    const std::size_t seen = recorder_.TaskCount() + 1;
    Event(c.kind, ids[c.task], c.extra);
    ASSERT_TRUE(recorder_.WaitFor([&] { return recorder_.tasks.size() == seen; })) << c.kind;
    const Recorder::TaskCall call = recorder_.tasks.back();
    EXPECT_TRUE(SameGuid(call.id, Id(c.task + 1))) << c.task << " " << c.kind;
    EXPECT_EQ(call.state, c.state) << c.task << " " << c.kind;
    EXPECT_EQ(call.code, c.code) << c.task << " " << c.kind;
    EXPECT_EQ(call.cause, c.cause) << c.task << " " << c.kind;
    EXPECT_EQ(call.context, &recorder_);
  }

  // A change of a task that is gone gives no call; the change after it is still handled.
  Dll().ScheduleManagementSetGlobalStateChangeCallback(&handle_, OnGlobal);
  Event(5, 987654);
  Event(10, 0);
  ASSERT_TRUE(recorder_.WaitFor([&] { return !recorder_.events.empty(); }));
  EXPECT_EQ(recorder_.tasks.size(), std::size(cases));
}

TEST_F(ManagementExports, CallbacksMayCallBackIntoTheirHandle) {
  Connect();
  Deploy(Id(1));
  const std::uint64_t native = NativeId(Id(1));
  Dll().ScheduleManagementSetTaskStateChangeCallback(&handle_, OnTask, &recorder_);

  // A list on the same handle from inside the callback.
  int listed = -1;
  recorder_.inside_task = [&] {
    ItemList ids, tasks;
    InitItemList(ids);
    InitItemList(tasks);
    AppendId(ids, Id(1));
    listed = Dll().ScheduleManagementGetList(&handle_, &ids, &tasks, nullptr);
    FreeTasks(tasks);
    FreeIds(ids);
  };
  Event(4, native);
  ASSERT_TRUE(recorder_.WaitFor([&] { return recorder_.action_done; }));
  EXPECT_EQ(listed, 1);

  // Disconnect from inside: the thread ends after the callback, and the object stays usable.
  recorder_.action_done = false;
  int disconnected = -1;
  recorder_.inside_task = [&] { disconnected = Dll().ScheduleManagementDisconnect(&handle_, nullptr); };
  Event(4, native);
  ASSERT_TRUE(recorder_.WaitFor([&] { return recorder_.action_done; }));
  EXPECT_EQ(disconnected, 1);
  Connect();
  Dll().ScheduleManagementSetTaskStateChangeCallback(&handle_, OnTask, &recorder_);
  const std::size_t seen = recorder_.TaskCount() + 1;
  Event(4, native);
  ASSERT_TRUE(recorder_.WaitFor([&] { return recorder_.tasks.size() == seen; }));

  // Destroy from inside: the handle is emptied at once and the observer frees the object as it ends.
  recorder_.action_done = false;
  recorder_.inside_task = [&] { Dll().ScheduleManagementDestroy(&handle_); };
  Event(4, native);
  ASSERT_TRUE(recorder_.WaitFor([&] { return recorder_.action_done; }));
  EXPECT_EQ(handle_, nullptr);
  Sleep(700);
  const std::uint32_t mark = Peer().Count();
  Sleep(700);
  EXPECT_EQ(CountCommand(kWaitCommand, mark), 0u);  // no observer waits any more
}

TEST_F(ManagementExports, AWholeProductSession) {
  Connect();
  Dll().ScheduleManagementSetTaskStateChangeCallback(&handle_, OnTask, &recorder_);
  for (std::uint32_t n = 1; n <= 3; ++n) Deploy(Id(n));

  ScheduleErrorInfo error{};
  ItemList ids;
  InitItemList(ids);
  ASSERT_EQ(Dll().ScheduleManagementGetIDs(&handle_, 1, &ids, &error), 1);
  Take(error);
  ASSERT_EQ(IdsOf(ids).size(), 3u);
  ItemList tasks;
  InitItemList(tasks);
  ASSERT_EQ(Dll().ScheduleManagementGetList(&handle_, &ids, &tasks, &error), 1) << Common::Error::ToString(Take(error));
  Take(error);
  ASSERT_EQ(tasks.count, 3u);

  // Modify the second one: two startup alarms in place of one.
  Task& second = reinterpret_cast<TaskListNode*>(tasks.first->next)->task;
  ASSERT_TRUE(SameGuid(second.id, Id(2)));
  auto* alarm = NewRecord<StartupAlarm>(AlarmType::Startup, nullptr);
  alarm->delay = 9;
  AppendSharedItem(second.schedule.alarms, alarm);
  ASSERT_EQ(Dll().ScheduleManagementModify(&handle_, &second, &error), 1) << Common::Error::ToString(Take(error));
  Take(error);
  FreeTasks(tasks);

  // Run the first one; the service reports its run.
  const GUID first = Id(1);
  ASSERT_EQ(Dll().ScheduleManagementRunNow(&handle_, &first, 0, &error), 1) << Common::Error::ToString(Take(error));
  Take(error);
  Event(2, NativeId(first));
  ASSERT_TRUE(recorder_.WaitFor([&] { return !recorder_.tasks.empty(); }));
  EXPECT_TRUE(SameGuid(recorder_.tasks.back().id, first));

  for (const GUID& id : IdsOf(ids)) {
    ASSERT_EQ(Dll().ScheduleManagementRemove(&handle_, &id, &error), 1) << Common::Error::ToString(Take(error));
    Take(error);
  }
  FreeIds(ids);
  for (const int enabled : {0, 1}) {
    ASSERT_EQ(Dll().ScheduleManagementGetIDs(&handle_, enabled, &ids, nullptr), 1);
    EXPECT_EQ(ids.count, 0u);
    FreeIds(ids);
  }
  ASSERT_EQ(Dll().ScheduleManagementDisconnect(&handle_, &error), 1);
  Take(error);
  Dll().ScheduleManagementDestroy(&handle_);

  // The service holds no native task of the product.
  ScheduleSession* session = nullptr;
  ASSERT_EQ(Dll().ScheduleConnectLocal(&session, nullptr, 1), 1);
  std::uint64_t id = 0xFFFFFFFF00000000ull;
  task_parameters record{};
  int end = 0;
  EXPECT_EQ(Dll().ScheduleReadNextTask(&session, &id, &record, nullptr, &end, nullptr), 0);
  EXPECT_EQ(end, 1);
  Dll().ScheduleDisconnect(&session, nullptr);
}

}  // namespace
