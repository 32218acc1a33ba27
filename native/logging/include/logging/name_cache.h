// Answers kept by channel name (a 64-bit value each), read without a lock: the manager's level and route
// caches. A name is kept in the entry its text's address selects, so that a caller passing the same text again
// (a call site's literal) finds it there with one comparison; a text at another address is looked for in every
// entry. Stores and the emptying are made between two steps of a sequence count, which a lookup reads before and
// after: an answer read while entries change is not taken, and one found before a change is never stored after
// it.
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
    const std::uint64_t before = sequence_.load(std::memory_order_acquire);
    const char* text = name != nullptr ? name : "";
    const Entry& own = entries_[EntryOf(text)];
    std::uint64_t value = own.value.load(std::memory_order_relaxed);
    if ((before & 1) != 0) return kMissing;
    if (value == kMissing || !Matches(own, text)) value = Search(text, own);
    std::atomic_thread_fence(std::memory_order_acquire);
    return sequence_.load(std::memory_order_relaxed) == before ? value : kMissing;
  }
  // What a lookup whose answer may be stored reads first.
  std::uint64_t Generation() const { return sequence_.load(); }
  // Keeps the value found for name unless something changed since generation; a longer name is not kept.
  void Store(std::uint64_t generation, const char* name, std::uint64_t value);
  void Invalidate();

 private:
  static constexpr std::size_t kNameWords = (kLongestName + 1) / 8;
  static constexpr std::size_t kEntries = 16;
  static constexpr int kEntryBits = 4;
  static constexpr std::uintptr_t kPage = 4096;
  static_assert(std::size_t{1} << kEntryBits == kEntries);
  struct Entry {
    std::atomic<std::uint64_t> value{kMissing};
    std::atomic<std::uint64_t> length{0};  // of the name, without its zero byte
    std::atomic<std::uint64_t> name[kNameWords] = {};
  };

  // The address's low eight bits folded: texts a few bytes apart get entries of their own.
  static std::size_t EntryOf(const char* name) {
    const auto address = reinterpret_cast<std::uintptr_t>(name);
    return static_cast<std::size_t>((address ^ (address >> kEntryBits)) & (kEntries - 1));
  }
  // The name's words are read whole when they stay within its page: the kept words' bytes up to and including
  // the zero byte are compared, and a word is read only when the ones before it held the kept name's bytes, none
  // of them zero, so the name reaches into it. Near the end of a page the bytes are compared one by one, up to
  // the name's own zero byte. Neither reads past the name's page, also while a Store changes the entry. Names of
  // up to 15 bytes are compared here, longer ones by MatchesLong.
  static bool Matches(const Entry& entry, const char* name) {
    const std::uint64_t length = entry.length.load(std::memory_order_relaxed);
    if (length > 15 || (reinterpret_cast<std::uintptr_t>(name) & (kPage - 1)) > kPage - 16)
      return MatchesLong(entry, name);
    const std::uint64_t bytes = length + 1;  // with the zero byte
    const std::uint64_t given = PageWord(name, 0);
    const std::uint64_t first = entry.name[0].load(std::memory_order_relaxed);
    if (bytes <= 8) return ((given ^ first) & WordMask(bytes)) == 0;
    if (given != first) return false;
    return ((PageWord(name, 8) ^ entry.name[1].load(std::memory_order_relaxed)) & WordMask(bytes - 8)) == 0;
  }
  // The eight bytes offset bytes into the name, within its page. The address goes through an empty asm, so that
  // the compiler, which may see the name's own array where Find is inlined, takes the read for one of the page's.
  static std::uint64_t PageWord(const char* name, std::size_t offset) {
    asm("" : "+r"(name));
    std::uint64_t word;
    std::memcpy(&word, name + offset, sizeof word);
    return word;
  }
  // The low bytes (1 to 8) of a word.
  static std::uint64_t WordMask(std::uint64_t bytes) { return ~std::uint64_t{0} >> (64 - 8 * bytes); }
  static bool MatchesLong(const Entry& entry, const char* name);
  // Every entry but own, for a text kept at another address.
  std::uint64_t Search(const char* name, const Entry& own) const;

  std::atomic<std::uint64_t> sequence_{0};  // odd while entries change
  Entry entries_[kEntries];
  unsigned next_ = 0;  // the entry a name whose own entry is taken goes to
};

}  // namespace Logging
