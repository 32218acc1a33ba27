// Which connections come from the agent core's process, judged once per connection. The core is the
// program's parent for a unit it started, or for a unit it adopted after a restart the process its discovery
// names. The far end of a connection stays the socket it was, and the core hands its sockets to no other
// process: what was found of a connection holds while the connection lasts, looked at again only when the
// processes the core may be are others than when it was judged.
//
//   CoreConnections core;
//   server: conn_context = [&](const Context& base, const ConnInfo& conn) { return core.Track(base, conn); }
//   handler: if (core.Owns(r)) { ... the core's X-Forwarded-For names the caller ... }
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/context.h"
#include "platform/http/message.h"

namespace tambrel::app {

class CoreConnections {
 public:
  struct Sources {
    // The program's parent.
    std::function<std::int64_t()> parent;
    // The process the agent core's discovery names; 0 when none.
    std::function<std::int64_t()> discovered;
    // Whether the far end of the TCP connection conn is a socket of process pid.
    std::function<bool(const platform::http::ConnInfo& conn, std::int64_t pid)> owned_by;
  };

  // The system's: the parent process, the discovery looked up again at most once a minute, the TCP table.
  CoreConnections();
  explicit CoreConnections(Sources sources);

  // base with the place for what is found of conn, a TCP connection; base itself for any other.
  platform::Context Track(const platform::Context& base, const platform::http::ConnInfo& conn) const;
  // Whether the other end of r's connection is a socket of the agent core's process; false for a connection
  // that Track did not see.
  bool Owns(const platform::http::Request& r) const;

 private:
  Sources sources_;
};

}  // namespace tambrel::app
