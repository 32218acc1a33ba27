#include "ovmera/internal/comm/apn/apn_notifier.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "ovmera/internal/comm/apn/detail/client_span.h"
#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/metrics/metrics.h"
#include "platform/concurrency/blocking.h"
#include "platform/record.h"

namespace ovmera::comm::apn {

namespace http = platform::http;
using api::v2::AgentConnectionStateChangeEvent;
using api::v2::AgentConnectionStateChangeEventList;
using platform::Result;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kReportConnections = "report connection statuses";
constexpr std::string_view kReportGateway = "report gateway status";

// A request's reply body is closed on every way out.
struct bodyCloser {
  http::Response& resp;
  ~bodyCloser() { (void)resp.body->Close(); }
};

struct cancelOnExit {
  platform::CancelFunc cancel;
  ~cancelOnExit() { cancel(); }
};

// A request with a relative URL: the routing proxy serves it as the agent core's own.
Result<http::Request> relativeRequest(const platform::Context& ctx, std::string_view path, std::string body) {
  auto req =
      PLATFORM_TRY(http::NewRequest(ctx, "PUT", "http://agent-core" + std::string(path), std::move(body)));
  req.url.scheme.clear();
  req.url.host.clear();
  return req;
}

}  // namespace

ApnNotifierConfig withDefaults(ApnNotifierConfig cfg) {
  const auto orDefault = []<class T>(T& value, T fallback) {
    if (value <= T{}) value = fallback;
  };
  orDefault(cfg.QueueSize, std::int64_t{80000});
  orDefault(cfg.WorkersCount, std::int64_t{8});
  orDefault(cfg.MaxBatchSize, std::int64_t{30});
  orDefault(cfg.MaxBatchDelay, platform::Duration(std::chrono::milliseconds(500)));
  orDefault(cfg.RequestTimeout, platform::Duration(std::chrono::seconds(10)));
  orDefault(cfg.StateReportInterval, platform::Duration(std::chrono::seconds(5)));
  return cfg;
}

// The queue, the free-batch and to-send channels, under one lock so the collector can wait on all of them
// (and its timer) at once. The collector alone takes from the queue and the free channel; workers alone
// take from the to-send channel. Neither channel can overflow: only WorkersCount batches exist.
struct apnNotifier::channels {
  explicit channels(std::size_t capacity) : capacity(capacity) {}

  std::mutex mu;
  std::condition_variable room;     // producers: the queue has room, or shut down
  std::condition_variable collect;  // the collector: an event, a returned batch, or shut down
  std::condition_variable work;     // workers: a batch to send, or the to-send channel closed
  const std::size_t capacity;
  std::deque<AgentConnectionStateChangeEvent> queue;
  std::vector<AgentConnectionStateChangeEventList> free;
  std::deque<AgentConnectionStateChangeEventList> toSend;
  bool toSendClosed = false;
  bool cancelled = false;
};

apnNotifier::apnNotifier(std::shared_ptr<log::Logger> logger, ApnNotifierConfig cfg)
    : logger(logger ? logger->WithField("module", "apn_notifier") : std::make_shared<log::noopLogger>()),
      cfg(cfg) {}

apnNotifier::~apnNotifier() {
  Shutdown();
}

void apnNotifier::setGateway(std::string gatewayID, std::function<std::string()> location,
                             ForwardFunc forward) {
  id = std::move(gatewayID);
  locate = std::move(location);
  fwd = std::move(forward);
}

void apnNotifier::DeviceJoined(const std::string& agent, platform::Time at, std::int64_t version) {
  put(agent, at, version, true);
}
void apnNotifier::DeviceAlive(const std::string& agent, platform::Time at, std::int64_t version) {
  put(agent, at, version, true);
}
void apnNotifier::DeviceLeft(const std::string& agent, platform::Time at, std::int64_t version) {
  put(agent, at, version, false);
}

void apnNotifier::put(const std::string& agent, platform::Time at, std::int64_t version, bool connected) {
  channels* ch = collector.load(std::memory_order_acquire);
  if (ch == nullptr) return;
  AgentConnectionStateChangeEvent e{
      .AgentID = agent, .GatewayID = id, .StateChangeTime = at, .Connected = connected, .Version = version};
  {
    std::unique_lock lock(ch->mu);
    if (!ch->cancelled && ch->queue.size() >= ch->capacity) {
      platform::BlockingSection waiting;
      ch->room.wait(lock, [&] { return ch->cancelled || ch->queue.size() < ch->capacity; });
    }
    if (ch->cancelled) return;
    ch->queue.push_back(std::move(e));
    // Counted before the collector can take it, so the in-queue gauge never dips below zero.
    metrics::ApnEventEnqueued(connected);
  }
  ch->collect.notify_one();
}

