// The settings holder and the callback registry over stores of the test's own: the order in which stores are
// asked, what a write does and skips, the log lines, the callbacks and many threads at once.
#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "settings/accessor/registry_accessor.h"
#include "settings/dll/modification_callbacks.h"
#include "settings/dll/settings_holder.h"
#include "settings_test_support.h"

namespace {

using settings_testing::LogLine;
using settings_testing::LogWatch;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// kFakeMiss itself means a missing path, plus 1 a refused write and plus 2 a failed walk, so the
// code alone tells a test which call of the fake failed.
constexpr std::uint32_t kFakeMiss = 0x7770001;

// A store in memory that counts what it is asked.
class FakeStore final : public Settings::Accessor {
 public:
  void Enumerate(const std::string& path, Core::Xml::TagProcessor&) override {
    enumerated.push_back(path);
    if (path == "boom") throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kFakeMiss + 2, L"cannot walk");
  }
  // A miss must leave value alone: tests prefill it with a marker such as "kept" and check that it
  // comes back unchanged.
  Common::Error GetString(const std::string& path, std::wstring& value) override {
    asked.push_back(path);
    const auto found = values.find(path);
    if (found == values.end())
      return Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kFakeMiss, L"no such path");
    value = found->second;
    return Common::Error();
  }
  // Counts the attempt before it can fail, so writes also covers refused writes. The fake has no
  // lock of its own and depends on the holder to keep threads apart.
  Common::Error SetString(const std::string& path, const std::wstring& value) override {
    ++writes;
    if (fail_writes)
      return Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kFakeMiss + 1, L"read-only store");
    values[path] = value;
    return Common::Error();
  }

  std::map<std::string, std::wstring> values;
  std::vector<std::string> asked;
  std::vector<std::string> enumerated;
  int writes = 0;
  bool fail_writes = false;
};

class HolderTest : public ::testing::Test {
 protected:
  // The stores in asking order; the first is the override store, the last the registry store.
  void Initialize(std::vector<std::shared_ptr<FakeStore>> stores) {
    stores_ = stores;
    ASSERT_FALSE(holder_.Initialize(130, [&](Settings::SettingsHolder::Filing& filing) {
      for (const auto& store : stores) filing.stores.push_back(store);
      filing.override_store = stores.front();
      filing.registry_store = stores.back();
    }));
  }

  // Must stay above holder_, which is built from it: members are constructed in this order and
  // destroyed in reverse, so the callback registry outlives the holder.
  Settings::ModificationCallbacks callbacks_;
  Settings::SettingsHolder holder_{callbacks_};
  std::vector<std::shared_ptr<FakeStore>> stores_;
};

std::vector<std::pair<int, std::string>> Texts(const std::vector<LogLine>& lines) {
  std::vector<std::pair<int, std::string>> texts;
  for (const LogLine& line : lines) texts.emplace_back(line.level, line.text);
  return texts;
}

TEST_F(HolderTest, FirstStoreThatHasThePathWinsAndMissesAreLogged) {
  auto first = std::make_shared<FakeStore>(), second = std::make_shared<FakeStore>(),
       last = std::make_shared<FakeStore>();
  first->values["a/b/c"] = L"override";
  last->values["a/b/c"] = L"registry";
  second->values["x"] = L"only in the middle";
  Initialize({first, second, last});

  LogWatch hit;
  std::wstring value;
  EXPECT_FALSE(holder_.Get("a\\b/c", value));
  EXPECT_EQ(value, L"override");
  EXPECT_EQ(first->asked, std::vector<std::string>{"a/b/c"});
  EXPECT_TRUE(second->asked.empty());
  EXPECT_THAT(Texts(hit.Lines()), ElementsAre(std::pair(2, "[FakeStore::Get] path: 'a/b/c' value: '***'")));

  LogWatch miss;
  value = L"kept";
  const Common::Error error = holder_.Get("absent", value);
  EXPECT_EQ(Common::Error::GetCode(error), kFakeMiss);
  EXPECT_EQ(value, L"kept");
  // One line per store asked. The first two misses are level 1 because another store is still to
  // come; the last leaves nobody to ask and is level 4.
  EXPECT_THAT(Texts(miss.Lines()), ElementsAre(std::pair(1, "[Error] path: 'absent' error: no such path"),
                                               std::pair(1, "[Error] path: 'absent' error: no such path"),
                                               std::pair(4, "[Error] path: 'absent' error: no such path")));
}

