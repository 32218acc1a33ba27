/*
 * Decodes the server's channel settings into filter entries and lets those entries be copied. Each
 * entry owns its configuration, so a copy gets a new object made by the source's own CreateDefault
 * and filled by Assign.
 */
#include "logging/gate_packet.h"

#include <cstring>

namespace Logging {

namespace {

std::unique_ptr<ChannelConfig> Clone(const ChannelConfig* config) {
  if (config == nullptr) return nullptr;
  std::unique_ptr<ChannelConfig> copy = config->CreateDefault();
  copy->Assign(*config);
  return copy;
}

}  // namespace

GateFilterEntry::GateFilterEntry(const GateFilterEntry& other)
    : name(other.name), flags(other.flags), config(Clone(other.config.get())) {}

GateFilterEntry& GateFilterEntry::operator=(const GateFilterEntry& other) {
  if (this != &other) {
    name = other.name;
    flags = other.flags;
    config = Clone(other.config.get());
  }
  return *this;
}

// Appends to the list, so the packets of one answer add up. The result tells whether another
// packet follows, and it holds even if the entries are cut short.
bool ParseGateConfigPacket(const std::uint8_t* data, std::size_t size,
                           std::vector<GateFilterEntry>& entries) {
  if (size < 12) return false;
  const bool more = std::memcmp(data, "CpSg", 4) == 0;
  if (!more && std::memcmp(data, "LpSg", 4) != 0) return false;
  // Lowest byte first: 02 01 00 00 gives 258. The top byte is widened before the shift to avoid
  // signed overflow.
  const std::uint32_t count =
      data[8] | (data[9] << 8) | (data[10] << 16) | (static_cast<std::uint32_t>(data[11]) << 24);
  ConfigStream stream{data, size, 12};
  try {
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string name;
      tagged::ReadString(stream, name);
      const std::uint32_t flags = tagged::ReadDword(stream);
      std::unique_ptr<ChannelConfig> config = ReadTypedConfig(stream);
      if (!config) break;  // a type this library does not know
      entries.emplace_back(std::move(name), flags, std::move(config));
    }
  } catch (const ConfigStreamError&) {
    // Cut at the first bad value.
  }
  return more;
}

}  // namespace Logging
