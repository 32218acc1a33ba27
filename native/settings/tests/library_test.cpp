// settings.dll itself through its exports: the registry store against Wine's registry (reg.exe reading what
// it wrote), the texts of its catalogue in the process language, assertions and the exports without
// logging.dll (both in a child run of this program).
#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "common/registry/helpers.h"
#include "settings_test_support.h"
#include "testing/child_run.h"

namespace {

using settings_testing::Library;
using settings_testing::LogWatch;
using settings_testing::SettingsPath;
using ::testing::HasSubstr;

constexpr std::uint32_t kTagpathWrong = 0x278000E;
constexpr std::uint32_t kNoSettingsWriter = 0x278000F;

// The library's store is process-wide, so Initialize and Deinitialize must alternate: SetUp and
// TearDown pair them for each test, and TearDown also runs when SetUp's assertion fails.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Common::Error error;
    ASSERT_EQ(Library().Initialize(error), 0u);
  }
  void TearDown() override { Library().Deinitialize(); }

  static std::string RegistryPath(const std::string& rest) {
    return "HKLM\\" + settings_testing::RunKey() + "\\" + rest;
  }
};

TEST_F(LibraryTest, MalformedPathsFailBeforeTheRegistry) {
  // In order: no separator, empty name, nothing before the only slash, nothing at all. Each fails
  // to split into key and name, for writes as for reads, and value keeps its marker.
  for (const char* path : {"d", "a/b/", "/d", ""}) {
    Common::Error error;
    std::wstring value = L"kept";
    EXPECT_EQ(Library().Get(path, value, error), kTagpathWrong) << path;
    EXPECT_EQ(settings_testing::HeadText(error), std::string("Tagpath '") + path + "' is wrong.");
    EXPECT_EQ(value, L"kept");
    EXPECT_EQ(Library().SetToRegistry(path, L"x", error), kTagpathWrong) << path;
  }
}

TEST_F(LibraryTest, WritesCreateKeysAndReplaceANumber) {
  const std::string path = SettingsPath("created/deeper/Name");
  Common::Error error;
  std::wstring value;
  // The key does not exist yet, which gives 0xBE0081; once the write has made it, a missing value
  // inside it gives 0xBE0082 further down.
  EXPECT_EQ(Library().Get(path, value, error), 0xBE0081u);
  ASSERT_EQ(Library().SetToRegistry(path, L"Wert \u00e9", error), 0u) << settings_testing::FullText(error);
  // Asks for the 64-bit registry view, so the library must have written there. The match stops
  // before the accented letter, which the read below checks instead.
  EXPECT_THAT(settings_testing::RunReg("query \"" + RegistryPath("created\\deeper") + "\" /reg:64"),
              HasSubstr("Name    REG_SZ    Wert"));
  ASSERT_EQ(Library().Get(path, value, error), 0u);
  EXPECT_EQ(value, L"Wert \u00e9");
  EXPECT_EQ(Library().Get(SettingsPath("created/deeper/Other"), value, error), 0xBE0082u);

  // A DWORD at the path: a read gives the type error, a write leaves text.
  const std::wstring key = Common::Utf8ToWide(settings_testing::RunKey()) + L"\\number";
  ASSERT_FALSE(Common::WriteRegValue(HKEY_LOCAL_MACHINE, key, L"Count",
                                     Common::RegValueData(std::uint32_t{7}), false));
  value = L"kept";
  EXPECT_EQ(Library().Get(SettingsPath("number/Count"), value, error), 0xBE0083u);
  EXPECT_EQ(value, L"kept");
  // A write reads its target first, and the type error of that read does not stop it. The
  // backslash names the same value, and reg.exe then shows REG_SZ in place of the number.
  ASSERT_EQ(Library().SetToRegistry(SettingsPath("number\\Count"), L"7", error), 0u);
  EXPECT_THAT(settings_testing::RunReg("query \"" + RegistryPath("number") + "\" /v Count /reg:64"),
              HasSubstr("Count    REG_SZ    7"));
}

TEST_F(LibraryTest, WritingTheSameValueAgainTouchesNothing) {
  const std::string path = SettingsPath("same/Value");
  Common::Error error;
  int calls = 0;
  const std::int32_t id = Library().Register(path, [&](const std::wstring&) { ++calls; });
  ASSERT_EQ(Library().SetToRegistry(path, L"v1", error), 0u);
  EXPECT_EQ(calls, 1);
  LogWatch watch;
  // The comparing read finds the same text, so there is no callback and no log line, not even one
  // for the read.
  EXPECT_EQ(Library().SetToRegistry(path, L"v1", error), 0u);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(watch.Lines().empty());
  // The same path with a backslash is the same value.
  EXPECT_EQ(Library().SetToRegistry(SettingsPath("same\\Value"), L"v2", error), 0u);
  EXPECT_EQ(calls, 2);
  // The callback refers to the local counter, so it must be gone before the test returns.
  Library().Unregister(id);
}

