// The agent core's network metrics: connections and bytes of every listener and dialer, established
// tunnels, the tunnel notifier's queue and the log lines received through the local logger API, all in the
// process registry that the local server's /metrics route exposes.
//
//   auto listener = metrics::ListenerWithLabel(std::move(bound), "ipc");     // counts accepted connections
//   auto dial = metrics::DialContextWithLabel(cm_dial, "apn");               // counts dialled connections
//   metrics::LogLineReceived("lines", line.size());
//
// The wrappers resolve their labelled members once, when they are made; counting a connection or a read is
// then one atomic addition. Every function may be called from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/http/conn.h"
#include "sevrane/metrics/metrics.h"

namespace ovmera::metrics {

// "enqueued" to apn_events {action, state} and +1 to apn_events_in_queue {state}; state is "connected" or
// "disconnected".
void ApnEventEnqueued(bool connected);
// "dequeued" to apn_events and -1 to apn_events_in_queue.
void ApnEventDequeued(bool connected);
// +1 to received_msgs {type} and size to received_log_size {type}; type is "lines" or "structured".
void LogLineReceived(std::string_view type, std::size_t size);
// +1 to bad_msgs {type} and size to bad_log_size {type}.
void BadLogLineReceived(std::string_view type, std::size_t size);
// +1 to tunnels and tunnels_count.
void DeviceJoined();

// The metrics that their users change directly.
sevrane::metrics::Gauge& ApnEventsQueueSize();  // apn_events_queue_size
sevrane::metrics::Counter& NotStagedMsgs();     // not_staged_msgs
sevrane::metrics::Gauge& Tunnels();             // tunnels: decremented when a tunnel stream ends

// listener counted under network: accepted connections with direction "in", their bytes read "in" and
// written "out". None for none.
std::unique_ptr<platform::http::Listener> ListenerWithLabel(
    std::unique_ptr<platform::http::Listener> listener, std::string_view network);

// dial counted under network: dialled connections with direction "out", failed dials, bytes read "in" and
// written "out". Without dial, the platform's plain dialer is used.
platform::http::DialFunc DialContextWithLabel(platform::http::DialFunc dial, std::string_view network);

// The plain dialer counted under "tcp", made once.
const platform::http::DialFunc& DefaultDialer();

}  // namespace ovmera::metrics
