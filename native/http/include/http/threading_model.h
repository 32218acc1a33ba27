// The event loops of the server and what the library adds to them. One main loop accepts and runs on a thread
// of its own, driven by commands on a socket pair; libevhtp's threaded mode (or a pool of the model's own)
// runs the worker loops that serve connections. Every loop has a ThreadContext (task queue, heart-beat
// monitor, request-job registry, locks); each worker loop beats periodically, and a watchdog on the main loop
// ends the process when every worker has stopped beating.
//
//   auto model = Http::ThreadingModel::Create(base, &observer, settings, server);  // workers running
//   model->Start();  // main loop dispatching, watchdog and heart beats armed
//   model->Stop();   // jobs cancelled and finished, monitors disarmed, main loop ended
//
// Request code on a worker thread finds its loop's context through libevhtp's per-thread pointer
// (ThreadContextOf).
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "common/noncopyable.h"
#include "common/sync.h"
#include "http/include/http/monitor_callback.h"
#include "http/include/http/request_job.h"
#include "http/include/http/task_queue.h"

struct event;
struct event_base;
struct evdns_base;
struct evhtp;
struct evthr;
struct evthr_pool;

namespace Http {

class ThreadingModel;

// What Create is given.
struct ThreadingSettings {
  std::uint16_t threads = 0;  // worker loops; 0: every connection stays on the main loop
  std::uint8_t dns = 0;       // an asynchronous resolver on every loop
  std::int32_t monitor_awakening_period = 30000;
  std::int32_t heart_beat_period = 15000;
  std::int32_t no_heart_beat_time_limit = 900000;
};

// The heart beat of a worker loop and the watchdog of the main loop, each a periodic task.
class EvQueueMonitor : public Common::NonCopyable {
 public:
  EvQueueMonitor(event_base* base, std::int32_t heart_beat_period);
  virtual ~EvQueueMonitor();

  void StartHeartBeat();
  void StartWatchdog(ThreadingModel& model, std::int32_t period);
  // Cancels both tasks.
  void Stop();
  // The clock's milliseconds at the last beat; 0 before the first.
  std::uint64_t GetLastHeartBeat();

 private:
  static void OnHeartBeat(std::intptr_t, short, void* argument);
  static void OnWatchdog(std::intptr_t, short, void* argument);

  Common::Mutex lock_;
  EvTaskQueue queue_;
  std::int32_t heart_beat_period_;
  Common::Mutex beat_lock_;
  std::uint64_t last_heart_beat_ = 0;
  EvTaskQueue::TaskRecord heart_beat_;
  EvTaskQueue::TaskRecord watchdog_;
};

// One loop's share of the library.
struct ThreadContext : public Common::NonCopyable {
  ThreadContext(event_base* base, bool dns, std::int32_t heart_beat_period);
  virtual ~ThreadContext();

  event_base* const base;
  evdns_base* dns = nullptr;
  Common::Mutex context_lock;  // every RequestContext of the loop
  Common::Mutex queue_lock;    // the task records of the loop's queue
  std::unique_ptr<EvTaskQueue> queue;
  std::unique_ptr<EvQueueMonitor> monitor;
  std::unique_ptr<RequestJobRegistry> registry;
};
using WorkerContexts = std::map<event_base*, std::shared_ptr<ThreadContext>>;

// The loop's context that the start-up callback stored for a libevhtp worker thread; null for none.
ThreadContext* ThreadContextOf(evthr* thread);

// The main loop's thread and its command channel.
class EventLoopControl : public Common::NonCopyable {
 public:
  // The only message on the channel, 17 bytes: stop the loop (nonzero), then a function to call on the loop
  // thread with its argument (0: none). Only a whole command counts.
#pragma pack(push, 1)
  struct Command {
    std::uint8_t stop;
    std::uint64_t function;
    std::uint64_t argument;
  };
#pragma pack(pop)
  static_assert(sizeof(Command) == 17);
  using Function = void (*)(void* argument);

  // Null when the socket pair cannot be made.
  static std::unique_ptr<EventLoopControl> Create(event_base* base);
  // Sends the stop command and waits for the loop's thread when one runs.
  virtual ~EventLoopControl();

  // Starts the thread that dispatches the base, listening on the channel.
  void Start();
  // The bytes written to the channel's write end; false when the send fails.
  bool Send(const void* bytes, int size);
  Common::Thread* LoopThread() const {
    return thread_.get();
  }

 private:
  EventLoopControl(event_base* base, std::intptr_t read_end, std::intptr_t write_end);
  static DWORD RunLoop(void* argument);
  static void OnCommand(std::intptr_t socket, short, void* argument);
  void CloseChannel();

  event_base* base_;
  std::intptr_t read_end_;
  std::intptr_t write_end_;
  event* read_event_ = nullptr;
  std::shared_ptr<Common::Thread> thread_;
};

class ThreadingModel : public Common::NonCopyable {
 public:
  // Null when the channel or the workers cannot be made. With a server, libevhtp's threaded mode runs the
  // workers (and owns them); without one the model runs a pool of its own.
  static std::unique_ptr<ThreadingModel> Create(event_base* base, MonitorCallback* observer,
                                                const ThreadingSettings& settings, evhtp* server);
  virtual ~ThreadingModel();

  // Throws "Task queue post error" when a task cannot be armed.
  void Start();
  void Stop();

  // One watchdog cycle: the alive count as a debug line; abort when every worker is silent.
  void RunWatchdogCycle();
  int CountAliveWorkers();
  // A worker counts as alive before its first beat and while now < beat + limit.
  static bool IsAlive(std::uint64_t last_beat, std::uint64_t now, std::uint32_t limit);

  ThreadContext& MainContext() { return *main_context_; }
  const WorkerContexts& Workers() const { return workers_; }
  EventLoopControl* Control() const { return control_.get(); }

 private:
  struct PoolHolder;
  ThreadingModel(MonitorCallback* observer, const ThreadingSettings& settings,
                 std::unique_ptr<EventLoopControl> control, std::unique_ptr<ThreadContext> main_context,
                 std::unique_ptr<PoolHolder> pool, WorkerContexts workers);

  MonitorCallback* observer_;
  std::int32_t watchdog_period_;
  std::uint32_t no_heart_beat_time_limit_;
  std::unique_ptr<EventLoopControl> control_;
  std::unique_ptr<ThreadContext> main_context_;
  std::unique_ptr<PoolHolder> pool_;
  WorkerContexts workers_;
};

}  // namespace Http