TEST_F(LibraryTest, OverrideWriteWithoutAnOverrideStore) {
  LogWatch watch;
  Common::Error error;
  EXPECT_EQ(Library().SetToOverride(SettingsPath("o/v"), L"x", error), kNoSettingsWriter);
  EXPECT_EQ(settings_testing::HeadText(error), "Cannot find settings writer.");
  const auto lines = watch.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 2);
  EXPECT_THAT(lines[0].text, HasSubstr("Cannot find settings writer."));
}

TEST_F(LibraryTest, LinesOfReadsAndWrites) {
  const std::string path = SettingsPath("logged/Secret");
  Common::Error error;
  LogWatch watch;
  ASSERT_EQ(Library().SetToRegistry(path, L"proxy-password", error), 0u);
  std::wstring value;
  ASSERT_EQ(Library().Get(path, value, error), 0u);
  const auto lines = watch.Lines();
  // The write gives two lines, the miss of its comparing read and the accepted write, both level
  // 3; the read gives one at level 2.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, 3);
  EXPECT_THAT(lines[0].text, HasSubstr("[Error] path: '" + path + "' error: The subkey cannot be found."));
  EXPECT_EQ(lines[1].level, 3);
  EXPECT_THAT(lines[1].text, HasSubstr("[RegistryAccessor::Set] path: '" + path + "' value: '***'"));
  EXPECT_EQ(lines[2].level, 2);
  EXPECT_THAT(lines[2].text, HasSubstr("[RegistryAccessor::Get] path: '" + path + "' value: '***'"));
  for (const auto& line : lines) EXPECT_THAT(line.text, ::testing::Not(HasSubstr("proxy-password")));
}

