// The channel commands against a manager of their own, with the reply frames each command sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "logging/commands.h"
#include "logging/manager.h"
#include "logging/names.h"

namespace {

using namespace Logging;

// Keeps every write; fails the writes after the first `accept` ones.
struct Recorder final : PipeConnection {
  bool Write(const void* data, std::uint32_t count, std::uint32_t timeout) override {
    // Noted before the write is accepted or refused, so timeouts counts the attempts and writes
    // the accepted ones.
    timeouts.push_back(timeout);
    if (accept-- == 0) return false;
    writes.emplace_back(static_cast<const char*>(data), count);
    return true;
  }
  std::vector<std::string> writes;
  std::vector<std::uint32_t> timeouts;
  int accept = 1000;
};

// A custom channel's tracer that keeps the texts it is given.
struct Capture {
  // Has to stay the first member, since Log casts the address of the table back to the Capture
  // around it.
  _log_tracer table{AddRef, Release, Log, LogEx, LogRecordEntry};
  std::vector<std::string> texts;

  static void AddRef(_log_tracer*) {}
  // Nothing is counted: the fixture owns this object, and no release may end its life.
  static std::uint32_t Release(_log_tracer*) { return 1; }
  static void Log(_log_tracer* self, const char*, std::int32_t, std::uint16_t, std::uint16_t, const wchar_t* text) {
    std::string narrow;
    // Cuts each wide character down to one char, which is enough for the plain ASCII texts
    // compared here. A null text is kept as an empty string.
    for (; text != nullptr && *text != 0; ++text) narrow += static_cast<char>(*text);
    reinterpret_cast<Capture*>(self)->texts.push_back(narrow);
  }
  static void LogEx(_log_tracer*, const char*, std::int32_t, std::uint16_t, std::uint16_t, const wchar_t*,
                    const void*, std::uint32_t) {}
  static void LogRecordEntry(_log_tracer*, const char*, std::int32_t, const void*) {}
};

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps two runs in the same folder from writing to the same file.
    FileConfig file("main-" + std::to_string(GetCurrentProcessId()) + ".log", true, false, 4096);
    ASSERT_EQ(manager.TuneChannel("main", file), 0u);
    ASSERT_EQ(manager.TuneChannel("side", ConsoleConfig()), 0u);
    CustomConfig trace;
    trace.TracerIf = TracerReference(&capture.table);
    trace.flags = 0;
    // Level 1 is what the list reply calls DEBUG_TRACE; it lets the manager's trace of the
    // commands through to capture.
    trace.level = 1;
    ASSERT_EQ(manager.TuneChannel(kSelfTraceChannel, trace), 0u);
  }
  void TearDown() override {
    // The channels go first, so that the file is closed by the time it is deleted.
    manager.RemoveAllChannels();
    DeleteFileA(("main-" + std::to_string(GetCurrentProcessId()) + ".log").c_str());
  }
  // Without a pipe no frames are written; the reply text is all there is to look at.
  std::string Run(const std::string& command) {
    std::string reply;
    ExecuteCommand(manager, nullptr, reply, command);
    return reply;
  }
  // The result is a snapshot: commands run later do not change it, so a test has to fetch a new
  // one after each tune. It stays null when no copy was made.
  std::unique_ptr<ChannelConfig> Config(const char* name) {
    std::unique_ptr<ChannelConfig> copy;
    manager.GetChannelConfigCopy(name, copy);
    return copy;
  }
  // Members are destroyed in the reverse of their order here, so this one must stay above manager.
  Capture capture;  // outlives the manager, whose trace channel holds it
  LoggingManager manager;
};

