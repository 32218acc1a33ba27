// The message catalogue's byte format and its checks, free of any Windows header: the total size (32-bit), the
// stamp 5046, one 32-bit offset per entry from the entry to its text, then the texts back to back in entry
// order, UTF-16LE or 8-bit, each ending in zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace Common {

inline constexpr std::uint32_t kCatalogueStamp = 5046;

// The number of entries of a catalogue that passed CheckMessageCatalogue (its table ends where the first text
// starts).
std::uint32_t CatalogueEntryCount(const unsigned char* catalogue) noexcept;

// True when the block can serve lookups: longer than 7 bytes, its first word its length, its stamp 5046, and
// (when entries is not 0) exactly that many entries, each text inside the block, in entry order, with a zero
// 16-bit unit before the end whether read wide or narrow. Reads nothing outside the block.
bool CheckMessageCatalogue(const unsigned char* block, std::size_t size, std::uint32_t entries) noexcept;
// The same for a module whose catalogues carry another identifier in place of the stamp (IDENTIFIER of
// dirlink_core_module).
bool CheckMessageCatalogue(const unsigned char* block, std::size_t size, std::uint32_t entries,
                           std::uint32_t stamp) noexcept;
// The identifier word of a checked catalogue.
std::uint32_t CatalogueIdentifier(const unsigned char* catalogue) noexcept;

// The key's text in a checked catalogue; an empty text for a key outside its table.
const void* CatalogueText(const unsigned char* catalogue, std::uint32_t key) noexcept;

// The parts between separators, empty ones kept; a text without separator is one part.
std::vector<std::string> SplitString(std::string_view text, char separator);

}  // namespace Common
