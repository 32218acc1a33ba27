// The change observer of a management object: one thread per object that waits in the service for changes
// and turns each into a call of the object's callbacks. Service-wide changes go to the global callback;
// a change of one of the object's native tasks goes to the task callback with the management task's GUID,
// its state and the change's error chain. The task callback runs without the object's lock, so it may call
// the management exports on the same handle, Disconnect and Destroy included.
//
//   Common::Mutex::Guard hold(manager.lock);
//   manager.task_state_callback = callback;
//   StartObserver(manager);
//   ...
//   StopObserver(manager);  // from Disconnect and the object's destruction
#pragma once

#include <cstdint>

#include "schedule/management/scheduler_manager.h"

namespace SchedulerVer3::ScheduleManagement {

// The events of the global callback.
inline constexpr std::uint32_t kServiceEventFirst = 1, kServiceEventSecond = 2;
inline constexpr std::uint32_t kPowerOnAcEvent = 4, kPowerOnBatteryEvent = 8;
inline constexpr std::uint32_t kNetworkUpEvent = 16, kNetworkDownEvent = 32;

// Starts the observer thread unless the object has a running one; the caller holds the lock. A thread stopped
// from inside one of its own callbacks is joined first; on that thread itself nothing is started.
void StartObserver(SchedulerManager& manager);
// Ends the observer: the stop event signalled, the pending wait cancelled, the thread joined and deleted. On
// the observer thread itself (a callback that disconnects or destroys) the thread is told to end after the
// callback returns and is not joined.
void StopObserver(SchedulerManager& manager) noexcept;
// True on the object's own observer thread.
bool OnObserverThread(const SchedulerManager& manager) noexcept;
// Called on the observer thread instead of freeing the object: the thread frees it as it ends.
void ReleaseWhenObserverEnds(SchedulerManager& manager) noexcept;

// The change loop of one wait id: waits until a wait fails or the stop event is signalled, handling each
// change; true when it ended for the stop.
bool PollScheduler(SchedulerManager& manager, std::uint32_t wait_id);

}  // namespace SchedulerVer3::ScheduleManagement