TEST_F(CommandTest, EachCommandAnswersAsTheLanguageSays) {
  const std::string file = "main-" + std::to_string(GetCurrentProcessId()) + ".log";
  // In order: each row may depend on the rows before it.
  const struct {
    // The rows tell one story on shared channels. After "default side", the name <default> means
    // side. Flags given to a command replace the old ones: "tid pid" leaves just those two, and
    // 0x30 and 30h are the same number. Commands take short flag names such as eol, while replies
    // print OF_NATIVE_EOL, which is refused as input. A declared property answers with its own
    // name, an added one with "props=1," in front, and an empty value removes the added one.
    const char* command;
    std::string reply;
  } kRows[] = {
      {"", "Error: unsupported command"},
      {"   ", "Error: unsupported command"},
      {"frobnicate main", "Error: unsupported command"},
      {"config", "Error: invalid parameters"},
      {"CONFIG nosuch", "Error: unable to retrieve channel config: LOGGING_RC_CHANNEL_DOES_NOT_EXIST"},
      {"default", "name=debugger"},
      {"default a b", "Error: invalid parameters"},
      {"default <default>", "Error: unable to set default channel: LOGGING_RC_CHANNEL_DOES_NOT_EXIST"},
      {"default side", "ok"},
      {"Config <default>", "name=<default>,type=console,enabled=yes,level=INFORMATION,flags=OF_TIMESTAMP | OF_TZD | "
                           "OF_TID | OF_SIGNATURE | OF_DUMPERROR | OF_HIGHLIGHT | OF_NATIVE_EOL,msgprefix=,redirect=<not "
                           "redirected>,links=<no links>;"},
      {"level main", "INFORMATION"},
      {"level main 3", "Error: invalid level identifier"},
      {"level main Warn", "ok"},
      {"level main", "WARNING"},
      {"level nosuch warn", "Error: unable to retrieve channel config: LOGGING_RC_CHANNEL_DOES_NOT_EXIST"},
      {"flags side bogus", "Error: invalid flag: bogus"},
      {"flags side", "flags=OF_TIMESTAMP | OF_TZD | OF_TID | OF_SIGNATURE | OF_DUMPERROR | OF_HIGHLIGHT | OF_NATIVE_EOL"},
      {"flags side tid pid", "ok"},
      {"flags side", "flags=OF_PID | OF_TID"},
      {"flags side 1", "ok"},
      {"flags side", "flags=<none>"},
      {"flags side 0x30 ", "ok"},
      {"flags side", "flags=OF_TIMESTAMP | OF_TID"},
      {"flags side 30h eol", "ok"},
      {"flags side", "flags=OF_TIMESTAMP | OF_TID | OF_NATIVE_EOL"},
      {"flags side OF_NATIVE_EOL", "Error: invalid flag: OF_NATIVE_EOL"},
      {"disable side", "ok"},
      {"list", "name=logging-trace,type=custom,enabled=1,level=DEBUG_TRACE,default=0;name=main,type=file,enabled=1,level=WARNING,default=0;"
               "name=side,type=console,enabled=0,level=INFORMATION,default=1"},
      {"enable <default> extra words", "ok"},
      {"link side", "Error: invalid parameters"},
      {"link side main", "ok"},
      {"link side main", "Error: unable to link channels: LOGGING_RC_CHANNEL_DOES_NOT_EXIST"},
      {"unlink side main", "ok"},
      {"unlink side main", "Error: unable to unlink channels: LOGGING_RC_CHANNEL_DOES_NOT_EXIST"},
      {"redirect main <default>", "ok"},
      {"redirect main <self>", "ok"},
      {"redirect main nosuch", "Error: unable to set redirection: LOGGING_RC_CHANNEL_DOES_NOT_EXIST"},
      {"prop main maxSize=2048", "ok"},
      {"prop main maxSize", "maxSize=2048"},
      {"prop main extra=5", "ok"},
      {"prop main extra", "props=1,extra=5"},
      {"prop main extra=", "ok"},
      {"prop main extra", "Error: unable to get property: LOGGING_RC_NO_SUCH_PROPERTY"},
      {"prop main key=a b  c", "Error: unable to set property: LOGGING_RC_PROPERTY_TYPE_MISMATCH"},
      {"prop main", "Error: invalid parameters"},
      {"tune side file", "Error: invalid file name"},
      {"tune side file folder=x", "Error: invalid file name"},
      {"tune side gate server=x,port=1", "Error: unable to tune channel: LOGGING_RC_INVALID_PARAM"},
      {"tune side custom", "Error: unable to tune channel: LOGGING_RC_INVALID_PARAM"},
      {"tune side filefolder", "Error: invalid file name"},
      {"tune fresh NULL", "ok"},
      {"config fresh", "name=fresh,type=null,enabled=yes,level=INFORMATION,flags=<none>,msgprefix=,"
                       "redirect=<not redirected>,links=<no links>;"},
      {"delete fresh", "ok"},
      {"delete fresh", "Error: unable to delete channel: LOGGING_RC_CHANNEL_DOES_NOT_EXIST"},
      {"trace", "Error: tracepoint with specified id is not registered"},
      {"trace 7", "Error: tracepoint with specified id is not registered"},
      {"trace 7 1", "Error: tracepoint with specified id is not registered"},
      {"trace 7 1 2", "Error: invalid parameters"},
  };
  // A row that fails does not stop the loop, so rows that build on it may fail as well; the first
  // failure is the one to look at.
  for (const auto& row : kRows) EXPECT_EQ(Run(row.command), row.reply) << row.command;
  // The last flags command was refused, so the flags are still those of "30h eol": 0x30 for the
  // time stamp and thread id, and the line end flag.
  EXPECT_EQ(Config("side")->flags, OF_TIMESTAMP | OF_TID | OF_NATIVE_EOL);
  // Side was disabled by name and enabled again through <default>, which pointed to it by then.
  EXPECT_TRUE(Config("side")->enabled);
  // The value is the raw text after the first "=", spaces and all.
  const auto& traced = capture.texts;
  // The reply does not show the value, so the trace has to: both spaces before the c are there,
  // and rc=9 is the type mismatch named in the reply. Whole texts are compared, so nothing may
  // stand before "SetProp".
  EXPECT_NE(std::find(traced.begin(), traced.end(), "SetProp: channel=main key=a b  c. Failed rc=9"), traced.end());
}

