// Answers kept by channel name (a 64-bit value each), read without a lock: the manager's level and route
// caches. A name is kept by its text: the hash of its bytes selects a run of entries, and a look-up compares
// the name with each entry of the run. Besides, the entry a name was last stored in is noted under its text's
// address, so that a caller passing the same text again (a call site's literal) finds it there with one
// comparison. Each entry has a sequence count of its own, odd while a store writes it, so that a store
// disturbs look-ups of that entry alone; emptying the cache steps the generation that every kept answer
// carries, and writes no entry. An answer read while its entry changes is not taken, and one found before an
// emptying is never kept after it.
//
//   const std::uint64_t generation = cache.Generation();
//   ... the answer for name, found under the channels' lock ...
//   cache.Store(generation, name, answer);
//   cache.Find(name);  // answer, or NameCache::kMissing
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Logging {

class NameCache {
 public:
  static constexpr std::uint64_t kMissing = ~std::uint64_t{0};
  // The longest name kept, in bytes.
  static constexpr std::size_t kLongestName = 31;

  // The value kept for name (null is ""), or kMissing.
  std::uint64_t Find(const char* name) const {
    const char* text = name != nullptr ? name : "";
    const std::uint64_t generation = generation_.load(std::memory_order_acquire);
    const Entry& noted = entries_[notes_[NoteOf(text)].load(std::memory_order_relaxed)];
    const std::uint64_t before = noted.sequence.load(std::memory_order_acquire);
    const std::uint64_t value = noted.value.load(std::memory_order_relaxed);
    const bool kept = noted.generation.load(std::memory_order_relaxed) == generation && Matches(noted, text);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (kept && (before & 1) == 0 && noted.sequence.load(std::memory_order_relaxed) == before) return value;
    return FindByText(text, generation);
  }
  // What a lookup whose answer may be stored reads first.
  std::uint64_t Generation() const { return generation_.load(); }
  // Keeps the value found for name unless the cache was emptied since generation; a longer name is not kept.
  void Store(std::uint64_t generation, const char* name, std::uint64_t value);
  void Invalidate() { generation_.fetch_add(1); }

 private:
  static constexpr std::size_t kNameWords = (kLongestName + 1) / 8;
  static constexpr int kEntryBits = 8;
  static constexpr std::size_t kEntries = std::size_t{1} << kEntryBits;
  // The entries a name may be kept in, from the one its hash selects.
  static constexpr std::size_t kRun = 8;
  static constexpr std::size_t kNotes = 256;
  static constexpr std::uintptr_t kPage = 4096;
  static constexpr std::uint64_t kOnes = 0x0101010101010101;
  static_assert(kEntries <= 256, "an entry's note is one byte");

  // A name's bytes in words up to the one with its zero byte (the bytes from the zero byte on are zero), their
  // count, the name's length and its run's first entry.
  struct Key {
    std::uint64_t words[kNameWords];
    std::size_t used;
    std::size_t length;
    std::size_t first;
  };
  // One cache line: the count, the generation the answer was kept in (0: none), the answer, the name (its
  // words past the ones it uses zero) and its length.
  struct alignas(64) Entry {
    std::atomic<std::uint64_t> sequence{0};
    std::atomic<std::uint64_t> generation{0};
    std::atomic<std::uint64_t> value{kMissing};
    std::atomic<std::uint64_t> name[kNameWords] = {};
    std::atomic<std::uint64_t> length{0};
  };

  // The address's low bits folded: texts a few bytes apart get notes of their own.
  static std::size_t NoteOf(const char* text) {
    const auto address = reinterpret_cast<std::uintptr_t>(text);
    return static_cast<std::size_t>((address ^ (address >> 8)) & (kNotes - 1));
  }
  // Whether the text is the entry's name, for a name of up to 15 bytes whose words stay within the text's page:
  // the kept bytes up to and including the zero byte are compared, and the second word is read only when the
  // first held the kept name's bytes, none of them zero, so the text reaches into it. Anything else is left to
  // FindByText, which reads no word past the text's page either.
  static bool Matches(const Entry& entry, const char* text) {
    const std::uint64_t length = entry.length.load(std::memory_order_relaxed);
    if (length > 15 || (reinterpret_cast<std::uintptr_t>(text) & (kPage - 1)) > kPage - 16) return false;
    const std::uint64_t bytes = length + 1;  // with the zero byte
    const std::uint64_t given = PageWord(text, 0);
    const std::uint64_t first = entry.name[0].load(std::memory_order_relaxed);
    if (bytes <= 8) return ((given ^ first) & WordMask(bytes)) == 0;
    if (given != first) return false;
    return ((PageWord(text, 8) ^ entry.name[1].load(std::memory_order_relaxed)) & WordMask(bytes - 8)) == 0;
  }
  // The eight bytes offset bytes into the text, within its page. The address goes through an empty asm, so that
  // the compiler, which may see the text's own array where Find is inlined, takes the read for one of the page's.
  static std::uint64_t PageWord(const char* text, std::size_t offset) {
    asm("" : "+r"(text));
    std::uint64_t word;
    std::memcpy(&word, text + offset, sizeof word);
    return word;
  }
  // The low bytes (1 to 8) of a word.
  static std::uint64_t WordMask(std::uint64_t bytes) { return ~std::uint64_t{0} >> (64 - 8 * bytes); }

  // The name's words are read whole while they stay within its page, each only when the ones before it held
  // no zero byte; near the end of a page the bytes are read one by one, up to the name's zero byte. Neither
  // reads past the name's page. False for a name longer than kLongestName.
  static bool KeyOf(const char* text, Key& key);
  // The words up to the one with the key's zero byte decide: a longer kept name has a byte other than zero
  // there, a shorter one a zero byte before it.
  static bool Holds(const Entry& entry, const Key& key);
  // The look-up in the name's run.
  std::uint64_t FindByText(const char* text, std::uint64_t generation) const;

  // Stepped by each emptying; an entry of another generation is free.
  alignas(64) std::atomic<std::uint64_t> generation_{1};
  // The entry of a full run that the next store there takes, in turn.
  alignas(64) std::atomic<unsigned> next_{0};
  // By address, the entry a name was last stored in; written by stores alone.
  alignas(64) std::atomic<std::uint8_t> notes_[kNotes] = {};
  Entry entries_[kEntries];
};

}  // namespace Logging
