// The ScheduleManagement exports over the management object in the caller's variable. Four kinds: plain ones
// act on the object directly; validated ones check the handle and their required pointers first; operations
// then run a SchedulerManager method and hand its chain back; forwards call the task export with the object as
// the session handle.
#include <new>

#include "schedule/lib/command.h"
#include "schedule/lib/error_info.h"
#include "schedule/management/observer.h"
#include "schedule/management/scheduler_manager.h"
#include "schedule/schedule_management_api.h"
#include "schedule/schedule_task_api.h"

namespace SchedulerVer3::ScheduleManagement {
namespace {

constexpr std::uint64_t kCallingProcessTask = 0;  // the task that started this process

// The argument check of every export on the object the caller's variable holds: 0x901F6 for a null handle or
// a missing required pointer, 0x901F7 for an empty variable.
bool CheckHandle(SchedulerManagerHandle* handle, ScheduleErrorInfo* error, bool bad_arguments) noexcept {
  auto* view = handle != nullptr ? reinterpret_cast<ScheduleSession*>(*handle) : nullptr;
  return ScheduleCheckParams(handle != nullptr ? &view : nullptr, error, bad_arguments);
}

// The method's chain into the error information; nonzero exactly when it holds no error. Nothing the method
// throws crosses the export.
template <typename Method>
int RunOperation(SchedulerManagerHandle* handle, ScheduleErrorInfo* error, bool bad_arguments, Method&& method) {
  if (!CheckHandle(handle, error, bad_arguments)) return 0;
  Common::Error chain;
  try {
    chain = method(**handle);
  } catch (const Common::Error& thrown) {
    chain = thrown;
  } catch (const std::bad_alloc&) {
    chain = Common::MakeError(COMMON_ERROR_SITE, Common::kNoMemoryErrorCode);
  }
  ErrorToInfo(error, chain);
  return chain ? 0 : 1;
}

// The task export's result, called with the object as the session handle.
template <typename Export>
int Forward(SchedulerManagerHandle* handle, ScheduleErrorInfo* error, bool bad_arguments, Export&& call) {
  if (!CheckHandle(handle, error, bad_arguments)) return 0;
  return call((*handle)->Slot());
}

std::uint32_t KindOrProduct(const SchedulerManager& manager, std::uint32_t kind) noexcept {
  return kind != 0 ? kind : manager.product;
}

// Stores a callback under the lock and starts the observer for a non-null one; a thread that cannot be
// started leaves the callback stored and no observer.
template <typename Store>
void SetCallback(SchedulerManagerHandle* handle, bool start, Store&& store) noexcept {
  if (handle == nullptr || *handle == nullptr) return;
  SchedulerManager& manager = **handle;
  Common::Mutex::Guard hold(manager.lock);
  store(manager);
  if (!start) return;
  try {
    StartObserver(manager);
  } catch (...) {
  }
}

}  // namespace
}  // namespace SchedulerVer3::ScheduleManagement

using namespace SchedulerVer3;
using namespace SchedulerVer3::ScheduleManagement;

void ScheduleManagementInit(SchedulerManagerHandle* handle, std::uint32_t product, std::uint32_t mutex_mode) {
  if (handle != nullptr) SchedulerManager::Create(*handle, product, mutex_mode);
}

void ScheduleManagementDestroy(SchedulerManagerHandle* handle) {
  if (handle == nullptr || *handle == nullptr) return;
  SchedulerManager& manager = **handle;
  if (OnObserverThread(manager)) {
    // From inside a callback: the observer is still on the object's stack and frees it as it ends.
    StopObserver(manager);
    ReleaseWhenObserverEnds(manager);
    *handle = nullptr;
    return;
  }
  SchedulerManager::Destroy(*handle);
}

int ScheduleManagementConnectLocal(SchedulerManagerHandle* handle, ScheduleErrorInfo* error) {
  return Forward(handle, error, false, [&](ScheduleSession** slot) { return ScheduleConnectLocal(slot, error, 0); });
}

int ScheduleManagementDisconnect(SchedulerManagerHandle* handle, ScheduleErrorInfo* error) {
  if (!CheckHandle(handle, error, false)) return 0;
  StopObserver(**handle);
  return ScheduleDisconnect((*handle)->Slot(), error);
}

int ScheduleManagementIsConnected(SchedulerManagerHandle* handle) {
  return handle != nullptr && *handle != nullptr && (*handle)->session != nullptr ? 1 : 0;
}

