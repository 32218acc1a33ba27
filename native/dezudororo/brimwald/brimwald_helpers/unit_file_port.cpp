// The port line of a unit file's text; no Windows header, so the fuzz target builds it for Linux.
#include <cstring>

#include "brimwald_helpers.h"

namespace BrimwaldHelpers {
namespace {

// The decimal number at the start of the text (white space first, a sign, digits up to the first non-digit),
// or nothing when it has no digits or leaves 1 to 65535.
bool ReadPort(const char* text, std::uint32_t& port) {
  while (*text == ' ' || *text == '\t' || *text == '\v' || *text == '\f') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  std::uint32_t value = 0;
  bool digits = false;
  for (; *text >= '0' && *text <= '9'; ++text) {
    digits = true;
    value = value * 10 + static_cast<std::uint32_t>(*text - '0');
    if (value > 65535) return false;
  }
  if (!digits || negative || value == 0) return false;
  port = value;
  return true;
}

}  // namespace

std::uint32_t PortFromUnitText(const char* text) {
  const char* line = text;
  while (*line != '\0') {
    const char* end = std::strchr(line, '\n');
    if (std::strncmp(line, "port:", 5) == 0) {
      std::uint32_t port = kDefaultPort;
      return ReadPort(line + 5, port) ? port : kDefaultPort;
    }
    if (end == nullptr) break;
    line = end + 1;
  }
  return kDefaultPort;
}

}  // namespace BrimwaldHelpers
