/*
 * Drives back ends directly, without a manager, through a small subclass whose properties cover
 * the declared forms, and through the null, console and debugger back ends. SetConfig is the way
 * in: it has the subclass register its properties, settles the message prefix and returns what
 * Open returns. After that the tests read and write properties as text and compare result codes.
 * The assertion handler collects its texts in one vector shared by the tests, so a test clears it
 * before it provokes assertions.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/assert.h"
#include "logging/backend.h"
#include "logging/simple_backends.h"
#include "testing/override.h"

namespace {

using namespace Logging;

// A back end with one property of each form.
class PropertyBackend final : public BaseBackend<FileConfig> {
 public:
  void Write(LogRecord&) override {}
  void RegisterProperties() override {
    ++registrations;
    // The entries for file, maxSize and append hold addresses inside this object's own config_, so
    // setting such a property changes the configuration itself. "version" is read-only with the
    // fixed value 3, "counted" goes through the accessor, and type 7 of "odd" matches no known
    // form.
    descriptors_ = {
        {"file", false, kStringProperty, &config_.file, nullptr, 0},
        {"maxSize", false, kDwordProperty, &config_.maxSize, nullptr, 0},
        {"append", false, kBoolProperty, &config_.append, nullptr, 0},
        {"version", true, kDwordProperty, nullptr, nullptr, 3},
        {"counted", false, kDwordProperty, nullptr, &Counted, 0},
        {"odd", false, 7, nullptr, nullptr, 0},
    };
  }
  std::uint32_t Open(const char* channel) override {
    opened = channel;
    return open_result;
  }
  // The setter stores ten times the value, so a read-back of 40 after "4" proves that both
  // directions went through here. The value is stored or handed out before the error for 666 is
  // returned.
  static std::uint32_t Counted(Backend* backend, const char*, void* value, bool get) {
    auto* self = static_cast<PropertyBackend*>(backend);
    if (get) {
      *static_cast<std::uint32_t*>(value) = self->counted;
    } else {
      self->counted = *static_cast<std::uint32_t*>(value) * 10;
    }
    return self->counted == 666 ? LOGGING_RC_NO_ACCESS : LOGGING_RC_NOERROR;
  }
  int registrations = 0;
  std::uint32_t counted = 0;
  std::string opened;
  std::uint32_t open_result = 0;
};

std::vector<std::string> reported;
void Capture(int, std::uint32_t, std::uint32_t, const char* text) {
  // rfind with position 0 matches at the start of the text or not at all, so reports of another
  // form are dropped. The text must not be null, since a std::string is built from it.
  if (std::string(text).rfind("Assertion failed", 0) == 0) reported.push_back(text);
}

TEST(Backend, SetConfigRegistersAssignsSettlesThePrefixAndOpens) {
  PropertyBackend backend;
  FileConfig config("a.log", false, false, 5);
  config.messagePrefix = "{pname}:{pid} ";
  backend.open_result = 42;
  // 42 is the result chosen for Open, so seeing it here shows that SetConfig passes the result of
  // Open on unchanged.
  EXPECT_EQ(backend.SetConfig("main", config), 42u);
  EXPECT_EQ(backend.registrations, 1);
  EXPECT_EQ(backend.opened, "main");
  // {pname} becomes the name of the running program without its extension, so this expectation
  // holds only while the test program is called native_logging_test.
  EXPECT_EQ(backend.GetConfig().messagePrefix, "native_logging_test:" + std::to_string(GetCurrentProcessId()) + " ");
  EXPECT_TRUE(backend.ExtraFlags() & kStaticPrefix);
  // {date} and {target} stay for every record: the prefix is no longer static.
  config.messagePrefix = "{pid} {target} ";
  backend.SetConfig("main", config);
  EXPECT_EQ(backend.GetConfig().messagePrefix, std::to_string(GetCurrentProcessId()) + " {target} ");
  EXPECT_FALSE(backend.ExtraFlags() & kStaticPrefix);
  // An empty prefix leaves nothing to fill in per record, so it counts as static too.
  config.messagePrefix.clear();
  backend.SetConfig("main", config);
  EXPECT_TRUE(backend.ExtraFlags() & kStaticPrefix);
  // SetLevel changes the stored configuration in place; no new SetConfig is needed.
  EXPECT_EQ(backend.SetLevel(5), 0u);
  EXPECT_EQ(backend.GetConfig().level, 5);
}

TEST(Backend, Filtering) {
  PropertyBackend backend;
  FileConfig config;
  config.level = WARNING;
  backend.SetConfig("c", config);
  LogRecord record;
  record.level = INFORMATION;
  EXPECT_TRUE(backend.IsFiltered(record));
  // The limit is inclusive: a record at the channel's own level passes, one below it does not.
  record.level = WARNING;
  EXPECT_FALSE(backend.IsFiltered(record));
  // GetConfig gives a reference to the live configuration, so this takes effect at once. A
  // disabled channel filters even the WARNING record that passed just before.
  backend.GetConfig().enabled = false;
  EXPECT_TRUE(backend.IsFiltered(record));
}

TEST(Backend, DeclaredProperties) {
  PropertyBackend backend;
  backend.SetConfig("c", FileConfig("a.log", true, false, 7));
  std::string text;
  const struct {
    const char* name;
    const char* value;
    std::uint32_t result;
    // What the property reads as after the row, on a back end that all rows share. A refused value
    // leaves the earlier one: "12h" is hexadecimal and stores 18, then "x1" gives 9 and 18 stays.
    // "version" answers 11 even for "bad", so being read-only is reported ahead of the text being
    // no number. Null skips the reading.
    const char* read_back;
  } kCases[] = {
      {"file", "b.log", 0, "b.log"},    {"file", nullptr, 0, ""},        {"maxSize", "12h", 0, "18"},
      {"maxSize", "x1", 9, "18"},       {"append", "0x10", 0, "1"},      {"append", "0", 0, "0"},
      {"append", "yes", 9, "0"},        {"version", "4", 11, "3"},       {"version", "bad", 11, "3"},
      {"counted", "4", 0, "40"},        {"", "1", 2, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + "=" + (c.value ? c.value : "(null)"));
    EXPECT_EQ(SetBackendProperty(backend, c.name, c.value), c.result);
    if (c.read_back != nullptr) {
      EXPECT_EQ(backend.GetProperty(c.name, text), 0u);
      EXPECT_EQ(text, c.read_back);
    }
  }
  EXPECT_EQ(SetBackendProperty(backend, nullptr, "1"), 2u);
  EXPECT_EQ(backend.GetProperty(nullptr, text), 2u);
  // An accessor's error comes back as it is.
  backend.counted = 666;
  EXPECT_EQ(backend.GetProperty("counted", text), 10u);

  std::uint32_t value = 0;
  // A text property can be read as a number if its text is one: "12h" gives 18, "a.log" gives the
  // mismatch code 9, and a name that is not declared gives 8.
  EXPECT_EQ(SetBackendProperty(backend, "file", "12h"), 0u);
  EXPECT_EQ(backend.GetDWordProperty("file", value), 0u);
  EXPECT_EQ(value, 18u);
  SetBackendProperty(backend, "file", "a.log");
  EXPECT_EQ(backend.GetDWordProperty("file", value), 9u);
  EXPECT_EQ(backend.GetDWordProperty("nothing", value), 8u);

  std::vector<std::string> names;
  backend.GetPropertyNames(names, false);
  // The declared names come back in the order of registration, the one with the unknown type
  // included.
  EXPECT_EQ(names, (std::vector<std::string>{"file", "maxSize", "append", "version", "counted", "odd"}));

  {
    native_testing::SetOverride capture(Common::SetAssertEventHandler, Capture);
    reported.clear();
    EXPECT_EQ(backend.GetProperty("odd", text), 1u);
    EXPECT_EQ(SetBackendProperty(backend, "odd", "1"), 1u);
  }
  // One report for the read and one for the write; both calls still return, with 1.
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_NE(reported[0].find("!\"invalid property type\", file logging/static/backend"), std::string::npos);
}

TEST(Backend, OverridesSurviveTunes) {
  PropertyBackend backend;
  backend.SetConfig("c", FileConfig());
  std::string text;
  EXPECT_EQ(backend.GetProperty("free", text), 8u);
  // A name that is not declared is kept as an override, provided that its value is a number:
  // "forty" is refused with 9 and 42 stays.
  EXPECT_EQ(SetBackendProperty(backend, "free", "42"), 0u);
  EXPECT_EQ(backend.GetProperty("free", text), 0u);
  EXPECT_EQ(text, "42");
  EXPECT_EQ(SetBackendProperty(backend, "free", "forty"), 9u);
  EXPECT_EQ(backend.GetProperty("free", text), 0u);
  EXPECT_EQ(text, "42");
  EXPECT_EQ(SetBackendProperty(backend, "other", "0x2A"), 0u);
  // The new configuration replaces the settings but not the overrides, which the names listed next
  // show.
  backend.SetConfig("c", FileConfig());
  std::vector<std::string> names;
  backend.GetPropertyNames(names, true);
  EXPECT_EQ(names, (std::vector<std::string>{"free", "other"}));
  // An empty value removes the override. The removal with null that follows finds nothing left and
  // so answers 8.
  EXPECT_EQ(SetBackendProperty(backend, "free", ""), 0u);
  EXPECT_EQ(backend.GetProperty("free", text), 8u);
  EXPECT_EQ(SetBackendProperty(backend, "free", nullptr), 8u);
}

TEST(Backend, LinksAndDefaults) {
  NullBackend backend;
  EXPECT_EQ(backend.AddLink("a"), 0u);
  EXPECT_EQ(backend.AddLink("b"), 0u);
  // A link is held once: adding it again gives 6, as does removing one that is not there. Names
  // compare with their case, so "A" does not remove "a".
  EXPECT_EQ(backend.AddLink("a"), 6u);
  EXPECT_EQ(backend.Links(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(backend.RemoveLink("A"), 6u);
  EXPECT_EQ(backend.RemoveLink("a"), 0u);
  EXPECT_EQ(backend.Links(), std::vector<std::string>{"b"});
  backend.SetRedirectTarget("elsewhere");
  EXPECT_EQ(backend.RedirectTarget(), "elsewhere");
  std::string text;
  EXPECT_EQ(backend.ReadLog(1, text, 0), 12u);
  EXPECT_EQ(backend.MakeSubChannelName("c", "1", text), 7u);
  EXPECT_EQ(backend.usageCount.Load(), 0u);
  EXPECT_EQ(backend.rotationCallback, nullptr);
}

TEST(Backend, EffectiveFlags) {
  ConsoleBackend console;
  ConsoleConfig config;
  for (std::uint32_t flags : {0u, 0xFFFFFFFFu, 0x10u}) {
    config.flags = flags;
    console.SetConfig("con", config);
    // The console sets the bits 0x8001 whatever the configuration says and keeps of the configured
    // flags those in 0x303FFC. With 0x10 the result contains 0x8011. Bit 0x4000 is covered by
    // neither check.
    EXPECT_EQ(console.EffectiveFlags() & 0x8001, 0x8001u) << flags;
    EXPECT_EQ(console.EffectiveFlags() & ~0xC001u, flags & 0x303FFC) << flags;
  }
  DebuggerBackend debugger;
  DebuggerConfig plain;
  plain.flags = 0xFFFFFFFF;
  debugger.SetConfig("d", plain);
  EXPECT_EQ(debugger.EffectiveFlags(), 0x303FFCu | kStaticPrefix);
  NullBackend null;
  null.SetConfig("n", NullConfig());
  EXPECT_EQ(null.GetConfig().flags, 0u);
}

std::atomic<int> ran{0};

TEST(Backend, WorkerThreads) {
  ran = 0;
  // The thread receives only the pointer, so the number has to stay alive until the thread is
  // joined; a static does.
  static int five = 5;
  WorkerThread* thread = CreateWorkerThread([](void* amount) { ran += *static_cast<int*>(amount); }, &five);
  ASSERT_NE(thread, nullptr);
  JoinWorkerThread(thread);
  EXPECT_EQ(ran.load(), 5);
  {
    native_testing::SetOverride capture(Common::SetAssertEventHandler, Capture);
    reported.clear();
    JoinWorkerThread(nullptr);
    // Bytes that CreateWorkerThread never made: the handle check has to refuse them as it refuses
    // null, by reporting and returning.
    char not_a_thread[64] = "NotAThr";
    JoinWorkerThread(reinterpret_cast<WorkerThread*>(not_a_thread));
  }
  ASSERT_EQ(reported.size(), 2u);
  // The whole text is compared, with the position of the assertion in its source, so moving that
  // check changes this expectation.
  EXPECT_EQ(reported[0], "Assertion failed: CheckThreadHandle(thread), file logging/common/thread_win, line 88");
}

}  // namespace