TEST_F(HolderTest, EnumerationAsksEveryStoreAndStopsAtAnError) {
  auto first = std::make_shared<FakeStore>(), last = std::make_shared<FakeStore>();
  Initialize({first, last});
  struct NoElements final : Core::Xml::TagProcessor {
    void Process(Core::Xml::ConstAccessor) override { ADD_FAILURE() << "no store here has elements"; }
  } processor;
  LogWatch watch;
  EXPECT_FALSE(holder_.Enumerate("a\\b", processor));
  // The first store's throw comes back as a returned error and ends the walk, which is why last
  // lists only "a/b".
  EXPECT_EQ(Common::Error::GetCode(holder_.Enumerate("boom", processor)), kFakeMiss + 2);
  EXPECT_EQ(first->enumerated, (std::vector<std::string>{"a/b", "boom"}));
  EXPECT_EQ(last->enumerated, std::vector<std::string>{"a/b"});
  EXPECT_TRUE(watch.Lines().empty());
}

TEST_F(HolderTest, EmptyStoreListLeavesTheValue) {
  // With no store to ask there is no miss either: Get reports success and leaves value untouched,
  // so success alone does not prove that value was filled.
  ASSERT_FALSE(holder_.Initialize(130, [](Settings::SettingsHolder::Filing&) {}));
  std::wstring value = L"as it was";
  EXPECT_FALSE(holder_.Get("a/b", value));
  EXPECT_EQ(value, L"as it was");
}

TEST_F(HolderTest, WritesSkipEqualValuesAndNotifyOutsideTheLock) {
  auto override_store = std::make_shared<FakeStore>(), registry = std::make_shared<FakeStore>();
  Initialize({override_store, registry});
  std::vector<std::wstring> seen;
  callbacks_.Register("k/v", [&](const std::wstring& value) {
    seen.push_back(value);
    // The holder is free again: a callback reads and writes.
    std::wstring read;
    EXPECT_FALSE(holder_.Get("k/v", read));
    // No callback is registered for "k/echo", so the chain ends here; writing a changed value to
    // "k/v" from this callback would notify it again.
    EXPECT_FALSE(holder_.SetString(Settings::SettingsHolder::Target::kRegistry, "k/echo", read));
  });

  LogWatch first;
  // The backslash form reaches the callback registered under "k/v", because store and callbacks
  // get the same normalised path.
  EXPECT_FALSE(holder_.SetString(Settings::SettingsHolder::Target::kRegistry, "k\\v", L"one"));
  EXPECT_EQ(registry->values["k/v"], L"one");
  EXPECT_EQ(registry->values["k/echo"], L"one");
  EXPECT_EQ(seen, std::vector<std::wstring>{L"one"});
  const auto lines = Texts(first.Lines());
  ASSERT_FALSE(lines.empty());
  // A write first reads its target to compare. Here that read misses, which is logged at level 3
  // and does not stop the write.
  EXPECT_EQ(lines.front(), std::pair(3, std::string("[Error] path: 'k/v' error: no such path")));
  EXPECT_THAT(lines,
              ::testing::Contains(std::pair(3, std::string("[FakeStore::Set] path: 'k/v' value: '***'"))));

  LogWatch again;
  const int writes = registry->writes;
  // The comparing read finds L"one", and the call succeeds without a store write, a callback or a
  // log line.
  EXPECT_FALSE(holder_.SetString(Settings::SettingsHolder::Target::kRegistry, "k/v", L"one"));
  EXPECT_EQ(registry->writes, writes);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_TRUE(again.Lines().empty());

  // Case counts: a value that differs only in case is written.
  EXPECT_FALSE(holder_.SetString(Settings::SettingsHolder::Target::kOverride, "k/v", L"One"));
  EXPECT_EQ(override_store->values["k/v"], L"One");
  EXPECT_EQ(seen.back(), L"One");
}

