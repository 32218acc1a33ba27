// The agent core's own door out: the one operation through which the unit supervisor, the registration
// manager, the log stager and the access-role loader send their HTTP requests. The routing proxy implements
// it; tests give their own.
//
//   platform::http::Request req = ...;               // relative: a unit or the management server
//   auto resp = PLATFORM_TRY(forwarder.Forward(req));  // absolute: sent out with the agent's token
#pragma once

#include "platform/error.h"
#include "platform/http/message.h"

namespace ovmera::comm {

// Adds the agent core's own bearer token when an absolute request has none and writes the trace context
// into the headers; a relative request is served by the routing proxy as the agent core's. The request's
// context bounds the exchange; the caller closes the response body.
class Forwarder {
 public:
  virtual ~Forwarder() = default;
  virtual platform::Result<platform::http::Response> Forward(platform::http::Request& req) = 0;
};

}  // namespace ovmera::comm