int ScheduleManagementDeploy(SchedulerManagerHandle* handle, const Task* task, ScheduleErrorInfo* error) {
  return RunOperation(handle, error, task == nullptr, [&](SchedulerManager& m) { return m.Deploy(*task); });
}

int ScheduleManagementModify(SchedulerManagerHandle* handle, const Task* task, ScheduleErrorInfo* error) {
  return RunOperation(handle, error, task == nullptr, [&](SchedulerManager& m) { return m.Modify(*task); });
}

int ScheduleManagementRemove(SchedulerManagerHandle* handle, const GUID* id, ScheduleErrorInfo* error) {
  return RunOperation(handle, error, id == nullptr, [&](SchedulerManager& m) { return m.Remove(*id); });
}

int ScheduleManagementRunNow(SchedulerManagerHandle* handle, const GUID* id, int wait, ScheduleErrorInfo* error) {
  return RunOperation(handle, error, id == nullptr,
                      [&](SchedulerManager& m) { return m.RunInt(false, *id, wait != 0); });
}

int ScheduleManagementStop(SchedulerManagerHandle* handle, const GUID* id, int cancel_waiting,
                           ScheduleErrorInfo* error) {
  return RunOperation(handle, error, id == nullptr,
                      [&](SchedulerManager& m) { return m.Stop(*id, cancel_waiting != 0); });
}

int ScheduleManagementEnableOrDisableTask(SchedulerManagerHandle* handle, const GUID* id, int enable,
                                          ScheduleErrorInfo* error) {
  return RunOperation(handle, error, id == nullptr,
                      [&](SchedulerManager& m) { return m.EnableOrDisableTask(*id, enable != 0); });
}

int ScheduleManagementGetList(SchedulerManagerHandle* handle, const ItemList* ids, ItemList* tasks,
                              ScheduleErrorInfo* error) {
  return RunOperation(handle, error, ids == nullptr || tasks == nullptr,
                      [&](SchedulerManager& m) { return m.GetList(*ids, *tasks); });
}

int ScheduleManagementGetIDs(SchedulerManagerHandle* handle, int enabled, ItemList* ids, ScheduleErrorInfo* error) {
  return RunOperation(handle, error, ids == nullptr, [&](SchedulerManager& m) { return m.GetIDs(enabled != 0, *ids); });
}

int ScheduleManagementGetTaskOwnerSid(SchedulerManagerHandle* handle, const GUID* id, wchar_t* sid,
                                      ScheduleErrorInfo* error) {
  return RunOperation(handle, error, id == nullptr || sid == nullptr,
                      [&](SchedulerManager& m) { return m.GetTaskOwnerSid(*id, sid); });
}

int ScheduleManagementCheckIsTaskAccountValid(SchedulerManagerHandle* handle, const GUID* id,
                                              ScheduleErrorInfo* error) {
  return RunOperation(handle, error, id == nullptr,
                      [&](SchedulerManager& m) { return m.CheckIsTaskAccountValid(*id); });
}

int ScheduleManagementConfirmOrderedRun(SchedulerManagerHandle* handle, const GUID* id, ScheduleErrorInfo* error) {
  return RunOperation(handle, error, id == nullptr, [&](SchedulerManager& m) { return m.ConfirmOrderedRun(*id); });
}

int ScheduleManagementPostponeRunTask(SchedulerManagerHandle* handle, const GUID* id, ScheduleErrorInfo* error) {
  return RunOperation(handle, error, id == nullptr, [&](SchedulerManager& m) { return m.RunInt(true, *id, true); });
}

int ScheduleManagementSetTaskAutoEnableDelay(SchedulerManagerHandle* handle, const GUID* id, std::uint32_t delay,
                                             ScheduleErrorInfo* error) {
  return RunOperation(handle, error, id == nullptr,
                      [&](SchedulerManager& m) { return m.SetTaskAutoEnableDelay(*id, delay); });
}

int ScheduleManagementSimulateTaskRunning(SchedulerManagerHandle* handle, const GUID* id, const ScheduleDateTime* when,
                                          std::uint32_t value, ScheduleErrorInfo* error) {
  return RunOperation(handle, error, id == nullptr,
                      [&](SchedulerManager& m) { return m.SimulateTaskRunning(*id, when, value); });
}

