// A proxy's reply to CONNECT, as read off the connection.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ovmera/internal/comm/detail/proxy_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::io::StringReader in(std::string(reinterpret_cast<const char*>(data), size));
  std::string rest;
  if (auto head = ovmera::comm::detail::readReplyHead(in, rest))
    (void)ovmera::comm::detail::replyStatus(*head);
  return 0;
}
