/*
 * Drives the logger through real files in a fresh temporary home and reads back what it wrote. The
 * fixture sets the data folder, opens a root logger under it and offers helpers that read, list
 * and query the log files. The tests follow one line from the level check through formatting to
 * the file, then cover the channels with files of their own, rotation, symbolic links and use from
 * several threads. JSON output is judged by the jq command instead of by comparing raw text, so
 * the tests need jq, and zcat for the compressed backup.
 */
#include "ovmera/internal/log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/x/contextx/contextx.h"
#include "platform/file.h"

namespace ovmera::log {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// The standard output of a shell command.
std::string Shell(const std::string& command) {
  // Returns an empty text when the command cannot be started, so a comparison fails instead of
  // crashing. Only standard output is read; a command that wants its error messages seen has to
  // redirect them itself.
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
  ::pclose(p);
  return out;
}

// A final newline adds no empty line: "a\nb\n" gives two entries and an empty text gives none, so
// the size is the number of written lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A value that counts how often it is formatted.
struct Counted {
  // A pointer, because the logger may work on a copy of the value and String() is const; the count
  // lands in the test's own variable either way.
  int* formatted;
  std::string String() const {
    ++*formatted;
    return "counted";
  }
};

// The data folder is a temporary folder; logs go to its var/log/ovmera.
class LogTest : public ::testing::Test {
 protected:
  // Runs before each test. The template must be a writable string because mkdtemp replaces the
  // XXXXXX in place. The log folder itself is not created here, so tests can put a link in its
  // place first. A failed ASSERT in SetUp keeps the test body from running against a wrong data
  // folder.
  void SetUp() override {
    std::string tmpl = (stdfs::temp_directory_path() / "ovmera-log-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    fs::Init();
    ASSERT_TRUE(fs::SetHome(dir_.string()));
    ASSERT_EQ(fs::DataDir(), dir_.string());
    logs_ = dir_ / "var/log/ovmera";
  }
  // remove_all deletes symbolic links themselves and does not follow them, so links made by a test
  // cannot lead the removal out of the folder.
  void TearDown() override { stdfs::remove_all(dir_); }

  // The limit of 10 is far above what these tests write, so files opened here do not rotate; the
  // rotation test calls New directly with 1. A failure is reported with EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  BaseLogger Open(Level level, Format format, const std::string& name = "ovmera.log", bool disable = false) {
    auto logger = New(level, format, (logs_ / name).string(), 10, 0, 0, false, disable);
    EXPECT_TRUE(logger) << logger.error().Message();
    return *logger;
  }
  // A missing file and an empty one both read as "", so a test that cares about existence has to
  // use Files().
  std::string Read(const std::string& name) const {
    auto text = platform::ReadFile(logs_ / name);
    return text ? *text : std::string();
  }
  // Sorted because a directory iterator promises no order. The folder must exist, otherwise the
  // iterator throws; subfolders would be listed by name too.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(logs_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // jq's compact output of filter over every line of the log file; empty when jq refuses a line.
  std::string Jq(const std::string& name, const std::string& filter) const {
    // The filter stands inside single quotes for the shell, so it must not contain one. Error
    // messages of jq are redirected into the result, where a line that is not JSON makes the
    // comparison fail.
    return Shell("jq -c '" + filter + "' " + (logs_ / name).string() + " 2>&1");
  }