TEST_F(LibraryTest, EightThreadsThroughTheExports) {
  const std::string shared = SettingsPath("threads/Shared");
  std::atomic<int> torn{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::wstring mine(40, static_cast<wchar_t>(L'a' + t));
      const std::string own = SettingsPath("threads/Own" + std::to_string(t));
      for (int i = 0; i < 50; ++i) {
        Common::Error error;
        std::wstring value;
        // The first failing call ends the chain and counts as failed; value may then be unset, so
        // the torn check is made only when all three calls succeeded.
        if (Library().SetToRegistry(shared, mine, error) != 0 ||
            Library().SetToRegistry(own, mine, error) != 0 || Library().Get(shared, value, error) != 0)
          ++failed;
        else if (value.size() != 40 || value.find_first_not_of(value[0]) != std::wstring::npos)
          ++torn;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  for (int t = 0; t < 8; ++t) {
    Common::Error error;
    std::wstring value;
    EXPECT_EQ(Library().Get(SettingsPath("threads/Own" + std::to_string(t)), value, error), 0u);
    EXPECT_EQ(value, std::wstring(40, static_cast<wchar_t>(L'a' + t)));
  }
}

// The three stores together: an override file, one configuration folder and the registry.
class CombinedTest : public ::testing::Test {
 protected:
  // RunFolder's result must end in a backslash, since the test's name is appended directly. Only
  // folders are made here: the override file may be absent, and tests call Initialize themselves
  // after writing the files they need.
  void SetUp() override {
    const std::string base =
        settings_testing::RunFolder() + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    CreateDirectoryA(base.c_str(), nullptr);
    folder_ = base + "\\conf.d";
    CreateDirectoryA(folder_.c_str(), nullptr);
    override_ = base + "\\override.xml";
  }
  void TearDown() override { Library().Deinitialize(); }

  // "<config>" with the path's elements down to one holding the text.
  static void WriteXml(const std::string& file, const std::string& path, const std::string& text) {
    // For "items/item" the loop opens items, then item, and puts each closing tag in front of the
    // earlier ones, so item closes before items. The text is written unescaped and must not
    // contain an ampersand or a less-than sign.
    std::string open, close;
    std::size_t begin = 0;
    for (;;) {
      const std::size_t slash = path.find('/', begin);
      const std::string part =
          path.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
      open += "<" + part + ">";
      close = "</" + part + ">" + close;
      if (slash == std::string::npos) break;
      begin = slash + 1;
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the library opens it.
    std::ofstream(file, std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>" << open << text << close << "</config>\n";
  }

  std::uint32_t Initialize(Common::Error& error) {
    const SettingsFolderList folders{Common::Utf8ToWide(folder_)};
    return Library().InitializeOverrideAndMultiFile(folders, SettingsFilter(".xml", "config"),
                                                    Common::Utf8ToWide(override_), error);
  }

  std::string folder_;
  std::string override_;
};

TEST_F(CombinedTest, OverrideFileFirstThenFoldersThenRegistry) {
  const std::string both = SettingsPath("both/Value"), middle = SettingsPath("middle/Value");
  WriteXml(override_, both, "from the file");
  WriteXml(folder_ + "\\a.xml", middle, "from the folder");
  Common::Error error;
  ASSERT_FALSE(Common::WriteRegValue(HKEY_LOCAL_MACHINE,
                                     Common::Utf8ToWide(settings_testing::RunKey()) + L"\\both", L"Value",
                                     Common::RegValueData(std::wstring(L"from the registry")), false));
  ASSERT_EQ(Initialize(error), 0u) << settings_testing::FullText(error);

  LogWatch hit;
  std::wstring value;
  ASSERT_EQ(Library().Get(both, value, error), 0u);
  EXPECT_EQ(value, L"from the file");
  const auto hit_lines = hit.Lines();
  // One line means that the stores behind the override file were not asked; each of them would
  // have logged its miss or hit.
  ASSERT_EQ(hit_lines.size(), 1u);
  EXPECT_EQ(hit_lines[0].level, 2);
  EXPECT_EQ(hit_lines[0].text, "[OverrideConfigAccessor::Get] path: '" + both + "' value: '***'");

  ASSERT_EQ(Library().Get(middle, value, error), 0u);
  EXPECT_EQ(value, L"from the folder");

  LogWatch miss;
  value = L"kept";
  // Every store misses, and the code returned is that of the last one, the registry, just as its
  // line alone is level 4.
  EXPECT_EQ(Library().Get(SettingsPath("absent/Value"), value, error), 0xBE0081u);
  EXPECT_EQ(value, L"kept");
  const auto miss_lines = miss.Lines();
  ASSERT_EQ(miss_lines.size(), 3u);
  EXPECT_EQ(miss_lines[0].level, 1);
  EXPECT_THAT(miss_lines[0].text, HasSubstr("not found in override config."));
  EXPECT_EQ(miss_lines[1].level, 1);
  EXPECT_THAT(miss_lines[1].text, HasSubstr("not found in multifile config."));
  EXPECT_EQ(miss_lines[2].level, 4);
  EXPECT_THAT(miss_lines[2].text, HasSubstr("The subkey cannot be found."));
}

TEST_F(CombinedTest, OverrideWritesSaveOnceAndSkipEqualValues) {
  Common::Error error;
  // The override file does not exist yet. That is no error; the first override write creates it.
  ASSERT_EQ(Initialize(error), 0u) << settings_testing::FullText(error);
  const std::string path = SettingsPath("written/Value");
  std::vector<std::wstring> seen;
  const std::int32_t id = Library().Register(path, [&](const std::wstring& value) { seen.push_back(value); });
  ASSERT_EQ(Library().SetToOverride(path, L"v1", error), 0u) << settings_testing::FullText(error);
  EXPECT_THAT(settings_testing::ReadFileText(override_), HasSubstr(">v1</Value>"));
  EXPECT_EQ(seen, std::vector<std::wstring>{L"v1"});

  WIN32_FILE_ATTRIBUTE_DATA before = {}, after = {};
  GetFileAttributesExA(override_.c_str(), GetFileExInfoStandard, &before);
  // A rewrite after the pause would carry a later write time, so equal times below show that the
  // skipped write left the file alone.
  Sleep(20);
  LogWatch watch;
  EXPECT_EQ(Library().SetToOverride(path, L"v1", error), 0u);
  GetFileAttributesExA(override_.c_str(), GetFileExInfoStandard, &after);
  EXPECT_EQ(CompareFileTime(&before.ftLastWriteTime, &after.ftLastWriteTime), 0);
  EXPECT_TRUE(watch.Lines().empty());
  EXPECT_EQ(seen.size(), 1u);
  Library().Unregister(id);
}

TEST_F(CombinedTest, EnumerationWalksTheConfigurationFiles) {
  WriteXml(folder_ + "\\a.xml", "items/item", "first");
  // Both files hold the same path; the enumeration visits the elements of both, a.xml before
  // b.xml, and does not stop at the first match.
  WriteXml(folder_ + "\\b.xml", "items/item", "second");
  Common::Error error;
  ASSERT_EQ(Initialize(error), 0u) << settings_testing::FullText(error);
  struct Collect final : Core::Xml::TagProcessor {
    void Process(Core::Xml::ConstAccessor element) override { texts.push_back(element.GetStringValue()); }
    std::vector<std::wstring> texts;
  } collect;
  EXPECT_EQ(Library().Enumerate("items\\item", collect, error), 0u);
  EXPECT_EQ(collect.texts, (std::vector<std::wstring>{L"first", L"second"}));
}

TEST_F(CombinedTest, UnreadableOverrideFileFailsTheInitialisation) {
  // The inner element is never closed, so the file cannot be parsed, and the initialisation fails
  // as a whole.
  std::ofstream(override_, std::ios::binary) << "<config><unclosed></config>";
  LogWatch watch;
  Common::Error error;
  EXPECT_EQ(Initialize(error), 0x25E0007u) << settings_testing::FullText(error);
  const auto lines = watch.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 2);
  EXPECT_THAT(lines[0].text, HasSubstr("Cannot load XML file."));
  // Not initialised: the registry-only initialisation goes through, and the override store is gone with it.
  Library().Deinitialize();
  ASSERT_EQ(Library().Initialize(error), 0u);
  EXPECT_EQ(Library().SetToOverride(SettingsPath("x/y"), L"z", error), kNoSettingsWriter);
  const SettingsFolderList folders{Common::Utf8ToWide(folder_)};
  // Each change of the set of stores needs a Deinitialize first. The multi-file form files no
  // override store either, so the same write error follows.
  Library().Deinitialize();
  ASSERT_EQ(Library().InitializeMultiFile(folders, SettingsFilter(".xml", "config"), error), 0u);
  EXPECT_EQ(Library().SetToOverride(SettingsPath("x/y"), L"z", error), kNoSettingsWriter);
}

TEST_F(LibraryTest, TextsFollowTheLanguage) {
  struct Case {
    const char* language;
    const char* text;
  };
  // Russian has its own text; the others get the English one. Russian appears twice, around
  // German, so switching must work both ways, and the list ends on English for the tests that
  // compare English texts.
  const Case cases[] = {{"ru", "Путь 'd' неверен."},     {"de", "Tagpath 'd' is wrong."},
                        {"ru", "Путь 'd' неверен."},     {"xa", "Tagpath 'd' is wrong."},
                        {"xb", "Tagpath 'd' is wrong."}, {"xc", "Tagpath 'd' is wrong."},
                        {"xd", "Tagpath 'd' is wrong."}, {"en", "Tagpath 'd' is wrong."}};
  for (const Case& c : cases) {
    ASSERT_TRUE(settings_testing::SwitchLanguage(c.language));
    Common::Error error;
    std::wstring value;
    Library().Get("d", value, error);
    EXPECT_EQ(settings_testing::HeadText(error), c.text) << c.language;
  }
}

// ---- Child runs: a fresh library in a process of its own.

TEST(LibraryChild, Assertions) {
  if (!settings_testing::IsChild()) GTEST_SKIP() << "run by LibraryProcess.Assertions";
  Common::Error error;
  std::wstring value;
  // Get before the first Initialize, the second Initialize and the write after Deinitialize give
  // one report each. The second Deinitialize gives none, as a repeated clean-up is allowed.
  Library().Get("k/v", value, error);
  Library().Initialize(error);
  Library().Initialize(error);
  Library().Deinitialize();
  Library().Deinitialize();
  Library().SetToRegistry(SettingsPath("k/v"), L"x", error);
}

TEST(LibraryProcess, Assertions) {
  if (settings_testing::IsChild()) GTEST_SKIP();
  const std::string log = settings_testing::RunFolder() + "assertions.log";
  const native_testing::ChildOutput child = native_testing::RunSelf(
      "LibraryChild.Assertions",
      {settings_testing::kChildVariable, "QUENLOR_SAFE_ASSERT=log", "QUENLOR_SAFE_ASSERT_LOGFILE=" + log});
  EXPECT_EQ(child.status, 0u) << child.out << child.err;
  const std::string text = settings_testing::ReadFileText(log);
  // The reports name a source file and line: 185 for Get, 130 for the second Initialize, 245 for
  // the registry write. They are compared as text, so a changed number in a report fails the test.
  const std::string unit = "file dezudororo\\common\\settings\\dll\\api";
  const std::string not_yet = "Assertion failed: Initialized && \"Settings not initialized!\", " + unit;
  const std::string twice = "Assertion failed: !Initialized && \"Settings already initialized!\", " + unit;
  EXPECT_THAT(text, HasSubstr(not_yet + ", line 185"));
  EXPECT_THAT(text, HasSubstr(twice + ", line 130"));
  EXPECT_THAT(text, HasSubstr(not_yet + ", line 245"));
  // Three reports, nothing for the deinitialisations.
  std::set<std::string> reports;
  // Each pass cuts one report, from its first word to the end of its line, and at + 1 moves past
  // the match. The set folds repeated reports into one, so three means three different texts.
  for (std::size_t at = text.find("Assertion failed"); at != std::string::npos;
       at = text.find("Assertion failed", at + 1))
    reports.insert(text.substr(at, text.find('\n', at) - at));
  EXPECT_EQ(reports.size(), 3u) << text;
}

TEST(LibraryChild, WithoutLoggingAndResource) {
  if (!settings_testing::IsChild()) GTEST_SKIP() << "run by LibraryProcess.WithoutLoggingAndResource";
  Common::Error error;
  ASSERT_EQ(Library().Initialize(error), 0u);
  const std::string path = SettingsPath("quiet/Value");
  ASSERT_EQ(Library().SetToRegistry(path, L"v", error), 0u);
  std::wstring value;
  ASSERT_EQ(Library().Get(path, value, error), 0u);
  EXPECT_EQ(value, L"v");
  // The first text lookup loads the catalogue and leaves the caller's last error.
  SetLastError(0xABC);
  EXPECT_EQ(Library().Get("d", value, error), kTagpathWrong);
  EXPECT_EQ(GetLastError(), 0xABCu);
  EXPECT_EQ(settings_testing::HeadText(error), "Tagpath 'd' is wrong.");
  EXPECT_EQ(Library().SetToOverride("o/v", L"x", error), kNoSettingsWriter);
  EXPECT_EQ(settings_testing::HeadText(error), "Cannot find settings writer.");

  // The library's start-up, the only one in this process.
  EXPECT_NE(_get_invalid_parameter_handler(), nullptr);
  EXPECT_NE(GetErrorMode() & SEM_FAILCRITICALERRORS, 0u);
  // Held by the library until the process ends, where its clean-up does not run.
  struct Marker {
    // Runs when the last owner lets go. The parent looks for this text in the output, so it is
    // flushed at once and not left in a buffer as the process ends.
    ~Marker() {
      std::fputs("marker released\n", stdout);
      std::fflush(stdout);
    }
  };
  auto marker = std::make_shared<Marker>();
  // The callback's copy of the pointer outlives the local one. It is not unregistered, so only the
  // library's clean-up at process end could release it.
  EXPECT_GT(Library().Register("x/y", [marker](const std::wstring&) {}), 0);
}

TEST(LibraryProcess, WithoutLoggingAndResource) {
  if (settings_testing::IsChild()) GTEST_SKIP();
  HKEY key = nullptr;
  // Opens the key in the 64-bit view before anything is changed; if that fails, the test stops
  // with the values as they were.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Quenlor\\GlobalComponents", 0,
                          KEY_SET_VALUE | KEY_WOW64_64KEY, &key),
            ERROR_SUCCESS);
  // The size counts the terminator, as REG_SZ data should: two characters give (2 + 1) * 2 = 6
  // bytes.
  auto set = [&](const wchar_t* name, const std::wstring& path) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
  };
  // The values are machine-wide and point both libraries at a folder that is not there, so other
  // processes that bind them meanwhile are affected until the values are set again.
  const std::wstring missing = Common::Utf8ToWide(settings_testing::RunFolder()) + L"missing\\";
  set(L"logging.dll", missing + L"logging.dll");
  set(L"resource.dll", missing + L"resource.dll");
  // Libraries are bound at their first use, so the changed values show only in a process that has
  // not bound them yet.
  const native_testing::ChildOutput child =
      native_testing::RunSelf("LibraryChild.WithoutLoggingAndResource",
                              {settings_testing::kChildVariable, "DIRLINK_SETTINGS_NO_PEERS=1"});
  char bin[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, bin, MAX_PATH);
  std::string logging = bin;
  const std::wstring bin_folder = Common::Utf8ToWide(logging.substr(0, logging.rfind('\\') + 1));
  set(L"logging.dll", bin_folder + L"logging.dll");
  set(L"resource.dll", bin_folder + L"resource.dll");
  RegCloseKey(key);
  EXPECT_EQ(child.status, 0u) << child.out << child.err;
  EXPECT_THAT(child.out + child.err, HasSubstr("Failed to load"));
  EXPECT_THAT(child.out + child.err, HasSubstr("resource.dll"));
  EXPECT_THAT(child.out, ::testing::Not(HasSubstr("marker released")));
}

}  // namespace
