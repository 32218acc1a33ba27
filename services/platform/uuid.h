// Identifiers of records and tokens: UUIDs of version 4 (random) and version 1 (time-based), their
// canonical text and the usual text forms read back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

using UUIDBytes = std::array<std::uint8_t, 16>;

// A new random UUID in lower-case canonical text ("8-4-4-4-12").
std::string NewUUID();

// A new version-1 UUID: the current time in 100-nanosecond steps since 1582-10-15 (strictly increasing in
// this process), a random clock sequence and a random node with its multicast bit set, never a network
// address.
UUIDBytes NewTimeUUID();

// Lower-case canonical text.
std::string UUIDText(const UUIDBytes& uuid);

// The canonical 36-character form, optionally in braces or behind "urn:uuid:", or 32 hexadecimal digits;
// else "invalid UUID format" or "invalid UUID length: %d".
Result<UUIDBytes> ParseUUID(std::string_view text);

}  // namespace platform
