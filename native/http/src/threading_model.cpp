#include "http/include/http/threading_model.h"

#include <event2/dns.h>
#include <event2/event.h>
#include <event2/util.h>
#include <evhtp/evhtp.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/rwmutex.h"
#include "http/include/http/clock.h"
#include "http/include/http/trace.h"
#include "http/include/http/trace_line.h"

namespace Http {

// ---- EvQueueMonitor

EvQueueMonitor::EvQueueMonitor(event_base* base, std::int32_t heart_beat_period)
    : queue_(base, lock_), heart_beat_period_(heart_beat_period) {}

EvQueueMonitor::~EvQueueMonitor() {
  Stop();
}

void EvQueueMonitor::StartHeartBeat() {
  queue_.PostTask(heart_beat_, &OnHeartBeat, this, heart_beat_period_, true);
}

void EvQueueMonitor::StartWatchdog(ThreadingModel& model, std::int32_t period) {
  queue_.PostTask(watchdog_, &OnWatchdog, &model, period, true);
}

void EvQueueMonitor::Stop() {
  queue_.Cancel({&heart_beat_, &watchdog_});
}

std::uint64_t EvQueueMonitor::GetLastHeartBeat() {
  Common::Mutex::Guard hold(beat_lock_);
  return last_heart_beat_;
}

void EvQueueMonitor::OnHeartBeat(std::intptr_t, short, void* argument) {
  auto* monitor = static_cast<EvQueueMonitor*>(argument);
  const std::uint64_t now = Milliseconds();
  Common::Mutex::Guard hold(monitor->beat_lock_);
  monitor->last_heart_beat_ = now;
}

void EvQueueMonitor::OnWatchdog(std::intptr_t, short, void* argument) {
  static_cast<ThreadingModel*>(argument)->RunWatchdogCycle();
}

// ---- ThreadContext

ThreadContext::ThreadContext(event_base* base, bool dns_wanted, std::int32_t heart_beat_period) : base(base) {
  if (dns_wanted) dns = evdns_base_new(base, EVDNS_BASE_INITIALIZE_NAMESERVERS);
  queue = std::make_unique<EvTaskQueue>(base, queue_lock);
  monitor = std::make_unique<EvQueueMonitor>(base, heart_beat_period);
  registry = std::make_unique<RequestJobRegistry>();
}

ThreadContext::~ThreadContext() {
  registry.reset();
  monitor.reset();
  queue.reset();
  if (dns != nullptr) evdns_base_free(dns, 0);
}

ThreadContext* ThreadContextOf(evthr* thread) {
  return static_cast<ThreadContext*>(evthr_get_aux(thread));
}

// ---- EventLoopControl

namespace {
constexpr evutil_socket_t kNoSocket = -1;
}  // namespace

std::unique_ptr<EventLoopControl> EventLoopControl::Create(event_base* base) {
  evutil_socket_t pair[2] = {-1, -1};
  if (evutil_socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return nullptr;
  if (evutil_make_socket_nonblocking(pair[0]) != 0 || evutil_make_socket_nonblocking(pair[1]) != 0) {
    evutil_closesocket(pair[0]);
    evutil_closesocket(pair[1]);
    return nullptr;
  }
  return std::unique_ptr<EventLoopControl>(new EventLoopControl(base, pair[0], pair[1]));
}

EventLoopControl::EventLoopControl(event_base* base, std::intptr_t read_end, std::intptr_t write_end)
    : base_(base), read_end_(read_end), write_end_(write_end) {}

EventLoopControl::~EventLoopControl() {
  if (thread_ == nullptr) {
    CloseChannel();  // never started: nothing reads the channel
    return;
  }
  const Command stop = {1, 0, 0};
  if (Send(&stop, sizeof stop)) {
    thread_->Wait();
    CloseChannel();
  }
  thread_.reset();
}

void EventLoopControl::CloseChannel() {
  if (read_end_ != kNoSocket) evutil_closesocket(read_end_);
  if (write_end_ != kNoSocket) evutil_closesocket(write_end_);
  read_end_ = write_end_ = kNoSocket;
  if (read_event_ != nullptr) event_free(read_event_);
  read_event_ = nullptr;
}

void EventLoopControl::Start() {
  thread_ = std::make_shared<Common::Thread>(&RunLoop, this);
}

bool EventLoopControl::Send(const void* bytes, int size) {
  return send(write_end_, static_cast<const char*>(bytes), size, 0) == size;
}

DWORD EventLoopControl::RunLoop(void* argument) {
  auto* control = static_cast<EventLoopControl*>(argument);
  control->read_event_ =
      event_new(control->base_, control->read_end_, EV_READ | EV_PERSIST, &OnCommand, control);
  event_add(control->read_event_, nullptr);
  return static_cast<DWORD>(event_base_dispatch(control->base_));
}

void EventLoopControl::OnCommand(std::intptr_t socket, short, void* argument) {
  auto* control = static_cast<EventLoopControl*>(argument);
  unsigned char buffer[sizeof(Command)] = {};
  const int received = recv(socket, reinterpret_cast<char*>(buffer), sizeof buffer, 0);
  // A partial command is dropped whole: its function address would be cut.
  if (received != static_cast<int>(sizeof buffer)) return;
  Command command;
  std::memcpy(&command, buffer, sizeof command);
  if (command.function != 0)
    reinterpret_cast<Function>(static_cast<std::uintptr_t>(command.function))(
        reinterpret_cast<void*>(static_cast<std::uintptr_t>(command.argument)));
  if (command.stop != 0) event_base_loopbreak(control->base_);
}

// ---- ThreadingModel

namespace {

// Lives on Create's stack while the workers start.
struct ThreadInitialization : Common::NonCopyable {
  ThreadInitialization(bool dns, std::int32_t heart_beat_period, WorkerContexts& workers)
      : dns(dns), heart_beat_period(heart_beat_period), workers(workers), started(0, 0x7FFFFFFF) {}
  bool dns;
  std::int32_t heart_beat_period;
  WorkerContexts& workers;
  Common::Mutex lock;
  Common::Semaphore started;
};

void StartWorker(evthr_t* thread, void* argument) {
  auto* init = static_cast<ThreadInitialization*>(argument);
  event_base* base = evthr_get_base(thread);
  auto context = std::make_shared<ThreadContext>(base, init->dns, init->heart_beat_period);
  evthr_set_aux(thread, context.get());
  {
    Common::Mutex::Guard hold(init->lock);
    init->workers.emplace(base, std::move(context));
  }
  init->started.Signal();
}

void StartServerWorker(evhtp_t*, evthr_t* thread, void* argument) {
  StartWorker(thread, argument);
}

}  // namespace

struct ThreadingModel::PoolHolder {
  evthr_pool_t* pool = nullptr;
  Common::Mutex lock;
  ~PoolHolder() {
    if (pool == nullptr) return;
    evthr_pool_stop(pool);
    evthr_pool_free(pool);
  }
};

std::unique_ptr<ThreadingModel> ThreadingModel::Create(event_base* base, MonitorCallback* observer,
                                                       const ThreadingSettings& settings, evhtp* server) {
  std::unique_ptr<EventLoopControl> control = EventLoopControl::Create(base);
  if (control == nullptr) return nullptr;
  WorkerContexts workers;
  auto pool = std::make_unique<PoolHolder>();
  if (settings.threads != 0) {
    ThreadInitialization init(settings.dns != 0, settings.heart_beat_period, workers);
    if (server != nullptr) {
      if (evhtp_use_threads_wexit(server, &StartServerWorker, nullptr, settings.threads, &init) != 0)
        return nullptr;
    } else {
      evhtp_ssl_use_threads();
      pool->pool = evthr_pool_wexit_new(settings.threads, &StartWorker, nullptr, &init);
      if (pool->pool == nullptr) return nullptr;
      if (evthr_pool_start(pool->pool) != 0) {
        evthr_pool_free(pool->pool);  // a partly started pool's threads hold its bases: nothing to wait for
        pool->pool = nullptr;
        return nullptr;
      }
    }
    for (unsigned i = 0; i < settings.threads; ++i) init.started.Wait();
  }
  auto main_context = std::make_unique<ThreadContext>(base, settings.dns != 0, 0);
  return std::unique_ptr<ThreadingModel>(new ThreadingModel(
      observer, settings, std::move(control), std::move(main_context), std::move(pool), std::move(workers)));
}

ThreadingModel::ThreadingModel(MonitorCallback* observer, const ThreadingSettings& settings,
                               std::unique_ptr<EventLoopControl> control,
                               std::unique_ptr<ThreadContext> main_context, std::unique_ptr<PoolHolder> pool,
                               WorkerContexts workers)
    : observer_(observer),
      watchdog_period_(settings.monitor_awakening_period),
      no_heart_beat_time_limit_(static_cast<std::uint32_t>(settings.no_heart_beat_time_limit)),
      control_(std::move(control)),
      main_context_(std::move(main_context)),
      pool_(std::move(pool)),
      workers_(std::move(workers)) {}

ThreadingModel::~ThreadingModel() {
  control_.reset();
  pool_.reset();
  main_context_.reset();
  workers_.clear();
}

void ThreadingModel::Start() {
  control_->Start();
  main_context_->monitor->StartWatchdog(*this, watchdog_period_);
  for (const auto& [base, context] : workers_) context->monitor->StartHeartBeat();
}

void ThreadingModel::Stop() {
  auto stop_context = [](ThreadContext& context) {
    context.registry->CloseAndWait();
    context.monitor->Stop();
  };
  stop_context(*main_context_);
  for (const auto& [base, context] : workers_) stop_context(*context);
  control_.reset();
  pool_.reset();
}

bool ThreadingModel::IsAlive(std::uint64_t last_beat, std::uint64_t now, std::uint32_t limit) {
  return last_beat == 0 || now < last_beat + limit;
}

int ThreadingModel::CountAliveWorkers() {
  const std::uint64_t now = Milliseconds();
  int alive = 0;
  for (const auto& [base, context] : workers_)
    if (IsAlive(context->monitor->GetLastHeartBeat(), now, no_heart_beat_time_limit_)) ++alive;
  return alive;
}

void ThreadingModel::RunWatchdogCycle() {
  const int alive = CountAliveWorkers();
  const int total = static_cast<int>(workers_.size());
  TraceLine(1, kModuleNumber, 0, 0, nullptr,
            "Watch-dog cycle: %d of %d threads from libevent pool are alive.", alive, total);
  if (total > 0 && alive == 0) {
    TraceLine(4, kModuleNumber, 0, 0, nullptr, "Watch-dog cycle: hang detected: aborting...");
    std::abort();
  }
  if (observer_ != nullptr) observer_->OnWatchdogCycle();
}

}  // namespace Http