TEST_F(CommandTest, TuneBuildsEachTypeFromItsDefaults) {
  // Level and flags are moved off their defaults first, so that the checks below can tell a fresh
  // configuration from an edited one: tune brings back level 2 and the flags 0x1008F4.
  ASSERT_EQ(Run("level side debug"), "ok");
  ASSERT_EQ(Run("flags side tid"), "ok");
  EXPECT_EQ(Run("tune side console"), "ok");
  auto console = Config("side");
  EXPECT_EQ(console->GetType(), kConsoleChannel);
  EXPECT_EQ(console->level, 2);
  EXPECT_EQ(console->flags, 0x1008F4u);

  // Settings that the command does not name, such as oneday, take the defaults of the type.
  EXPECT_EQ(Run("tune side file file=a.log,append=0,maxSize=256"), "ok");
  auto copy = Config("side");
  auto* file = dynamic_cast<FileConfig*>(copy.get());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->file, "a.log");
  EXPECT_FALSE(file->append);
  EXPECT_FALSE(file->oneday);
  EXPECT_EQ(file->maxSize, 256u);

  EXPECT_EQ(Run("tune side sharedfile file=b.log"), "ok");
  // This frees the configuration that file points into, so file must not be used from here on. The
  // same holds for shared and folder when copy is replaced again.
  copy = Config("side");
  auto* shared = dynamic_cast<SharedFileConfig*>(copy.get());
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->maxSize, 33554432u);
  EXPECT_EQ(shared->timeout, 3000u);

  EXPECT_EQ(Run("tune side FileFolder folder=logs,prefix=p,extension=txt,maxAge=2"), "ok");
  copy = Config("side");
  auto* folder = dynamic_cast<FileFolderConfig*>(copy.get());
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->folder, "logs");
  EXPECT_EQ(folder->prefix, "p");
  EXPECT_EQ(folder->extension, "txt");
  // The command names neither a number of files nor a size, so both stay at the highest 32-bit
  // value.
  EXPECT_EQ(folder->maxFiles, 0xFFFFFFFFu);
  EXPECT_EQ(folder->maxSize, 0xFFFFFFFFu);
  EXPECT_EQ(folder->maxAge, 2u);
  EXPECT_EQ(folder->scanPeriod, 1800000u);
  EXPECT_EQ(folder->file, "");
  EXPECT_EQ(Run("delete side"), "ok");

  EXPECT_EQ(Run("tune scope logscope prefix=s,maxFiles=3,compress=0"), "ok");
  copy = Config("scope");
  auto* scope = dynamic_cast<LogScopeConfig*>(copy.get());
  ASSERT_NE(scope, nullptr);
  EXPECT_EQ(scope->prefix, "s");
  // The command spells the key maxFiles; the value lands in the member MaxFiles.
  EXPECT_EQ(scope->MaxFiles, 3u);
  EXPECT_EQ(scope->compress, 0u);
  // Not named in the command, so these are the defaults: 1048576 bytes, the extension "log" and an
  // empty folder.
  EXPECT_EQ(scope->maxSize, 1048576u);
  EXPECT_EQ(scope->extension, "log");
  EXPECT_EQ(scope->folder, "");
}

