#include "logging/name_cache.h"

#include <windows.h>

namespace Logging {

bool NameCache::MatchesLong(const Entry& entry, const char* name) {
  const std::uint64_t length = entry.length.load(std::memory_order_relaxed);
  const std::size_t words = static_cast<std::size_t>(length / 8 + 1);
  if (length <= kLongestName && (reinterpret_cast<std::uintptr_t>(name) & (kPage - 1)) + words * 8 <= kPage) {
    std::uint64_t left = length + 1;
    for (std::size_t i = 0; i < words; ++i, left -= 8) {
      const std::uint64_t mask = left >= 8 ? ~std::uint64_t{0} : WordMask(left);
      if (((PageWord(name, 8 * i) ^ entry.name[i].load(std::memory_order_relaxed)) & mask) != 0) return false;
    }
    return true;
  }
  for (std::size_t i = 0; i < kNameWords * 8; ++i) {
    const auto kept = static_cast<char>(entry.name[i / 8].load(std::memory_order_relaxed) >> (8 * (i % 8)));
    if (name[i] != kept) return false;
    if (name[i] == 0) return i == length;
  }
  return false;
}

std::uint64_t NameCache::Search(const char* name, const Entry& own) const {
  for (const Entry& entry : entries_) {
    const std::uint64_t kept = entry.value.load(std::memory_order_relaxed);
    if (kept != kMissing && &entry != &own && Matches(entry, name)) return kept;
  }
  return kMissing;
}

// The name's own entry when it is free (or keeps the name already, stored by another thread meanwhile), else
// the next other one in turn: two names of one entry are both kept.
void NameCache::Store(std::uint64_t generation, const char* name, std::uint64_t value) {
  const char* text = name != nullptr ? name : "";
  char padded[kNameWords * 8] = {};
  std::size_t length = 0;
  for (; text[length] != 0; ++length) {
    if (length == kLongestName) return;
    padded[length] = text[length];
  }
  std::uint64_t words[kNameWords];
  std::memcpy(words, padded, sizeof padded);
  if ((generation & 1) != 0 || value == kMissing || !sequence_.compare_exchange_strong(generation, generation + 1))
    return;
  std::atomic_thread_fence(std::memory_order_release);
  Entry* const own = &entries_[EntryOf(text)];
  Entry* entry = own;
  if (own->value.load(std::memory_order_relaxed) != kMissing && !Matches(*own, text)) {
    entry = &entries_[next_++ % kEntries];
    if (entry == own) entry = &entries_[next_++ % kEntries];
  }
  entry->value.store(value, std::memory_order_relaxed);
  entry->length.store(length, std::memory_order_relaxed);
  for (std::size_t i = 0; i < kNameWords; ++i) entry->name[i].store(words[i], std::memory_order_relaxed);
  sequence_.store(generation + 2, std::memory_order_release);
}

void NameCache::Invalidate() {
  for (;;) {
    std::uint64_t current = sequence_.load();
    if ((current & 1) != 0) {
      YieldProcessor();  // a Store under way
      continue;
    }
    if (!sequence_.compare_exchange_weak(current, current + 1)) continue;
    std::atomic_thread_fence(std::memory_order_release);
    for (Entry& entry : entries_) entry.value.store(kMissing, std::memory_order_relaxed);
    sequence_.store(current + 2, std::memory_order_release);
    return;
  }
}

}  // namespace Logging
