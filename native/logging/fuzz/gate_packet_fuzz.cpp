// ParseGateConfigPacket on any input: it never crashes or reads past its input; the entries it keeps, written
// again as a packet, read back to the same entries, and copies of them write the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/assert.h"
#include "logging/gate_packet.h"

// Off Windows nothing reports assertions; the reader raises none.
int Common::AssertionFailed(const char*, const char*, int) {
  return 1;
}

namespace {

// The entries' bytes after the packet head; stops before an entry whose inner type is not its kind's (such a
// value has no stable form).
std::vector<std::uint8_t> Entries(const std::vector<Logging::GateFilterEntry>& entries,
                                  std::uint32_t& count) {
  std::vector<std::uint8_t> bytes;
  count = 0;
  for (const Logging::GateFilterEntry& entry : entries) {
    if (entry.config->GetType() != entry.config->CreateDefault()->GetType()) break;
    Logging::tagged::WriteString(bytes, entry.name);
    Logging::tagged::WriteDword(bytes, entry.flags);
    Logging::WriteTypedConfig(*entry.config, bytes);
    ++count;
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<Logging::GateFilterEntry> entries;
  const bool more = Logging::ParseGateConfigPacket(data, size, entries);
  if (more != (size >= 12 && std::memcmp(data, "CpSg", 4) == 0)) std::abort();
  for (const Logging::GateFilterEntry& entry : entries)
    if (!entry.config) std::abort();
  std::uint32_t count = 0;
  const std::vector<std::uint8_t> body = Entries(entries, count);
  std::vector<std::uint8_t> packet = {'L', 'p', 'S', 'g', 0, 0, 0, 0};
  for (int shift = 0; shift < 32; shift += 8) packet.push_back(static_cast<std::uint8_t>(count >> shift));
  packet.insert(packet.end(), body.begin(), body.end());
  std::vector<Logging::GateFilterEntry> again;
  if (Logging::ParseGateConfigPacket(packet.data(), packet.size(), again) || again.size() != count)
    std::abort();
  std::uint32_t again_count = 0;
  if (Entries(again, again_count) != body || again_count != count) std::abort();
  const std::vector<Logging::GateFilterEntry> copies = again;
  std::uint32_t copy_count = 0;
  if (Entries(copies, copy_count) != body) std::abort();
  return 0;
}
