// The reply of an HTTP proxy to a CONNECT request: its head read off the connection and its status line
// checked.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/io.h"

namespace ovmera::comm::detail {

// The reply's head up to its empty line (at most 64 KiB, read in pieces of 4096 bytes); rest receives the
// bytes read after it, the tunnel's first bytes.
platform::Result<std::string> readReplyHead(platform::io::Reader& c, std::string& rest);
// The status text after the protocol version ("407 Proxy Authentication Required"), once the status line
// and the header lines are well formed.
platform::Result<std::string> replyStatus(std::string_view head);

}  // namespace ovmera::comm::detail
