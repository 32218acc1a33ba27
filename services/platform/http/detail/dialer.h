// Private: the connections of a transport for callers that speak their own protocol on them (websocket).
#pragma once

#include <memory>

#include "platform/http/detail/stream.h"

namespace platform::http::detail {

class ConnDialer {
 public:
  virtual ~ConnDialer() = default;
  // A new connection to req's host, TLS done for https, through a proxy's CONNECT tunnel when the
  // transport uses one; never one of the pool.
  virtual Result<std::shared_ptr<Connection>> DialFor(const Request& req) = 0;
};

}  // namespace platform::http::detail
