// The configuration packets a log viewer sends the gate back end: "CpSg" (more follow) or "LpSg" (the last),
// a length, an entry count and the entries, each a channel name, entry flags and a typed configuration
// record. No Windows header: the reader also builds for the Linux fuzz target.
//
//   std::vector<Logging::GateFilterEntry> entries;
//   const bool more = Logging::ParseGateConfigPacket(datagram, size, entries);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logging/channel_config.h"

namespace Logging {

// Entry flag: the entry configures the default channel.
inline constexpr std::uint32_t kGateDefaultChannelEntry = 0x1;

struct GateFilterEntry {
  GateFilterEntry(std::string channel, std::uint32_t entry_flags,
                  std::unique_ptr<ChannelConfig> configuration)
      : name(std::move(channel)), flags(entry_flags), config(std::move(configuration)) {}
  GateFilterEntry(const GateFilterEntry& other);
  GateFilterEntry& operator=(const GateFilterEntry& other);
  GateFilterEntry(GateFilterEntry&&) = default;
  GateFilterEntry& operator=(GateFilterEntry&&) = default;

  std::string name;
  std::uint32_t flags;
  std::unique_ptr<ChannelConfig> config;  // never null
};

// Appends the packet's entries, cut at an unknown configuration type or the first bad value (the entries read
// before it stay); true for "CpSg". Fewer than 12 bytes or another tag: false, nothing read.
bool ParseGateConfigPacket(const std::uint8_t* data, std::size_t size, std::vector<GateFilterEntry>& entries);

}  // namespace Logging