void apnNotifier::Startup() {
  if (owned) return;
  cfg = withDefaults(cfg);
  metrics::ApnEventsQueueSize().SetWithFields(static_cast<double>(cfg.QueueSize));
  if (locate) loc = locate();
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  done = ctx;
  cnc = cancel;
  owned = std::make_unique<channels>(static_cast<std::size_t>(cfg.QueueSize));
  loops.emplace_back(&apnNotifier::gatewayReportLoop, this);
  loops.emplace_back(&apnNotifier::collectLoop, this);
  for (std::int64_t i = 0; i < cfg.WorkersCount; ++i) {
    AgentConnectionStateChangeEventList batch;
    batch.Items.reserve(static_cast<std::size_t>(cfg.MaxBatchSize));
    {
      std::lock_guard lock(owned->mu);
      owned->free.push_back(std::move(batch));
    }
    owned->collect.notify_one();
    loops.emplace_back(&apnNotifier::sendLoop, this);
  }
  collector.store(owned.get(), std::memory_order_release);
}

void apnNotifier::Shutdown() {
  if (!owned) return;
  cnc();
  {
    std::lock_guard lock(owned->mu);
    owned->cancelled = true;
  }
  owned->room.notify_all();
  owned->collect.notify_all();
  owned->work.notify_all();
  for (auto& t : loops) {
    if (t.joinable()) t.join();
  }
  loops.clear();
}

void apnNotifier::collectLoop() {
  logger->Infof("collectLoop: start");
  channels& ch = *owned;
  const auto maxBatch = static_cast<std::size_t>(cfg.MaxBatchSize);
  std::unordered_map<std::string, AgentConnectionStateChangeEvent> pending;
  std::vector<AgentConnectionStateChangeEventList> free;
  // A batch came back with events to retry: nothing is sent again before the next tick, so a failing
  // management server is not hammered by every worker at once.
  bool held = false;
  auto deadline = Clock::now() + cfg.MaxBatchDelay;
  std::deque<AgentConnectionStateChangeEvent> events;
  std::vector<AgentConnectionStateChangeEventList> returned, ready;

  const auto merge = [&](AgentConnectionStateChangeEvent&& e) {
    auto it = pending.find(e.AgentID);
    if (it == pending.end()) {
      std::string key = e.AgentID;
      pending.emplace(std::move(key), std::move(e));
    } else if (e.Version > it->second.Version) {
      it->second = std::move(e);
    }
  };
  // The free batch added last, filled from the pending set, goes to the ready list.
  const auto flush = [&] {
    AgentConnectionStateChangeEventList batch = std::move(free.back());
    free.pop_back();
    for (auto it = pending.begin(); it != pending.end() && batch.Items.size() < maxBatch;) {
      batch.Items.push_back(std::move(it->second));
      it = pending.erase(it);
    }
    ready.push_back(std::move(batch));
    deadline = Clock::now() + cfg.MaxBatchDelay;
  };

  std::unique_lock lock(ch.mu);
  for (;;) {
    ch.collect.wait_until(lock, deadline,
                          [&] { return ch.cancelled || !ch.queue.empty() || !ch.free.empty(); });
    if (ch.cancelled) {
      ch.toSendClosed = true;
      break;
    }
    if (Clock::now() >= deadline) {
      held = false;
      if (!pending.empty() && !free.empty()) flush();
      deadline = Clock::now() + cfg.MaxBatchDelay;
    } else if (!ch.free.empty()) {
      returned.swap(ch.free);
      lock.unlock();
      for (auto& batch : returned) {
        if (!batch.Items.empty()) held = true;
        for (auto& e : batch.Items) merge(std::move(e));
        batch.Items.clear();
        free.push_back(std::move(batch));
        if (!held && pending.size() >= maxBatch) flush();
      }
      returned.clear();
      lock.lock();
    } else if (!ch.queue.empty()) {
      events.swap(ch.queue);
      ch.room.notify_all();
      lock.unlock();
      for (auto& e : events) {
        metrics::ApnEventDequeued(e.Connected);
        merge(std::move(e));
        if (!held && pending.size() >= maxBatch && !free.empty()) flush();
      }
      events.clear();
      lock.lock();
    }
    if (!ready.empty()) {
      for (auto& batch : ready) ch.toSend.push_back(std::move(batch));
      ready.clear();
      ch.work.notify_all();
    }
  }
  lock.unlock();
  ch.work.notify_all();
  logger->Infof("collectLoop: exit");
}

