#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "logging/name_cache.h"

namespace {

using Logging::NameCache;

// Two pages, the second without access: a name written at the end of the first is read up to its zero byte and
// never past it.
class PageEnd {
 public:
  PageEnd() {
    base_ = static_cast<char*>(VirtualAlloc(nullptr, 2 * kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    if (base_ != nullptr) VirtualProtect(base_ + kPage, kPage, PAGE_NOACCESS, &old);
  }
  ~PageEnd() { VirtualFree(base_, 0, MEM_RELEASE); }
  PageEnd(const PageEnd&) = delete;
  PageEnd& operator=(const PageEnd&) = delete;

  // The name with its zero byte as the page's last byte.
  const char* Place(const std::string& name) {
    char* at = base_ + kPage - name.size() - 1;
    std::memcpy(at, name.c_str(), name.size() + 1);
    return at;
  }
  bool Made() const { return base_ != nullptr; }

 private:
  static constexpr std::size_t kPage = 4096;
  char* base_ = nullptr;
};

// Names of every length kept, at the end of a page, beside the same texts elsewhere: each is found at its own
// address and at another, and a name one byte shorter or longer is not.
TEST(NameCache, NamesAreFoundByTheirWholeTextUpToTheEndOfTheirPage) {
  PageEnd page;
  ASSERT_TRUE(page.Made());
  for (std::size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 24, 31}) {
    const std::string name(length, 'n');
    NameCache cache;
    const char* placed = page.Place(name);
    cache.Store(cache.Generation(), placed, 7);
    EXPECT_EQ(cache.Find(placed), 7u) << length;
    EXPECT_EQ(cache.Find(name.c_str()), 7u) << length;
    if (length > 0) {
      EXPECT_EQ(cache.Find(page.Place(name.substr(1))), NameCache::kMissing) << length;
    }
    EXPECT_EQ(cache.Find((name + "n").c_str()), NameCache::kMissing) << length;

    // Kept from its ordinary place, found at the page's end.
    NameCache elsewhere;
    elsewhere.Store(elsewhere.Generation(), name.c_str(), 9);
    EXPECT_EQ(elsewhere.Find(page.Place(name)), 9u) << length;
  }
  NameCache cache;
  const std::string longest(32, 'l');
  cache.Store(cache.Generation(), longest.c_str(), 1);
  EXPECT_EQ(cache.Find(longest.c_str()), NameCache::kMissing);
  EXPECT_EQ(cache.Find(page.Place(longest)), NameCache::kMissing);
}

// The text at a kept address decides, not the address: a buffer written over with another name gets that
// name's answer. A change empties the cache, and an answer found before it is not stored.
TEST(NameCache, TheTextAtAKeptAddressDecidesAndAChangeEmptiesAll) {
  NameCache cache;
  char buffer[16] = "first";
  cache.Store(cache.Generation(), buffer, 1);
  cache.Store(cache.Generation(), "second", 2);
  EXPECT_EQ(cache.Find(buffer), 1u);
  std::strcpy(buffer, "second");
  EXPECT_EQ(cache.Find(buffer), 2u);
  std::strcpy(buffer, "firsT");
  EXPECT_EQ(cache.Find(buffer), NameCache::kMissing);
  EXPECT_EQ(cache.Find(nullptr), NameCache::kMissing);
  cache.Store(cache.Generation(), nullptr, 3);
  EXPECT_EQ(cache.Find(""), 3u);

  const std::uint64_t before = cache.Generation();
  cache.Invalidate();
  EXPECT_EQ(cache.Find("second"), NameCache::kMissing);
  cache.Store(before, "second", 2);
  EXPECT_EQ(cache.Find("second"), NameCache::kMissing);
}

// The names a program logs under from several threads are all kept, and storing some of them again on one
// thread never makes another thread's look-up of a kept name miss. Past the table's room a name keeps its own
// answer or none, never another's.
TEST(NameCache, ManyNamesStayKeptWhileOthersAreStored) {
  NameCache cache;
  std::vector<std::string> names;
  for (int i = 0; i < 24; ++i) names.push_back("channel-" + std::to_string(i));
  for (std::size_t i = 0; i < names.size(); ++i) cache.Store(cache.Generation(), names[i].c_str(), i);
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(cache.Find(names[i].c_str()), i) << names[i];

  std::atomic<bool> done{false};
  std::thread storing([&] {
    while (!done.load()) {
      for (std::size_t i = 1; i < names.size(); ++i) cache.Store(cache.Generation(), names[i].c_str(), i);
    }
  });
  int missed = 0;
  for (int n = 0; n < 200000; ++n) missed += cache.Find(names[0].c_str()) != 0 ? 1 : 0;
  done = true;
  storing.join();
  EXPECT_EQ(missed, 0);

  std::vector<std::string> more;
  for (int i = 0; i < 4000; ++i) more.push_back("n" + std::to_string(i));
  for (std::size_t i = 0; i < more.size(); ++i) {
    cache.Store(cache.Generation(), more[i].c_str(), 100 + i);
    EXPECT_EQ(cache.Find(more[i].c_str()), 100 + i) << more[i];
  }
  for (std::size_t i = 0; i < more.size(); ++i) {
    const std::uint64_t found = cache.Find(more[i].c_str());
    if (found != NameCache::kMissing) {
      EXPECT_EQ(found, 100 + i) << more[i];
    }
  }
}

}  // namespace
