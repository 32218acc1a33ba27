// The tunnel's error kinds, compared by identity.
#pragma once

#include <string>

#include "platform/error.h"

namespace ovmera::comm::apn {

// "apn: timed out": a channel read or write whose deadline passed; a time-out and not temporary.
extern const platform::Error errTimeoutT;
// "apn: connection closed": writes and deadline changes on a closed channel; Accept on a closed listener.
extern const platform::Error errClosedT;
// "apn: connection cancelled": a dial whose context ended while it waited for a reply.
extern const platform::Error errCancelledT;
// "apn: nil context is forbidden": a dial without a context.
extern const platform::Error errNilContextT;
// "apn: host unreachable": a dial whose context ended while it waited for the peer to appear.
extern const platform::Error errUnreachableT;
// "apn: connection refused": a channel or connection the peer (or this side) refused to open.
extern const platform::Error errRefusedT;

// The kind of errTimeoutT, for callers that ask an error whether it is a time-out.
class timeoutError final : public platform::ErrorImpl {
 public:
  std::string Message() const override { return "apn: timed out"; }
  bool Timeout() const { return true; }
  bool Temporary() const { return false; }
};

}  // namespace ovmera::comm::apn