void apnNotifier::sendLoop() {
  channels& ch = *owned;
  AgentConnectionStateChangeEventList reply;
  for (;;) {
    AgentConnectionStateChangeEventList batch;
    {
      std::unique_lock lock(ch.mu);
      ch.work.wait(lock, [&] { return !ch.toSend.empty() || ch.toSendClosed; });
      if (ch.toSend.empty()) return;
      batch = std::move(ch.toSend.front());
      ch.toSend.pop_front();
    }
    if (auto sent = notify(done, batch, reply); !sent) {
      logger->Errorf("sendLoop: %v", sent.error());
    } else {
      batch.Items.clear();
      for (auto& e : reply.Items) {
        logger->Errorf("sendLoop: notify failed, connid:[%s], connected:[%t]", e.AgentID, e.Connected);
        batch.Items.push_back(std::move(e));
      }
      reply.Items.clear();
    }
    {
      std::lock_guard lock(ch.mu);
      ch.free.push_back(std::move(batch));
    }
    ch.collect.notify_one();
  }
}

void apnNotifier::gatewayReportLoop() {
  logger->Infof("gatewayReportLoop: start");
  const auto report = [this] {
    if (auto r = reportStatus(done); !r) logger->Errorf("gatewayReportLoop: %v", r.error());
  };
  auto next = Clock::now() + cfg.StateReportInterval;
  report();
  // The period runs from the start of one report to the start of the next.
  while (!done.WaitFor(std::max(next - Clock::now(), Clock::duration::zero()))) {
    next = Clock::now() + cfg.StateReportInterval;
    report();
  }
  logger->Infof("gatewayReportLoop: exit");
}

Result<http::Response> apnNotifier::forward(http::Request& req) {
  if (!fwd) return platform::Failf("no forwarder");
  return fwd(req);
}

Result<void> apnNotifier::notify(const platform::Context& ctx,
                                 const AgentConnectionStateChangeEventList& batch,
                                 AgentConnectionStateChangeEventList& reply) {
  detail::clientSpan span(ctx, "PUT " + std::string(kConnectionsPath));
  auto [rctx, cancel] = platform::WithTimeout(span.ctx(), cfg.RequestTimeout);
  const cancelOnExit release{cancel};
  auto req = relativeRequest(rctx, kConnectionsPath, platform::ToJsonText(batch));
  if (!req)
    return span.fail(
        errors::Wrap(errors::BugError(req.error()), "creating http request", kReportConnections));
  const std::string request = errors::RequestMessage(*req);
  auto resp = forward(*req);
  if (!resp) return span.fail(errors::Wrap(resp.error(), kReportConnections));
  const bodyCloser closer{*resp};
  if (resp->status_code != 200) {
    return span.fail(errors::Wrap(errors::DependencyError(*resp), request, kReportConnections));
  }
  auto body = platform::io::ReadAll(*resp->body);
  if (!body)
    return span.fail(
        errors::Wrap(errors::IO(body.error()), "reading response body", request, kReportConnections));
  auto parsed = platform::ParseJson<AgentConnectionStateChangeEventList>(*body);
  if (!parsed) {
    return span.fail(errors::Wrap(errors::Unmarshal(parsed.error()), "parsing response body", request,
                                  kReportConnections));
  }
  reply = std::move(*parsed);
  return {};
}

Result<void> apnNotifier::reportStatus(const platform::Context& ctx) {
  detail::clientSpan span(ctx, "PUT " + std::string(kGatewaysPath));
  auto [rctx, cancel] = platform::WithTimeout(span.ctx(), cfg.RequestTimeout);
  const cancelOnExit release{cancel};
  const api::v2::AgentGatewayState state{.ID = id, .Type = "APN", .Location = loc};
  auto req = relativeRequest(rctx, kGatewaysPath, platform::ToJsonText(state));
  if (!req)
    return span.fail(errors::Wrap(errors::BugError(req.error()), "creating http request", kReportGateway));
  const std::string request = errors::RequestMessage(*req);
  auto resp = forward(*req);
  if (!resp) return span.fail(errors::Wrap(resp.error(), kReportGateway));
  const bodyCloser closer{*resp};
  if (resp->status_code == 200 || resp->status_code == 204) {
    (void)platform::io::ReadAll(*resp->body);
    return {};
  }
  return span.fail(errors::Wrap(errors::DependencyError(*resp), request, kReportGateway));
}

}  // namespace ovmera::comm::apn