  stdfs::path dir_;
  stdfs::path logs_;
};

TEST_F(LogTest, TextLinesHaveTheirColumnsAndFields) {
  BaseLogger root = Open(Level::Debug, Format::Text);
  // WithField returns another logger and leaves the one it is called on unchanged. The Debugf
  // through root below relies on that: its line must carry no fields.
  auto logger = root.WithField("unit", "morlent")->WithField("n", 5)->WithField("ok", true);
  logger->Infof("hello %s %d", "world", 3);
  logger->Warnf("w");
  logger->Errorf("e");
  root.Debugf("plain");
  const auto lines = Lines(Read("ovmera.log"));
  ASSERT_EQ(lines.size(), 4u);
  // This is 24 characters long with Z and 29 with an offset such as +01:00. Both stay under the
  // column width of 30, so there is at least one blank in front, which the patterns ask for with "
  // +".
  const std::string time =
      R"([0-9]{4}-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.[0-9]{3}(Z|[+-][0-9][0-9]:[0-9][0-9]))";
  // Fields follow the message in the order they were added, and only the string value is quoted.
  // MatchesRegex must match the whole line, so nothing may come after the last field.
  EXPECT_THAT(lines[0],
              MatchesRegex(" +" + time + "  INFO   hello world 3,\"unit\":\"morlent\",\"n\":5,\"ok\":true"));
  EXPECT_THAT(lines[1], MatchesRegex(" +" + time + "  WARN   w,.*"));
  EXPECT_THAT(lines[2], MatchesRegex(" +" + time + "  ERROR  e,.*"));
  EXPECT_THAT(lines[3], MatchesRegex(" +" + time + "  DEBUG  plain"));
  // The time column is 30 wide, right-aligned.
  EXPECT_EQ(lines[0].find("  INFO"), 30u);
}

TEST_F(LogTest, JSONLinesAreValidJSONWithEscapedTexts) {
  BaseLogger root = Open(Level::Info, Format::JSON);
  // Holds what a JSON writer can get wrong: quotes, newline, tab, a control byte, a backslash, a
  // two-byte character and the byte 0xff, which no valid UTF-8 contains. That last one has to come
  // out as the replacement character U+FFFD.
  const std::string message = "say \"hi\"\n\ttab \x01 ctl \\ back é \xff";
  auto logger = root.WithField("unit", "a \"b\"\n")
                    ->WithField("n", -5)
                    ->WithField("ok", false)
                    ->WithField("ratio", 0.25)
                    ->WithField("wait", std::chrono::milliseconds(1500))
                    ->WithField("key \"q\"", "v");
  logger->Infof("%s", message);
  logger->Errorf("second %d", 2);
  logger->Debugf("not written");

  const auto raw = Lines(Read("ovmera.log"));
  ASSERT_EQ(raw.size(), 2u);
  // The blank after "info" fills it to the width of "error", so the next member starts in the same
  // column. It stands outside the quotes and does not become part of the value.
  EXPECT_THAT(raw[0], HasSubstr("\"level\":\"info\" ,\"msg\":"));
  EXPECT_THAT(raw[1], HasSubstr("\"level\":\"error\",\"msg\":\"second 2\""));

  // The last member's name contains quotes itself, which shows that keys are escaped as well as
  // values. The duration of 1500 ms is written as the text "1.5s", while numbers and booleans keep
  // their JSON types.
  EXPECT_EQ(Jq("ovmera.log", "[.level,.msg,.unit,.n,.ok,.ratio,.wait,.\"key \\\"q\\\"\"]"),
            "[\"info\",\"say \\\"hi\\\"\\n\\ttab \\u0001 ctl \\\\ back é \xef\xbf\xbd\",\"a "
            "\\\"b\\\"\\n\",-5,false,0.25,"
            "\"1.5s\",\"v\"]\n"
            "[\"error\",\"second 2\",\"a \\\"b\\\"\\n\",-5,false,0.25,\"1.5s\",\"v\"]\n");
  // The time member: RFC 3339 with milliseconds.
  const auto times = Lines(Jq("ovmera.log", ".time"));
  ASSERT_EQ(times.size(), 2u);
  // jq prints strings with their quotes here, so the pattern includes them.
  for (const auto& t : times) {
    EXPECT_THAT(
        t,
        MatchesRegex(
            R"re("[0-9]{4}-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.[0-9]{3}(Z|[+-][0-9][0-9]:[0-9][0-9])")re"));
  }
}

TEST_F(LogTest, LevelsGateLinesAndFormatNothingBelow) {
  const std::pair<Level, std::string> cases[] = {
      {Level::Debug, "DEBUG,INFO,WARN,ERROR,"},
      {Level::Info, "INFO,WARN,ERROR,"},
      {Level::Warn, "WARN,ERROR,"},
      {Level::Error, "ERROR,"},
  };
  // Each round logs one line per level and collects the level words that reached the file.
  for (const auto& [level, want] : cases) {
    auto logger = Open(level, Format::Text, "levels.log");
    logger.Debugf("x");
    logger.Infof("x");
    logger.Warnf("x");
    logger.Errorf("x");
    std::string seen;
    // The level word starts at column 32, after the 30 wide time and two blanks, and ends at the
    // next blank. For an INFO line that blank is at 36, so four characters are cut out.
    for (const auto& line : Lines(Read("levels.log"))) seen += line.substr(32, line.find(' ', 32) - 32) + ",";
    EXPECT_EQ(seen, want) << String(level);
    // Without the removal the next round would also read this round's lines.
    stdfs::remove(logs_ / "levels.log");
  }

  BaseLogger logger = Open(Level::Info, Format::Text);
  int formatted = 0;
  logger.Debugf("%v", Counted{&formatted});
  // The level is checked before the arguments are turned into text, so a dropped line costs no
  // formatting.
  EXPECT_EQ(formatted, 0);
  EXPECT_EQ(Read("ovmera.log"), "");
  logger.SetLevel(Level::Debug);  // takes effect on the next line
  logger.Debugf("%v", Counted{&formatted});
  EXPECT_EQ(formatted, 1);
  EXPECT_THAT(Read("ovmera.log"), HasSubstr("DEBUG  counted"));
}

TEST(LevelTest, TextsAndParsing) {
  // Values outside the enum, above as well as below, are named as debug.
  EXPECT_EQ(String(static_cast<Level>(7)), "debug");
  EXPECT_EQ(upperCaseLevel(static_cast<Level>(-1)), "DEBUG");
  EXPECT_EQ(String(Level::Warn), "warn");
  EXPECT_EQ(upperCaseLevel(Level::Error), "ERROR");
  const std::pair<const char*, Level> good[] = {{"INFO", Level::Info},
                                                {"info", Level::Info},
                                                {"Warn", Level::Warn},
                                                {"error", Level::Error},
                                                {"DEBUG", Level::Debug}};
  for (const auto& [text, level] : good) EXPECT_EQ(LevelFromString(text).value(), level) << text;
  // Parsing ignores upper and lower case but nothing else: surrounding blanks are not trimmed, and
  // longer forms such as "warning" are refused. The error repeats the text as it was given.
  for (const char* text : {"fatal", "", " info", "warning"}) {
    auto parsed = LevelFromString(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().Message(), std::string("unsupported error level: ") + text);
  }
}

TEST_F(LogTest, ChannelsWriteFilesOfTheirOwn) {
  BaseLogger root = Open(Level::Info, Format::Text);
  root.Infof("root");
  auto staging = root.WithChannel("staging");
  staging->Infof("staged");
  auto external = root.CreateChannel("units").WithChannel("external");
  external->Infof("ext");
  // The same name again: the existing channel and its file.
  BaseLogger again = root.CreateChannel("staging");
  again.Infof("again");
  ASSERT_NE(root.GetChannel("staging"), nullptr);
  root.GetChannel("staging")->Infof("got");
  EXPECT_EQ(root.GetChannel("nothing"), nullptr);
  // A finalized logger makes no channels.
  auto final = root.Finalize();
  // Finalize returns a type without the channel calls, so the test has to cast to reach them.
  // WithChannel still works there but hands back a logger that writes to the root file.
  auto* ops = dynamic_cast<channelOperations*>(final.get());
  ASSERT_NE(ops, nullptr);
  ops->WithChannel("late")->Infof("late");

  // There is no ovmera.units.log: the channel "units" was created but nothing was logged through
  // it directly.
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"ovmera.log", "ovmera.staging.log", "ovmera.units.external.log"}));
  EXPECT_THAT(Read("ovmera.log"), HasSubstr("root"));
  EXPECT_THAT(Read("ovmera.log"), HasSubstr("late"));
  // "staged", "again" and "got" came through three different handles and all reached the one file.
  EXPECT_EQ(Lines(Read("ovmera.staging.log")).size(), 3u);
  EXPECT_THAT(Read("ovmera.units.external.log"), HasSubstr("ext"));
  EXPECT_EQ(root.GetChannel("late"), nullptr);

  // A sub-channel starts at its parent's level of the moment.
  root.SetLevel(Level::Error);
  auto quiet = root.WithChannel("quiet");
  EXPECT_EQ(quiet->Level(), Level::Error);
}

