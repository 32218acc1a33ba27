#include "schedule/management/observer.h"

#include <guiddef.h>

#include <memory>

#include "common/assert.h"
#include "schedule/lib/convert_error.h"
#include "schedule/lib/error_info.h"
#include "schedule/management/native_to_task.h"
#include "schedule_messages/message_keys.h"

namespace SchedulerVer3::ScheduleManagement {
namespace {

constexpr char kUnit[] = "product/schedule/management/scheduler_manager";
constexpr char kPollScheduler[] = "SchedulerVer3::ScheduleManagement::SchedulerManager::PollScheduler";

constexpr std::uint32_t kConditionsNotMetCode = 0x0009006D;
constexpr std::uint32_t kUnexpectedConditionsCode = 0x0009006E;

constexpr std::uint32_t kAllWaitFlags = 0xFFFFFFFF;
constexpr DWORD kRetryMilliseconds = 1000;

// Change kinds of the service's wait.
constexpr std::uint32_t kKindFirstService = 10, kKindSecondService = 11, kKindPower = 13, kKindNetwork = 14;
constexpr std::uint32_t kKindConditionsNotMet = 5, kKindUnexpectedConditions = 7;
constexpr std::uint32_t kKindTimedOut = 219;  // the wait ended without a change

constexpr std::uint32_t kStatusAc = 0x20000000, kStatusNoNetwork = 0x2;
constexpr std::uint8_t kFirstCheckedState = 2;  // states below it are idle or waiting unchecked

// What the observer thread knows of itself: a stop asked from inside a callback (which cannot be joined) and an
// object destroyed there, which the thread frees as it ends.
struct ObserverThreadState {
  SchedulerManager* manager = nullptr;
  bool stop = false;
  bool release = false;
};
thread_local ObserverThreadState t_observer;

bool StopSignalled(SchedulerManager& manager) { return t_observer.stop || manager.stop_event.Wait(0); }

void NotifyGlobal(SchedulerManager& manager, std::uint32_t kind) {
  const GlobalStateChangeCallback callback = manager.global_state_callback;
  if (callback == nullptr) return;
  if (kind == kKindFirstService || kind == kKindSecondService) {
    callback(kind == kKindFirstService ? kServiceEventFirst : kServiceEventSecond);
    return;
  }
  ScheduleServiceStatus status{};
  ScheduleGetServiceStatus(manager.Slot(), &status, nullptr);  // a failed read counts as no flags
  if (kind == kKindPower) {
    callback((status.flags & kStatusAc) != 0 ? kPowerOnAcEvent : kPowerOnBatteryEvent);
  } else {
    callback((status.flags & kStatusNoNetwork) != 0 ? kNetworkDownEvent : kNetworkUpEvent);
  }
}

// A task change: the management task and state read under the lock, the callback called without it.
void NotifyTask(SchedulerManager& manager, std::uint64_t id, std::uint32_t kind, std::uint32_t extra) {
  GUID guid{};
  std::uint8_t state = 0;
  Common::Error result;
  TaskStateChangeCallback callback = nullptr;
  void* context = nullptr;
  {
    Common::Mutex::Guard hold(manager.lock);
    if (!manager.ReadTaskGuid(id, guid)) return;
    NativeTaskEntry entry{id, std::make_shared<task_parameters>()};
    if (manager.ReadTask(id, *entry.record, nullptr, nullptr, false)) return;
    if (TaskParam2State(entry, state)) return;
    if (state < kFirstCheckedState && kind == kKindConditionsNotMet) {
      Common::TraceError(2, CatalogueError(SCHEDULE_SITE(kUnit, kPollScheduler, __LINE__), kConditionsNotMetCode,
                                           ::Schedule::Msg::ObserverConditionsNotMet));
    } else if (state < kFirstCheckedState && kind == kKindUnexpectedConditions) {
      result = CatalogueError(SCHEDULE_SITE(kUnit, kPollScheduler, __LINE__), kUnexpectedConditionsCode,
                              ::Schedule::Msg::ObserverUnexpectedConditions, SchedulerVer3::Schedule::ConvertError(extra));
    }
    callback = manager.task_state_callback;
    context = manager.callback_context;
  }
  if (callback == nullptr) return;
  ScheduleErrorInfo info{};
  ErrorToInfo(&info, result);
  callback(&guid, state, &info, context);
  ScheduleFreeMemory(info.data);
}

DWORD ObserverLoop(void* argument) {
  auto& manager = *static_cast<SchedulerManager*>(argument);
  t_observer = {&manager, false, false};
  while (!StopSignalled(manager)) {
    std::uint32_t wait_id = 0;
    if (ScheduleGetWaitID(manager.Slot(), &wait_id, nullptr) && wait_id != 0) {
      if (PollScheduler(manager, wait_id)) break;
      continue;
    }
    if (t_observer.stop || manager.stop_event.Wait(kRetryMilliseconds)) break;
  }
  if (t_observer.release) {
    SchedulerManager* released = &manager;
    SchedulerManager::Destroy(released);  // its stop finds this thread and does not join it
  }
  t_observer = {};
  return 0;
}

}  // namespace

bool OnObserverThread(const SchedulerManager& manager) noexcept { return t_observer.manager == &manager; }

void ReleaseWhenObserverEnds(SchedulerManager& manager) noexcept {
  if (OnObserverThread(manager)) t_observer.release = true;
}

void StartObserver(SchedulerManager& manager) {
  if (manager.observer != nullptr) {
    // A running observer leaves the event clear; one stopped from inside its own callback leaves it signalled
    // and ends without waiting for anything.
    if (OnObserverThread(manager) || !manager.stop_event.Wait(0)) return;
    manager.observer->Wait();
    manager.observer.reset();
  }
  manager.stop_event.Reset();
  manager.observer = std::make_unique<Common::Thread>(&ObserverLoop, &manager);
}

void StopObserver(SchedulerManager& manager) noexcept {
  if (manager.observer == nullptr) return;
  manager.stop_event.Set();
  ScheduleStopWaitChanges(manager.Slot(), manager.wait_id, nullptr);
  if (OnObserverThread(manager)) {
    t_observer.stop = true;
    return;
  }
  manager.observer->Wait();
  manager.observer.reset();
}

bool PollScheduler(SchedulerManager& manager, std::uint32_t wait_id) {
  manager.wait_id = wait_id;
  for (;;) {
    if (t_observer.stop) return true;
    std::uint64_t id = 0;
    std::uint32_t kind = 0, extra = 0;
    const bool changed = ScheduleWaitChanges(manager.Slot(), manager.wait_id, &id, &kind, &extra, nullptr,
                                             manager.product, kAllWaitFlags) != 0;
    // A cancelled wait may come back as a time-out rather than a failure: the stop is tested after each one.
    if (StopSignalled(manager)) return true;
    if (!changed) return false;
    switch (kind) {
      case kKindTimedOut:
        break;  // deliberately no change: nothing happened before the wait timed out
      case kKindFirstService:
      case kKindSecondService:
      case kKindPower:
      case kKindNetwork:
        NotifyGlobal(manager, kind);
        break;
      default:
        NotifyTask(manager, id, kind, extra);
        break;
    }
  }
}

}  // namespace SchedulerVer3::ScheduleManagement
