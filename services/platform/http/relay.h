// Two connections relayed to each other on the network threads: what one sends, the other receives, with
// no thread held while either waits. A relay is one session object that owns both connections; each
// direction reads into a buffer of its own (growing from a small one while reads fill it, up to a bound)
// and writes it out before it reads again, so a slow reader holds the other side back.
//
//   auto client = PLATFORM_TRY(w.Hijack());
//   http::Relay(std::move(client), std::move(target), {}, [log](http::RelayEnd end) {
//     if (end.to_b) log->Errorf("to: %v", *end.to_b);   // runs once, on a network thread
//   });
//
// Connections made here (dialled, accepted, taken over from the server, TLS over them, tapped) are served
// by the network threads themselves; a caller's own connection is served as the server serves it (a
// thread for each read or write that waits, none at all for one that can poll).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/conn.h"

namespace platform::http {

// How each direction of a relay ended: none when its reading side ended the stream (or the relay closed
// it because the other direction had ended), else its failure (ErrClosed for a connection closed under it).
struct RelayEnd {
  std::optional<Error> to_b;  // reading a, writing b
  std::optional<Error> to_a;  // reading b, writing a
};

struct RelayOptions {
  // The largest buffer of a direction; it starts at 16 KiB (or this, when smaller).
  std::size_t max_buffer = 128 * 1024;
  // A relay in which neither side sent anything for this long is closed (both directions end with
  // ErrClosed); 0: no bound.
  Duration idle_timeout{0};
};

// Relays bytes both ways between a and b, the bytes either has read ahead first. When one direction ends,
// both connections are closed, which ends the other; once both have ended, done runs once on a network
// thread. Returns at once.
void Relay(std::unique_ptr<Conn> a, std::unique_ptr<Conn> b, RelayOptions options,
           std::function<void(RelayEnd)> done);

}  // namespace platform::http