TEST_F(CommandTest, StatisticsAndDescriptionsCarryTheManagersCounts) {
  // Records go in through the manager's C table, as a caller of the C interface would send them.
  // Level 2 is the level of side, so both pass its filter.
  _log_tracer* tracer = manager.Tracer();
  tracer->Log(tracer, "side", 2, 0, 0, L"one");
  tracer->Log(tracer, "side", 2, 0, 0, L"two");
  const std::string stat = Run("stat");
  // Two records were written to side and none to main, and both counters have to show that.
  EXPECT_NE(stat.find("name=side,count=2,exists=1,usageCount=2"), std::string::npos) << stat;
  EXPECT_NE(stat.find("name=main,count=0,exists=1,usageCount=0"), std::string::npos) << stat;
  ASSERT_EQ(Run("link main side"), "ok");
  // The default channel is still debugger here, because the fixture makes a new manager for each
  // test.
  ASSERT_EQ(Run("link <default> side"), "ok");
  ASSERT_EQ(Run("prop main extra=5"), "ok");
  const std::string config = Run("config main");
  EXPECT_NE(config.find(",redirect=<not redirected>,links=<no links>,"), std::string::npos) << config;
  // A link is listed at its second channel: "link main side" shows main under side, and main
  // itself has no links. <default> appears as the name it stood for when the link was made.
  EXPECT_NE(Run("config side").find(",links=main debugger;"), std::string::npos) << Run("config side");
  EXPECT_NE(config.find(",maxSize=4096,"), std::string::npos) << config;
  // The added property closes the description, behind the declared ones such as maxSize, whose
  // 4096 comes from SetUp.
  EXPECT_NE(config.find(",props=1,extra=5;"), std::string::npos) << config;
  ASSERT_EQ(Run("tune lone null"), "ok");
  ASSERT_EQ(Run("redirect lone <default>"), "ok");
  EXPECT_NE(Run("config lone").find(",redirect=debugger,"), std::string::npos);
}

TEST_F(CommandTest, RepliesTravelAsFrames) {
  Recorder pipe;
  std::string reply;
  ExecuteCommand(manager, &pipe, reply, "level main");
  // A frame is three writes: an eight-byte mark, the length as four bytes with the low one first,
  // and the text. The length includes the closing zero, so the 11 letters of INFORMATION give 12,
  // or 0x0C. Each write gets its own timeout of 3000.
  ASSERT_EQ(pipe.writes.size(), 3u);
  EXPECT_EQ(pipe.writes[0], "Mulvetsg");
  EXPECT_EQ(pipe.writes[1], std::string("\x0C\0\0\0", 4));
  EXPECT_EQ(pipe.writes[2], std::string("INFORMATION\0", 12));
  EXPECT_EQ(pipe.timeouts, (std::vector<std::uint32_t>{3000, 3000, 3000}));

  // An empty list is the zero byte alone.
  manager.RemoveAllChannels();
  Recorder empty;
  ExecuteCommand(manager, &empty, reply, "list");
  // The string still held INFORMATION from the command before, so this also shows that a command
  // replaces the old reply instead of adding to it.
  EXPECT_EQ(reply, "");
  ASSERT_EQ(empty.writes.size(), 3u);
  EXPECT_EQ(empty.writes[1], std::string("\x01\0\0\0", 4));
  EXPECT_EQ(empty.writes[2], std::string(1, '\0'));

  // A failed write ends the frame; the command's effect stands.
  Recorder broken;
  // The mark goes through and the length is refused. The text is then not tried: two attempts are
  // noted and one write is kept.
  broken.accept = 1;
  ExecuteCommand(manager, &broken, reply, "tune late null");
  EXPECT_EQ(broken.writes.size(), 1u);
  EXPECT_EQ(broken.timeouts.size(), 2u);
  // The channel was made although its reply never arrived whole, so a caller cannot take a broken
  // reply as proof that nothing happened.
  EXPECT_TRUE(manager.ChannelExists("late", true));
}

}  // namespace