TEST_F(LogTest, SharedWritersMakeNoFiles) {
  // Channels disabled: every channel writes to the root file.
  BaseLogger root = Open(Level::Info, Format::Text, "ovmera.log", /*disable=*/true);
  root.WithChannel("staging")->Infof("staged");
  root.WithChannel("units")->WithField("k", 1)->Infof("unit");
  // Both channel lines are in the root file, and neither channel left a file behind.
  EXPECT_EQ(Files(), std::vector<std::string>{"ovmera.log"});
  EXPECT_EQ(Lines(Read("ovmera.log")).size(), 2u);

  // Standard output: channels share it.
  auto out = New(Level::Info, Format::Text, "", 0, 0, 0, false, false);
  ASSERT_TRUE(out);
  ::testing::internal::CaptureStdout();
  out->WithChannel("staging")->Infof("to stdout");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(printed, HasSubstr("INFO   to stdout"));
  EXPECT_EQ(Files(), std::vector<std::string>{"ovmera.log"});
}

TEST_F(LogTest, SetLevelReachesSubChannelsAndExclusiveDoesNot) {
  BaseLogger root = Open(Level::Info, Format::Text);
  auto a = root.WithChannel("a");
  // The cast to a reference throws if the channel has no channel operations, which fails the test
  // at this point.
  auto b = dynamic_cast<channelOperations&>(*a).WithChannel("b");
  root.SetLevel(Level::Error);
  EXPECT_EQ(a->Level(), Level::Error);
  EXPECT_EQ(b->Level(), Level::Error);

  // Changes this one logger only: the parent above and the channel below both stay at Error.
  SetExclusiveLevel(*a, Level::Debug);
  EXPECT_EQ(root.Level(), Level::Error);
  EXPECT_EQ(a->Level(), Level::Debug);
  EXPECT_EQ(b->Level(), Level::Error);

  // A plain SetLevel goes down the tree and not up. It replaces the level of b, which had been
  // left at Error, while root keeps its own.
  a->SetLevel(Level::Warn);
  EXPECT_EQ(b->Level(), Level::Warn);
  EXPECT_EQ(root.Level(), Level::Error);

  // A logger without level operations gets SetLevel.
  noopLogger noop;
  SetExclusiveLevel(noop, Level::Debug);
  // The no-op logger reports Error whatever is set, and so does a logger derived from it.
  EXPECT_EQ(noop.Level(), Level::Error);
  EXPECT_EQ(noop.WithField("k", 1)->Level(), Level::Error);
}