TEST_F(HolderTest, FailedWriteIsReturnedAndNotNotified) {
  auto registry = std::make_shared<FakeStore>();
  registry->fail_writes = true;
  Initialize({registry});
  int calls = 0;
  callbacks_.Register("k/v", [&](const std::wstring&) { ++calls; });
  LogWatch watch;
  const Common::Error error = holder_.SetString(Settings::SettingsHolder::Target::kRegistry, "k/v", L"x");
  EXPECT_EQ(Common::Error::GetCode(error), kFakeMiss + 1);
  EXPECT_EQ(calls, 0);
  // The level 3 line is the comparing read's miss, the level 4 line the refused write. Callbacks
  // run only after the store has accepted the value.
  EXPECT_THAT(Texts(watch.Lines()), ElementsAre(std::pair(3, "[Error] path: 'k/v' error: no such path"),
                                                std::pair(4, "[Error] path: 'k/v' error: read-only store")));
}

TEST_F(HolderTest, FailedInitialisationReturnsTheStoreErrorAndKeepsWhatItFiled) {
  auto registry = std::make_shared<FakeStore>();
  registry->values["k/v"] = L"from the registry";
  LogWatch watch;
  const Common::Error error = holder_.Initialize(138, [&](Settings::SettingsHolder::Filing& filing) {
    // The order matters: what is filed before the throw stays in the holder, and the read at the
    // end depends on it.
    filing.registry_store = registry;
    filing.stores.push_back(registry);
    Common::Error cause =
        Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x25E0007, L"Cannot load XML file.");
    throw cause;
  });
  EXPECT_EQ(Common::Error::GetCode(error), 0x25E0007u);
  const auto lines = watch.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 2);
  EXPECT_THAT(lines[0].text, HasSubstr("Cannot load XML file."));
  // Not initialised, yet the registry store filed before the failure answers.
  std::wstring value;
  EXPECT_FALSE(holder_.Get("k/v", value));
  EXPECT_EQ(value, L"from the registry");
}

TEST(ModificationCallbacksTest, IdentifiersCountUpAndAreNeverReused) {
  Settings::ModificationCallbacks callbacks;
  auto nothing = [](const std::wstring&) {};
  EXPECT_EQ(callbacks.Register("a", nothing), 1);
  EXPECT_EQ(callbacks.Register("a", nothing), 2);
  callbacks.Unregister(2);
  // An unknown identifier is ignored, and the freed 2 is not given out again: the next is 3, so a
  // stale identifier cannot remove someone else's callback.
  callbacks.Unregister(99);
  EXPECT_EQ(callbacks.Register("a", nothing), 3);
  // An empty callable is refused with 0, which is never a valid identifier because counting starts
  // at 1.
  EXPECT_EQ(callbacks.Register("a", Settings::ModificationCallback()), 0);
}

