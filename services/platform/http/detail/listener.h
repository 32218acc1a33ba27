// Private: listeners whose connections come from the network threads without a blocking accept.
#pragma once

#include <functional>
#include <memory>

#include "platform/http/detail/stream.h"

namespace platform::http::detail {

class ServerTLS;

using AcceptHandler = std::move_only_function<void(error_code, std::shared_ptr<Connection>)>;

class NativeListener {
 public:
  virtual ~NativeListener() = default;
  // Calls h with the next connection (or the error that ended accepting), from a network thread.
  virtual void AsyncAccept(AcceptHandler h) = 0;
  // The TLS settings that the server runs each accepted connection's handshake with; nullptr: plain.
  virtual std::shared_ptr<ServerTLS> TLSSettings() const { return nullptr; }
};

// A blocking Accept over AsyncAccept.
Result<std::shared_ptr<Connection>> AcceptBlocking(NativeListener& l);

}  // namespace platform::http::detail