// A record without a level, with an unknown one or with one that is not a string counts as debug,
// so it is dropped at Info and written once the level is Debug.
TEST_F(LogTest, LogJSONWritesSortedRecordsByTheirLevel) {
  BaseLogger root = Open(Level::Info, Format::Text);
  root.LogJSON(Message{{"msg", "no level"}});                       // debug: dropped
  root.LogJSON(Message{{"msg", "bad level"}, {"level", "fatal"}});  // debug: dropped
  root.LogJSON(Message{{"msg", "numeric level"}, {"level", 3}});    // debug: dropped
  // Keys are given out of order and "time" is already taken. The line must come out sorted by key,
  // with the logger's own time in place of "old" and the level spelled as it was given.
  root.LogJSON(Message{{"z", true}, {"msg", "kept"}, {"level", "WARN"}, {"a", 1}, {"time", "old"}});
  root.LogJSON(Message{{"msg", "bad \xff utf-8"}, {"level", "error"}});  // kept, the bad byte replaced
  root.LogJSON(Message{{"msg", "info"}, {"level", "info"}, {"unit", {{"name", "x"}}}});

  const auto lines = Lines(Read("ovmera.log"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0],
              MatchesRegex(R"(\{"a":1,"level":"WARN","msg":"kept","time":"[0-9]{4}-[^"]+","z":true\})"));
  EXPECT_THAT(lines[0], Not(HasSubstr("old")));
  // The unit member exists only in the last record; for the others jq yields null.
  EXPECT_EQ(Jq("ovmera.log", "[.msg,.unit.name]"),
            "[\"kept\",null]\n[\"bad \xef\xbf\xbd utf-8\",null]\n[\"info\",\"x\"]\n");

  root.SetLevel(Level::Debug);
  root.LogJSON(Message{{"msg", "no level"}});
  // The record without a level that was dropped at Info above is now the fourth line.
  EXPECT_EQ(Lines(Read("ovmera.log")).size(), 4u);
}

TEST_F(LogTest, RotatesAndCompressesBackups) {
  auto logger = New(Level::Info, Format::JSON, (logs_ / "ovmera.log").string(), 1, 0, 0, true, false);
  ASSERT_TRUE(logger);
  // 1500 lines with 900 filler bytes make at least 1,350,000 bytes. That is over the limit of 1
  // MiB (1,048,576) once, but stays under two, so there is one backup and one current file.
  const std::string filler(900, 'x');
  constexpr int kLines = 1500;
  for (int i = 0; i < kLines; ++i) logger->Infof("%d %s", i, filler);

  std::string backup;
  // The compressed backup may appear after the last Infof has returned, so the folder is polled,
  // up to 500 times with 20 ms between, about ten seconds in all.
  for (int i = 0; i < 500 && backup.empty(); ++i) {
    for (const auto& name : Files()) {
      if (name.ends_with(".gz")) backup = name;
    }
    if (backup.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(backup.empty());
  // The time in a backup's name uses dashes where a log line has colons.
  EXPECT_THAT(
      backup,
      MatchesRegex(
          R"(ovmera-[0-9]{4}-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]-[0-9][0-9]-[0-9][0-9]\.[0-9]{3}\.log\.gz)"));
  const std::string unpacked = Shell("zcat " + (logs_ / backup).string());
  const auto old_lines = Lines(unpacked);
  const auto new_lines = Lines(Read("ovmera.log"));
  // The two files together hold each line once, so rotation neither loses a line nor cuts one in
  // two.
  EXPECT_EQ(old_lines.size() + new_lines.size(), static_cast<std::size_t>(kLines));
  EXPECT_LE(unpacked.size(), 1024u * 1024u);
  EXPECT_EQ(Shell("zcat " + (logs_ / backup).string() + " | jq -r .msg | head -1"), "0 " + filler + "\n");
}

TEST_F(LogTest, SymbolicLinksOnTheLogPathAreRemoved) {
  // var/log is a link to a folder elsewhere.
  const stdfs::path elsewhere = dir_ / "elsewhere";
  stdfs::create_directories(elsewhere / "ovmera");
  stdfs::create_directories(dir_ / "var");
  stdfs::create_symlink(elsewhere, dir_ / "var/log");
  BaseLogger root = Open(Level::Info, Format::Text);
  EXPECT_FALSE(stdfs::is_symlink(dir_ / "var/log"));
  EXPECT_THAT(Read("ovmera.log"), HasSubstr("WARN   symlink was removed: " + (dir_ / "var/log").string()));
  // The link was replaced before the log file was opened, so nothing was written through it.
  EXPECT_TRUE(stdfs::is_empty(elsewhere / "ovmera"));

  // A channel's file that is a link.
  const stdfs::path target = dir_ / "target.log";
  std::ofstream(target) << "keep\n";
  // The link is placed after the root was opened, so it is first met when the channel opens its
  // file. The warning about it goes to the root's log.
  stdfs::create_symlink(target, logs_ / "ovmera.staging.log");
  root.WithChannel("staging")->Infof("staged");
  EXPECT_THAT(Read("ovmera.log"),
              HasSubstr("symlink was removed: " + (logs_ / "ovmera.staging.log").string()));
  // Only the link was removed; the file it pointed to keeps its content.
  EXPECT_EQ(platform::ReadFile(target).value(), "keep\n");
  EXPECT_THAT(Read("ovmera.staging.log"), HasSubstr("staged"));
}

TEST_F(LogTest, FailedLinkChecksFailNewAndKeepChannelsOnTheirParent) {
  // A name longer than the system takes cannot even be looked at.
  stdfs::create_directories(logs_);
  // Common Linux file systems take at most 255 bytes for one name, so 300 is refused already when
  // the path is examined, and New returns that error.
  const std::string too_long(300, 'n');
  auto failed =
      New(Level::Info, Format::Text, (logs_ / too_long / "ovmera.log").string(), 1, 0, 0, false, false);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().Message(), HasSubstr("File name too long"));

  // The root's file name fits, its channel's does not: the channel writes to the root's file.
  const std::string name = std::string(240, 'r') + ".log";
  // The root's name has 244 bytes and fits into 255. The channel adds ".staging-channel", 16 more,
  // which makes 260 and is refused.
  BaseLogger root = Open(Level::Info, Format::Text, name);
  auto channel = root.WithChannel("staging-channel");
  channel->Infof("on the root file");
  const std::string text = Read(name);
  EXPECT_THAT(text, HasSubstr("ERROR  log channel staging-channel writes here: "));
  EXPECT_THAT(text, HasSubstr("INFO   on the root file"));
  // The failed channel left no file, and its line follows the error message in the root's file.
  EXPECT_EQ(Files(), std::vector<std::string>{name});
}

// The folder's name contains a dot and the file's does not. A search for the last dot in the whole
// path would put the channel's name into the folder; here it must be appended to the file name.
TEST_F(LogTest, ExtensionComesFromTheFileNameOnly) {
  stdfs::create_directories(logs_ / "my.logs");
  BaseLogger root = Open(Level::Info, Format::Text, "my.logs/ovmera");
  root.WithChannel("staging")->Infof("staged");
  EXPECT_THAT(Read("my.logs/ovmera.staging"), HasSubstr("staged"));
}

TEST_F(LogTest, RequestIDFromTheContext) {
  BaseLogger root = Open(Level::Info, Format::JSON);
  std::shared_ptr<Logger> base = root.WithField("unit", "u");
  const auto ctx = x::contextx::WithRequestID(platform::Context::Background(), 42);
  WithRequestID(base, ctx)->Infof("with");
  // Without a request ID the same logger comes back, not a wrapper around it.
  EXPECT_EQ(WithRequestID(base, platform::Context::Background()), base);
  EXPECT_EQ(Jq("ovmera.log", "[.unit,.request_id]"), "[\"u\",42]\n");
}

TEST_F(LogTest, ConcurrentLinesNeverMix) {
  BaseLogger root = Open(Level::Info, Format::JSON);
  auto staging = root.WithChannel("staging");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Odd threads write to the staging file and even ones to the root file, so each file gets 4
      // times 500 lines, 2000 in all.
      auto logger = (t % 2 ? staging : std::shared_ptr<Logger>(std::make_shared<BaseLogger>(root)))
                        ->WithField("thread", t);
      for (int i = 0; i < 500; ++i) logger->Infof("line %d of %d", i, t);
      // Sets the level while other threads are logging. It is the level already in force, so no
      // line may be dropped because of it.
      if (t == 0) root.SetLevel(Level::Info);
    });
  }
  for (auto& t : threads) t.join();
  // jq prints one line per valid object and stops at text it cannot parse, so two lines written
  // into each other would make the count fall short.
  EXPECT_EQ(Shell("jq -c . " + (logs_ / "ovmera.log").string() + " | wc -l"), "2000\n");
  EXPECT_EQ(Shell("jq -c . " + (logs_ / "ovmera.staging.log").string() + " | wc -l"), "2000\n");
}

}  // namespace
}  // namespace ovmera::log