int ScheduleManagementGetCapabilities(SchedulerManagerHandle* handle, ManagementCapabilities* capabilities,
                                      ScheduleErrorInfo* error) {
  return RunOperation(handle, error, capabilities == nullptr,
                      [&](SchedulerManager& m) { return m.GetCapabilities(*capabilities); });
}

int ScheduleManagementGetNextWakeTime(SchedulerManagerHandle* handle, std::uint64_t* wake, ScheduleErrorInfo* error) {
  return Forward(handle, error, false, [&](ScheduleSession** slot) { return ScheduleGetNextWakeTime(slot, wake, error); });
}

int ScheduleManagementGetPostponeRun(SchedulerManagerHandle* handle, std::uint32_t* value, ScheduleErrorInfo* error,
                                     std::uint32_t kind) {
  return Forward(handle, error, false, [&](ScheduleSession** slot) {
    return ScheduleGetPostponeRun(slot, KindOrProduct(**handle, kind), value, error);
  });
}

int ScheduleManagementSetPostponeRun(SchedulerManagerHandle* handle, std::uint32_t value, ScheduleErrorInfo* error,
                                     std::uint32_t kind) {
  return Forward(handle, error, false, [&](ScheduleSession** slot) {
    return ScheduleSetPostponeRun(slot, KindOrProduct(**handle, kind), value, error);
  });
}

int ScheduleManagementSetShutdownText(SchedulerManagerHandle* handle, const wchar_t* text, ScheduleErrorInfo* error,
                                      std::uint32_t kind) {
  return Forward(handle, error, false, [&](ScheduleSession** slot) {
    return ScheduleSetShutdownText(slot, KindOrProduct(**handle, kind), text, error, 0);
  });
}

int ScheduleManagementSetShutdownTimeout(SchedulerManagerHandle* handle, std::uint32_t timeout,
                                         ScheduleErrorInfo* error, std::uint32_t kind) {
  return Forward(handle, error, false, [&](ScheduleSession** slot) {
    return ScheduleSetShutdownTimeout(slot, KindOrProduct(**handle, kind), timeout, error);
  });
}

int ScheduleManagementSetTaskExitParams(SchedulerManagerHandle* handle, const void* block, std::uint32_t size,
                                        ScheduleErrorInfo* error, std::uint32_t value) {
  return Forward(handle, error, false, [&](ScheduleSession** slot) {
    return ScheduleSetExitError(slot, block, size, error, kCallingProcessTask, value);
  });
}

int ScheduleManagementLogonUserWithElevation(SchedulerManagerHandle* handle, const wchar_t* domain,
                                             const wchar_t* user, const wchar_t* password, std::uint32_t* token,
                                             ScheduleErrorInfo* error) {
  return Forward(handle, error, false, [&](ScheduleSession** slot) {
    return ScheduleLogonUserWithElevation(slot, domain, user, password, token, error);
  });
}

std::uint32_t ScheduleManagementGetProduct(SchedulerManagerHandle* handle) {
  return handle != nullptr && *handle != nullptr ? (*handle)->product : 0;
}

void ScheduleManagementSetGlobalStateChangeCallback(SchedulerManagerHandle* handle,
                                                    GlobalStateChangeCallback callback) {
  SetCallback(handle, callback != nullptr, [&](SchedulerManager& m) { m.global_state_callback = callback; });
}

void ScheduleManagementSetTaskStateChangeCallback(SchedulerManagerHandle* handle, TaskStateChangeCallback callback,
                                                  void* context) {
  SetCallback(handle, callback != nullptr, [&](SchedulerManager& m) {
    m.task_state_callback = callback;
    m.callback_context = context;
  });
}

GlobalStateChangeCallback ScheduleManagementGetGlobalStateChangeCallback(SchedulerManagerHandle* handle) {
  return handle != nullptr && *handle != nullptr ? (*handle)->global_state_callback : nullptr;
}

TaskStateChangeCallback ScheduleManagementGetTaskStateChangeCallback(SchedulerManagerHandle* handle) {
  return handle != nullptr && *handle != nullptr ? (*handle)->task_state_callback : nullptr;
}

void ScheduleManagementGetNextStartTime(const Schedule* schedule, CalendarTime* out, const CalendarTime* start) {
  if (out == nullptr) return;
  *out = CalendarTime{};
  if (schedule == nullptr) return;
  try {
    ScheduleNextStart(*schedule, *out, start);
  } catch (...) {
    *out = CalendarTime{};  // nothing crosses the export
  }
}
