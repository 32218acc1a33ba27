/*
 * A fixed-size cache from a channel name to a 64-bit answer, read and written without a lock.
 * KeyOf packs the name into words and hashes them to a starting entry; FindByText and Store then
 * look at a run of kRun entries from there. Each entry has a sequence number that is odd during a
 * write, so readers can reject a half-written one, and a generation that makes old answers count
 * as free.
 */
#include "logging/name_cache.h"

namespace Logging {

namespace {

// The product wraps at 64 bits and its carries move upwards, which is why KeyOf takes the index
// from the top bits.
std::uint64_t Mix(std::uint64_t hash, std::uint64_t word) {
  return (hash ^ word) * 0x9E3779B97F4A7C15;
}

}  // namespace

// Fails for a name without a terminator within kNameWords * 8 bytes; such names are not cached.
bool NameCache::KeyOf(const char* text, Key& key) {
  std::uint64_t hash = 0;
  // Whole words may be read past the terminator, so this path is taken only if they all lie within
  // one page.
  if ((reinterpret_cast<std::uintptr_t>(text) & (kPage - 1)) <= kPage - sizeof key.words) {
    for (std::size_t i = 0; i < kNameWords; ++i) {
      std::uint64_t word = PageWord(text, 8 * i);
      const std::uint64_t zeros = (word - kOnes) & ~word & (kOnes << 7);  // the lowest is the first zero byte
      if (zeros != 0) {
        const int bit = __builtin_ctzll(zeros);  // 7 in the first byte, 15 in the second, ...
        // Clears the terminator and what follows. For "ab", bit is 23, the mask 0xFFFF and the
        // length 2.
        word &= (std::uint64_t{1} << (bit - 7)) - 1;
        key.length = 8 * i + static_cast<std::size_t>(bit - 7) / 8;
      }
      key.words[i] = word;
      hash = Mix(hash, word);
      if (zeros != 0) {
        key.used = i + 1;
        key.first = static_cast<std::size_t>(hash >> (64 - kEntryBits));
        return true;
      }
    }
    return false;
  }
  for (std::size_t w = 0; w < kNameWords; ++w) key.words[w] = 0;
  for (std::size_t at = 0; at < kNameWords * 8; ++at) {
    if (text[at] == 0) {
      key.used = at / 8 + 1;
      key.length = at;
      for (std::size_t w = 0; w < key.used; ++w) hash = Mix(hash, key.words[w]);
      key.first = static_cast<std::size_t>(hash >> (64 - kEntryBits));
      return true;
    }
    // Without the unsigned cast, a character from 0x80 up would be sign-extended over its
    // neighbours.
    key.words[at / 8] |= std::uint64_t{static_cast<unsigned char>(text[at])} << (8 * (at % 8));
  }
  return false;
}

// The last used word includes the terminator, so "ab" and "abc" differ without comparing lengths.
bool NameCache::Holds(const Entry& entry, const Key& key) {
  for (std::size_t w = 0; w < key.used; ++w) {
    if (entry.name[w].load(std::memory_order_relaxed) != key.words[w]) return false;
  }
  return true;
}

std::uint64_t NameCache::FindByText(const char* text, std::uint64_t generation) const {
  Key key;
  if (!KeyOf(text, key)) return kMissing;
  for (std::size_t i = 0; i < kRun; ++i) {
    const Entry& entry = entries_[(key.first + i) & (kEntries - 1)];
    const std::uint64_t before = entry.sequence.load(std::memory_order_acquire);
    const std::uint64_t value = entry.value.load(std::memory_order_relaxed);
    const bool kept = entry.generation.load(std::memory_order_relaxed) == generation && Holds(entry, key);
    std::atomic_thread_fence(std::memory_order_acquire);
    // An odd or changed sequence means a write overlapped the reads, so the value is not used.
    if (kept && (before & 1) == 0 && entry.sequence.load(std::memory_order_relaxed) == before) return value;
  }
  return kMissing;
}

// The entry of the run that keeps the name already, else the first free one, else the next in turn. An entry
// that another store is writing is passed over, and a store that loses the entry to another one is dropped:
// the cache keeps one answer or the other.
void NameCache::Store(std::uint64_t generation, const char* name, std::uint64_t value) {
  const char* text = name != nullptr ? name : "";
  Key key;
  // kMissing cannot be stored, as it is the lookup's answer for "not found".
  if (value == kMissing || !KeyOf(text, key) || generation_.load(std::memory_order_acquire) != generation) return;
  std::size_t free = kEntries, taken = kEntries;
  for (std::size_t i = 0; i < kRun && taken == kEntries; ++i) {
    const std::size_t at = (key.first + i) & (kEntries - 1);
    const Entry& entry = entries_[at];
    if ((entry.sequence.load(std::memory_order_relaxed) & 1) != 0) continue;
    if (entry.generation.load(std::memory_order_relaxed) != generation) {
      // The search goes on, since the name may sit further along the run.
      if (free == kEntries) free = at;
    } else if (Holds(entry, key)) {
      taken = at;
    }
  }
  if (taken == kEntries) taken = free;
  if (taken == kEntries) taken = (key.first + next_.fetch_add(1, std::memory_order_relaxed) % kRun) & (kEntries - 1);
  Entry& entry = entries_[taken];
  std::uint64_t sequence = entry.sequence.load(std::memory_order_relaxed);
  if ((sequence & 1) != 0 ||
      !entry.sequence.compare_exchange_strong(sequence, sequence + 1, std::memory_order_relaxed))
    return;
  std::atomic_thread_fence(std::memory_order_release);
  entry.generation.store(generation, std::memory_order_relaxed);
  entry.value.store(value, std::memory_order_relaxed);
  for (std::size_t w = 0; w < kNameWords; ++w)
    entry.name[w].store(w < key.used ? key.words[w] : 0, std::memory_order_relaxed);
  entry.length.store(key.length, std::memory_order_relaxed);
  // Even again but different: 4 becomes 5 during the write and 6 after it.
  entry.sequence.store(sequence + 2, std::memory_order_release);
  notes_[NoteOf(text)].store(static_cast<std::uint8_t>(taken), std::memory_order_relaxed);
}

}  // namespace Logging
