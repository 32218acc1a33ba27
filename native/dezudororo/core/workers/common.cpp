/*
 * Frames a string map as a length-prefixed XML packet and takes it apart again, the reader
 * consuming from a cursor the caller keeps. Both functions stop Common::Error here, so callers
 * learn of a failure only from an empty output or false; other exceptions pass through.
 */
#include "dezudororo/core/workers/common.h"

#include "common/assert.h"

namespace Core {

void SerializeParametersMap(const Serialization::StringMap& map, std::vector<unsigned char>& output) {
  output.clear();
  try {
    auto serializer = Serialization::CreateXMLPacketSerializer(3, 0);
    Serialization::WriteStringMap(*serializer, "ParametersMap", map);
    std::vector<unsigned char> packet;
    serializer->FinishToBytes(packet);
    const auto n = static_cast<std::uint32_t>(packet.size());
    output.reserve(4 + packet.size());
    // Low byte first on any host: a 300-byte packet (0x12C) starts 2C 01 00 00.
    for (int i = 0; i < 4; ++i) output.push_back(static_cast<unsigned char>(n >> (8 * i)));
    output.insert(output.end(), packet.begin(), packet.end());
  } catch (const Common::Error& error) {
    output.clear();
    Common::TraceError(1, error);
  }
}

bool DeserializeParametersMap(const unsigned char*& cursor, std::size_t& remaining, Serialization::StringMap& map) {
  try {
    std::uint32_t n = 0;
    if (remaining >= 4) {
      for (int i = 3; i >= 0; --i) n = (n << 8) | cursor[i];
    }
    // Subtracting from remaining avoids the overflow n + 4 could have; the first test keeps the
    // subtraction from wrapping.
    if (remaining < 4 || n > remaining - 4) {
      throw Common::MakeError(
          COMMON_ERROR_SITE_AT("dezudororo\\core\\workers\\common", "Core::DeserializeParametersMap", 191),
          kParametersMapTooShortCode);
    }
    const unsigned char* packet = cursor + 4;
    // Moved before parsing, so a bad packet is still skipped: n = 10 with 20 remaining leaves 6.
    cursor += 4 + static_cast<std::size_t>(n);
    remaining -= 4 + static_cast<std::size_t>(n);
    auto deserializer = Serialization::CreateXMLPacketDeserializer(packet, n, 0);
    Serialization::ScopedElementReader element(*deserializer, {"ParametersMap"});
    Serialization::ReadStringMap(*deserializer, map);
    return true;
  } catch (const Common::Error& error) {
    Common::TraceError(1, error);
    return false;
  }
}

}  // namespace Core