TEST(ModificationCallbacksTest, ChangesDuringANotificationAndRaisingCallbacks) {
  Settings::ModificationCallbacks callbacks;
  std::vector<std::string> calls;
  std::int32_t late = 0;
  // Whichever of the two runs first takes the other out; the table's order is not fixed.
  std::int32_t first = 0, second = 0;
  auto add_late = [&] {
    if (late == 0) late = callbacks.Register("p", [&](const std::wstring&) { calls.push_back("late"); });
  };
  first = callbacks.Register("p", [&](const std::wstring&) {
    calls.push_back("first");
    callbacks.Unregister(second);
    add_late();
  });
  second = callbacks.Register("p", [&](const std::wstring&) {
    calls.push_back("second");
    callbacks.Unregister(first);
    add_late();
  });
  // Its place among the callbacks is not fixed, so the others must run whether it throws before or
  // after them.
  callbacks.Register("p", [](const std::wstring&) {
    throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x7770009, L"callback failed");
  });
  std::wstring got;
  callbacks.Register("p", [&](const std::wstring& value) { got = value; });
  callbacks.Register("p/other", [&](const std::wstring&) { calls.push_back("other path"); });

  LogWatch watch;
  callbacks.Notify("p", L"new");
  // Exactly one entry: whichever ran first removed the other before its turn, and the late
  // callback, added during the round, is not part of it.
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(got, L"new");
  const auto lines = watch.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 2);
  EXPECT_THAT(lines[0].text, HasSubstr("callback failed"));

  calls.clear();
  callbacks.Notify("p", L"again");
  // The late callback takes part from the second round on. The survivor of the pair runs too, but
  // its name depends on the order, so it is not checked.
  EXPECT_THAT(calls, ::testing::Contains("late"));
}

TEST(RegistryFormatTest, PathsAndTheirKeys) {
  struct Case {
    const char* path;
    const wchar_t* key;  // null: 0x278000E
    const wchar_t* name;
  };
  // The last slash splits key from name, and slashes in the key become backslashes: "a//b" gives
  // key "a\" and name "b". A path without a slash, with an empty name or with nothing before its
  // only slash is refused.
  const Case cases[] = {
      {"a/b/c/d", L"a\\b\\c", L"d"}, {"a//b", L"a\\", L"b"},  {"/a/b", L"\\a", L"b"},
      {"k/v", L"k", L"v"},           {"d", nullptr, nullptr}, {"a/b/", nullptr, nullptr},
      {"/d", nullptr, nullptr},      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::wstring key = L"untouched", name = L"untouched";
    const Common::Error error = Settings::Detail::ParseRegistryFormat(c.path, key, name);
    if (c.key == nullptr) {
      EXPECT_EQ(Common::Error::GetCode(error), Settings::kTagpathWrongCode) << c.path;
      EXPECT_EQ(settings_testing::HeadText(error), std::string("Tagpath '") + c.path + "' is wrong.");
      EXPECT_EQ(key, L"untouched");
    } else {
      EXPECT_FALSE(error) << c.path;
      EXPECT_EQ(key, c.key) << c.path;
      EXPECT_EQ(name, c.name) << c.path;
    }
  }
}

TEST(StoreClassNameTest, CutAfterTheLastColon) {
  EXPECT_EQ(Settings::StoreClassName(Settings::RegistryAccessor()), "RegistryAccessor");
  // FakeStore sits in an unnamed namespace, so the cut must also drop that qualifier; the result
  // is the prefix seen in "[FakeStore::Get]".
  EXPECT_EQ(Settings::StoreClassName(FakeStore()), "FakeStore");
}

TEST_F(HolderTest, EightThreadsReadAndWriteWholeValues) {
  auto registry = std::make_shared<FakeStore>();
  Initialize({registry});
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes 64 copies of its own letter, thread 0 "a" and thread 7 "h", so a value
      // mixed from two writes shows as a wrong length or a second letter.
      const std::wstring mine(64, static_cast<wchar_t>(L'a' + t));
      for (int i = 0; i < 300; ++i) {
        holder_.SetString(Settings::SettingsHolder::Target::kRegistry, "shared/v", mine);
        holder_.SetString(Settings::SettingsHolder::Target::kRegistry, "own/" + std::to_string(t), mine);
        std::wstring value;
        holder_.Get("shared/v", value);
        if (value.size() != 64 || value.find_first_not_of(value[0]) != std::wstring::npos) ++torn;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
  // Each "own/" path has a single writer, so its final value is certain; which letter ends up in
  // "shared/v" depends on timing and is left unchecked.
  for (int t = 0; t < 8; ++t)
    EXPECT_EQ(registry->values["own/" + std::to_string(t)], std::wstring(64, static_cast<wchar_t>(L'a' + t)));
}

}  // namespace
