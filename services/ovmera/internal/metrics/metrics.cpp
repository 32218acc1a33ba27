/*
 * Keeps the process's counters and gauges for connections, tunnels, the notification queue and
 * received log lines. One object creates them all when it is first needed, and the functions below
 * update them through it. The listener and dialer wrappers look up their labelled members once;
 * each established connection then raises the gauge and the total and gets a tap that counts its
 * bytes and lowers the gauge when it is closed. A failed accept or dial touches only the failure
 * counter.
 */
#include "ovmera/internal/metrics/metrics.h"

#include <atomic>
#include <string>
#include <utility>

namespace ovmera::metrics {

namespace {

using platform::Result;
using platform::http::Conn;
using platform::http::Listener;
using sevrane::metrics::ValueChild;

struct Registered {
  // The order of the names in Labels matters: the functions below pass label values by position,
  // so {"enqueued", "connected"} means action first and state second.
  Registered() {
    auto f = sevrane::metrics::NewPrometheusFactory();
    apnEvents = f->NewCounter(
        {.Name = "apn_events", .Help = "Count of apn notification events", .Labels = {"action", "state"}});
    apnEventsInQueue = f->NewGauge({.Name = "apn_events_in_queue",
                                    .Help = "Current number of apn notification events in queue",
                                    .Labels = {"state"}});
    apnEventsQueueSize =
        f->NewGauge({.Name = "apn_events_queue_size", .Help = "Maximum size of apn notifications queue"});
    // Buckets are upper bounds and are exposed cumulatively: a request of 0.3 seconds counts in
    // the 0.5 bucket and in every larger one.
    apnEventsRequestsDuration =
        f->NewHistogram({.Name = "apn_events_requests_duration",
                         .Help = "A histogram of the apn notification requests durations, in seconds",
                         .Buckets = {0.1, 0.2, 0.5, 1, 2, 5}});
    apnEventsRequestStatusCodes = f->NewCounter({.Name = "apn_events_request_status_codes",
                                                 .Help = "Status codes of the apn notification requests",
                                                 .Labels = {"status"}});
    receivedMsgs = f->NewCounter(
        {.Name = "received_msgs", .Help = "Count of received log messages", .Labels = {"type"}});
    receivedLogSize =
        f->NewCounter({.Name = "received_log_size", .Help = "Size of received logs", .Labels = {"type"}});
    badMsgs = f->NewCounter({.Name = "bad_msgs", .Help = "Count of bad log messages", .Labels = {"type"}});
    badLogSize = f->NewCounter({.Name = "bad_log_size", .Help = "Size of bad logs", .Labels = {"type"}});
    notStagedMsgs = f->NewCounter({.Name = "not_staged_msgs", .Help = "Count of not staged log messages"});
    // The current number, which falls again when a connection closes; connections_count beside it
    // only grows.
    connections = f->NewGauge(
        {.Name = "connections", .Help = "Current number of connections", .Labels = {"network", "direction"}});
    connectionsCount = f->NewCounter({.Name = "connections_count",
                                      .Help = "Total number of connections",
                                      .Labels = {"network", "direction"}});
    failedConnectionsCount = f->NewCounter({.Name = "failed_connections_count",
                                            .Help = "Total number of failed connections",
                                            .Labels = {"network", "direction"}});
    // The direction here is that of the data. In the connection metrics it tells who opened the
    // connection, so an accepted connection is "in" there but adds to both "in" and "out" here.
    bytes = f->NewCounter({.Name = "bytes", .Help = "Bytes transferred", .Labels = {"network", "direction"}});
    tunnels = f->NewGauge({.Name = "tunnels", .Help = "Current number of established tunnels"});
    tunnelsCount = f->NewCounter({.Name = "tunnels_count", .Help = "Total count of established tunnels"});
  }

  std::shared_ptr<sevrane::metrics::Counter> apnEvents;
  std::shared_ptr<sevrane::metrics::Gauge> apnEventsInQueue;
  std::shared_ptr<sevrane::metrics::Gauge> apnEventsQueueSize;
  std::shared_ptr<sevrane::metrics::Histogram> apnEventsRequestsDuration;
  std::shared_ptr<sevrane::metrics::Counter> apnEventsRequestStatusCodes;
  std::shared_ptr<sevrane::metrics::Counter> receivedMsgs;
  std::shared_ptr<sevrane::metrics::Counter> receivedLogSize;
  std::shared_ptr<sevrane::metrics::Counter> badMsgs;
  std::shared_ptr<sevrane::metrics::Counter> badLogSize;
  std::shared_ptr<sevrane::metrics::Counter> notStagedMsgs;
  std::shared_ptr<sevrane::metrics::Gauge> connections;
  std::shared_ptr<sevrane::metrics::Counter> connectionsCount;
  std::shared_ptr<sevrane::metrics::Counter> failedConnectionsCount;
  std::shared_ptr<sevrane::metrics::Counter> bytes;
  std::shared_ptr<sevrane::metrics::Gauge> tunnels;
  std::shared_ptr<sevrane::metrics::Counter> tunnelsCount;
};

const Registered& all() {
  // A local static is built on the first call, and the language makes sure that threads calling at
  // the same time build it only once. Code that runs during static initialisation elsewhere can
  // therefore use the metrics too.
  static const Registered registered;
  return registered;
}

// Registered when the program starts, before anything else runs, so that /metrics lists every metric.
[[maybe_unused]] const Registered& registeredAtStart = all();

std::string stateOf(bool connected) {
  return connected ? "connected" : "disconnected";
}

// The members of one wrapper, found once.
struct children {
  // The given direction applies to the three connection members only. For ("ipc", "in") the bytes
  // members are still "in" and "out", since an open connection carries data both ways.
  children(std::string_view network, std::string_view direction) {
    const std::string n(network);
    connGauge = all().connections->WithLabelValues({n, std::string(direction)});
    connCounter = all().connectionsCount->WithLabelValues({n, std::string(direction)});
    failedConnCounter = all().failedConnectionsCount->WithLabelValues({n, std::string(direction)});
    bytesIn = all().bytes->WithLabelValues({n, "in"});
    bytesOut = all().bytes->WithLabelValues({n, "out"});
  }
  ValueChild connGauge;
  ValueChild connCounter;
  ValueChild failedConnCounter;
  ValueChild bytesIn;
  ValueChild bytesOut;
};

// A counted connection: its bytes, and its place in the gauge until it is closed or dropped.
class counted final : public platform::http::ConnTap {
 public:
  // Takes handles to the same members that countedLook uses, so that Closed lowers the very gauge
  // that was raised for this connection.
  counted(ValueChild connGauge, ValueChild bytesRead, ValueChild bytesWrite)
      : connGauge_(std::move(connGauge)),
        bytesRead_(std::move(bytesRead)),
        bytesWrite_(std::move(bytesWrite)) {}
  void Read(std::size_t n) override { bytesRead_.Add(static_cast<double>(n)); }
  void Written(std::size_t n) override { bytesWrite_.Add(static_cast<double>(n)); }
  // Subtracts one on each call and keeps no flag of its own, so it has to be reported once per
  // connection, or the gauge drifts downwards.
  void Closed() override { connGauge_.Add(-1); }

