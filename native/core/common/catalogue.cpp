#include "common/catalogue.h"

#include <cstring>

namespace Common {
namespace {

std::uint32_t Word(const unsigned char* block, std::size_t position) noexcept {
  std::uint32_t value;
  std::memcpy(&value, block + position, sizeof value);
  return value;
}

constexpr unsigned char kEmpty[2] = {0, 0};

}  // namespace

std::uint32_t CatalogueEntryCount(const unsigned char* catalogue) noexcept {
  if (Word(catalogue, 0) < 12) return 0;
  return Word(catalogue, 8) / 4;
}

std::uint32_t CatalogueIdentifier(const unsigned char* catalogue) noexcept { return Word(catalogue, 4); }

bool CheckMessageCatalogue(const unsigned char* block, std::size_t size, std::uint32_t entries) noexcept {
  return CheckMessageCatalogue(block, size, entries, kCatalogueStamp);
}

bool CheckMessageCatalogue(const unsigned char* block, std::size_t size, std::uint32_t entries,
                           std::uint32_t stamp) noexcept {
  if (block == nullptr || size <= 7 || Word(block, 0) != size || Word(block, 4) != stamp) return false;
  if (size < 12) return entries == 0 && size == 8;
  const std::uint64_t table = Word(block, 8);
  if (table == 0 || table % 4 != 0 || 8 + table > size) return false;
  const std::uint32_t count = static_cast<std::uint32_t>(table / 4);
  if (entries != 0 && count != entries) return false;
  // The first zero unit at or after a start, for each parity of the start: starts never go down, so each
  // stretch of the block is scanned once.
  std::uint64_t scanned_from[2] = {0, 0}, zero_at[2] = {0, 0};
  bool known[2] = {false, false};
  std::uint64_t previous = 8 + table;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t entry = 8 + 4 * static_cast<std::uint64_t>(i);
    const std::uint64_t start = entry + Word(block, static_cast<std::size_t>(entry));
    if (start < previous || start + 2 > size) return false;
    previous = start;
    const int parity = static_cast<int>(start % 2);
    if (known[parity] && start >= scanned_from[parity] && start <= zero_at[parity]) continue;
    std::uint64_t at = start;
    while (at + 2 <= size && (block[at] != 0 || block[at + 1] != 0)) at += 2;
    if (at + 2 > size) return false;
    known[parity] = true;
    scanned_from[parity] = start;
    zero_at[parity] = at;
  }
  return true;
}

const void* CatalogueText(const unsigned char* catalogue, std::uint32_t key) noexcept {
  if (key < 8 || key % 4 != 0 || (key - 8) / 4 >= CatalogueEntryCount(catalogue)) return kEmpty;
  return catalogue + key + Word(catalogue, key);
}

std::vector<std::string> SplitString(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace Common
