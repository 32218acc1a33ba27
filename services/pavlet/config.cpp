/*
 * Formats the listen address; unbracketed, an IPv6 host's colons would blur into the port
 * separator.
 */
#include "pavlet/config.h"

#include <fmt/format.h>

namespace pavlet {

std::string Config::Address() const {
  if (Host.find(':') != std::string::npos) return fmt::format("[{}]:{}", Host, Port);
  return fmt::format("{}:{}", Host, Port);
}

}  // namespace pavlet