 private:
  ValueChild connGauge_;
  ValueChild bytesRead_;
  ValueChild bytesWrite_;
};

// A new connection in the gauge and the count, and the look that counts its bytes.
platform::http::ConnLook countedLook(const children& c) {
  // This +1 is balanced by the tap's Closed. Call this once per established connection and attach
  // the result to it; a look that is dropped unused would leave the gauge one too high.
  c.connGauge.Add(1);
  c.connCounter.Add(1);
  return {.tap = std::make_shared<counted>(c.connGauge, c.bytesIn, c.bytesOut)};
}

}  // namespace

// The gauge balances only if the event is dequeued with the same value it was enqueued with.
// Enqueued as connected and dequeued as disconnected would leave one state at 1 and the other at
// -1.
void ApnEventEnqueued(bool connected) {
  all().apnEvents->IncWithFields({"enqueued", stateOf(connected)});
  all().apnEventsInQueue->IncWithFields({stateOf(connected)});
}

void ApnEventDequeued(bool connected) {
  all().apnEvents->IncWithFields({"dequeued", stateOf(connected)});
  all().apnEventsInQueue->DecWithFields({stateOf(connected)});
}

// One line of 12 bytes adds 1 to the messages and 12 to the size of its type.
void LogLineReceived(std::string_view type, std::size_t size) {
  all().receivedMsgs->IncWithFields({std::string(type)});
  all().receivedLogSize->AddWithFields(static_cast<double>(size), {std::string(type)});
}

// Leaves the received counters alone, so a caller who wants a bad line counted there as well has
// to call both functions.
void BadLogLineReceived(std::string_view type, std::size_t size) {
  all().badMsgs->IncWithFields({std::string(type)});
  all().badLogSize->AddWithFields(static_cast<double>(size), {std::string(type)});
}

// Only raises the gauge. Whoever ends the tunnel has to lower it through Tunnels(), while the
// total stays.
void DeviceJoined() {
  all().tunnels->IncWithFields();
  all().tunnelsCount->IncWithFields();
}

// The reference points into the static object and stays valid while the program runs.
sevrane::metrics::Gauge& ApnEventsQueueSize() {
  return *all().apnEventsQueueSize;
}
sevrane::metrics::Counter& NotStagedMsgs() {
  return *all().notStagedMsgs;
}
sevrane::metrics::Gauge& Tunnels() {
  return *all().tunnels;
}

std::unique_ptr<Listener> ListenerWithLabel(std::unique_ptr<Listener> l, std::string_view network) {
  if (!l) return nullptr;
  // Shared by both callbacks, so the members live as long as the listener holds either of them.
  auto c = std::make_shared<const children>(network, "in");
  return platform::http::TapListener(
      std::move(l), {.accepted = [c] { return countedLook(*c); },
                     .failed = [c](const platform::Error&) { c->failedConnCounter.Add(1); }});
}

platform::http::DialFunc DialContextWithLabel(platform::http::DialFunc dial, std::string_view network) {
  // A null dial is replaced before it is captured, so the returned function has something to call.
  if (!dial) dial = platform::http::Dial;
  auto c = std::make_shared<const children>(network, "out");
  // Copies of the returned function share the same members through c. The label is fixed when the
  // wrapper is made: net goes on to dial and does not change where the connection is counted.
  return [dial = std::move(dial), c](const platform::Context& ctx, std::string_view net,
                                     std::string_view address) -> Result<std::unique_ptr<Conn>> {
    auto conn = dial(ctx, net, address);
    // Checked before countedLook is called, so a failed dial never enters the gauge or the total.
    // The error is returned as dial gave it.
    if (!conn) {
      c->failedConnCounter.Add(1);
      return conn;
    }
    return platform::http::TapConn(std::move(*conn), countedLook(*c));
  };
}

const platform::http::DialFunc& DefaultDialer() {
  // Made on the first call and shared by all callers after that; a null dial selects the
  // platform's plain dialer.
  static const platform::http::DialFunc dial = DialContextWithLabel(nullptr, "tcp");
  return dial;
}

}  // namespace ovmera::metrics
