// The ParametersMap block of a request body: a 32-bit length n, then an n-byte XML packet holding the
// startup-info map inside the element "ParametersMap".
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dezudororo/common/ipc/string_map.h"

namespace Core {

inline constexpr std::uint32_t kParametersMapTooShortCode = 0xB7000C;

// Replaces output with the block; a failure is traced (level 1) and leaves output empty.
void SerializeParametersMap(const Serialization::StringMap& map, std::vector<unsigned char>& output);

// Reads one block at the cursor into map and moves cursor and remaining past it. A length beyond the bytes
// left moves nothing; an unreadable packet leaves the cursor past the block. Failures are traced (level 1)
// and give false.
bool DeserializeParametersMap(const unsigned char*& cursor, std::size_t& remaining, Serialization::StringMap& map);

}  // namespace Core
