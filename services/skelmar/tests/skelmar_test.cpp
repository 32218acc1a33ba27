/*
 * Exercises the logger as callers use it, from a log call through the handler to the written line,
 * and then its set-up from configuration. Logged couples a logger with a memory writer so that
 * tests can read lines back, while Collect stands in for the formatter when a test needs the
 * record itself. The handler around the formatter adds the source and the span identifiers, and
 * several tests compare loggers with and without it. Tests that concern files, exits or
 * environment variables work in a temporary folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/trace.h"
#include "platform/yaml.h"
#include "skelmar/config.h"
#include "skelmar/rotating_file.h"
#include "skelmar/skelmar.h"
#include "skelmar/skelmartest/discard.h"
#include "skelmar/std_streams.h"
#include "skelmar/tests/test_util.h"

namespace skelmar {
namespace {

namespace fs = std::filesystem;
using testing::MemoryWriter;
using testing::ReadFile;
using testing::TempDir;

// Sets the last byte of each identifier. A trace_byte of 0 also leaves the first byte 0, so the
// whole trace identifier is zero and counts as invalid; 1 gives "ab", 28 zeros and "01". With a
// span_byte of 2, the span identifier is 14 zeros and "02".
platform::SpanContext Span(std::uint8_t trace_byte, std::uint8_t span_byte) {
  platform::SpanContext sc;
  sc.trace_id.fill(0);
  sc.span_id.fill(0);
  sc.trace_id[15] = trace_byte;
  sc.trace_id[0] = trace_byte == 0 ? 0 : 0xab;
  sc.span_id[7] = span_byte;
  return sc;
}

// The options are taken by value, so replacing their writer doesn't touch the caller's copy. out
// is declared before log and thus exists when the constructor passes it on.
struct Logged {
  std::shared_ptr<MemoryWriter> out = std::make_shared<MemoryWriter>();
  std::shared_ptr<Skelmar> log;

  explicit Logged(Options options) {
    options.Writer = out;
    log = New(options);
  }
};

// The minimum of TRACE lets the named levels through, so what a test sees depends on the source
// levels it asked for and not on filtering.
Options WithSources(std::vector<Level> levels, bool json = false) {
  Options o;
  o.Level = LevelTrace;
  o.SourceLevels = std::move(levels);
  o.UseJSONFormat = json;
  return o;
}

// No source levels are set, so each line must end right after its message and arguments. Level(5)
// has no name of its own and shows as WARN.
TEST(Skelmar, EveryMethodLogsAtItsLevel) {
  Logged l(WithSources({}));
  const platform::Context ctx = platform::Context::Background();
  l.log->Trace("t");
  l.log->Debug("d");
  l.log->Info("i");
  l.log->Warn("w");
  l.log->Error("e");
  l.log->TraceContext(ctx, "tc");
  l.log->DebugContext(ctx, "dc");
  l.log->InfoContext(ctx, "ic");
  l.log->WarnContext(ctx, "wc");
  l.log->ErrorContext(ctx, "ec");
  l.log->Log(ctx, Level(5), "lc", "k", 1);
  const char* want[] = {"level=TRACE msg=t",  "level=DEBUG msg=d",    "level=INFO msg=i",
                        "level=WARN msg=w",   "level=ERROR msg=e",    "level=TRACE msg=tc",
                        "level=DEBUG msg=dc", "level=INFO msg=ic",    "level=WARN msg=wc",
                        "level=ERROR msg=ec", "level=WARN msg=lc k=1"};
  const auto lines = l.out->Lines();
  ASSERT_EQ(lines.size(), std::size(want));
  // The time varies with the run and the machine's zone, so only its shape is checked, and the
  // rest of the line is compared exactly.
  const std::regex time(R"(^time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) )");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[i], m, time)) << lines[i];
    EXPECT_EQ(m.suffix().str(), want[i]);
  }
  // A line has to reach the writer in one piece, because a writer shared by threads can keep whole
  // only what it gets in a single call.
  EXPECT_EQ(l.out->writes(), static_cast<int>(std::size(want))) << "one write per line";
}

// "Info+2" is level 2, so a plain Info at 0 and a record at 1 are dropped. The record at 2 is kept
// and still shows as INFO, since lines name the band.
TEST(Skelmar, MinimumLevelWithOffset) {
  Options o;
  o.Level = *ParseLevel("Info+2");
  Logged l(o);
  const platform::Context ctx = platform::Context::Background();
  EXPECT_FALSE(l.log->Enabled(ctx, Level(1)));
  EXPECT_TRUE(l.log->Enabled(ctx, Level(2)));
  l.log->Info("dropped");
  l.log->Log(ctx, Level(1), "dropped too");
  l.log->Log(ctx, Level(2), "kept");
  l.log->Warn("kept too");
  const auto lines = l.out->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" level=INFO msg=kept"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" level=WARN msg=\"kept too\""), std::string::npos) << lines[1];
}

// The source levels match by exact value and not by band: Level(9) prints as ERROR but is not
// LevelError, which is 8, so its line has no source. The order of the list plays no part.
TEST(Skelmar, SourceOnChosenLevelsOnly) {
  Logged l(WithSources({LevelError, LevelDebug}));
  l.log->Error("e", "k", "v");
  // This must stay directly under the log call, since it works out the number of the line above.
  const int error_line = __LINE__ - 1;
  l.log->Log(platform::Context::Background(), Level(9), "nine");
  l.log->Info("i");
  l.log->DebugContext(platform::Context::Background(), "d");
  const int debug_line = __LINE__ - 1;
  const auto lines = l.out->Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].ends_with(platform::Sprintf(" msg=e k=v source=%s:%d", __FILE__, error_line)))
      << lines[0];
  EXPECT_EQ(lines[1].find("source="), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2].find("source="), std::string::npos) << lines[2];
  EXPECT_TRUE(lines[3].ends_with(platform::Sprintf(" msg=d source=%s:%d", __FILE__, debug_line))) << lines[3];
}

// Identifiers are added when both the trace and the span identifier are non-zero; one zero
// identifier leaves out the whole group. Text and JSON are checked side by side.
TEST(Skelmar, SpanContextOnlyForValidSpans) {
  Logged text(WithSources({LevelInfo}));
  Logged json(WithSources({LevelInfo}, true));
  const auto bg = platform::Context::Background();
  struct Case {
    const char* name;
    platform::Context ctx;
    bool want;
  };
  const Case cases[] = {
      {"no span", bg, false},
      {"valid span", platform::WithSpanContext(bg, Span(0x01, 0x02)), true},
      {"zero trace id", platform::WithSpanContext(bg, Span(0x00, 0x02)), false},
      {"zero span id", platform::WithSpanContext(bg, Span(0x01, 0x00)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The loggers live on through the cases, so the number of lines so far is the index of the
    // next one. It fits both outputs, because each logger writes one line per case.
    const auto before_text = text.out->Lines().size();
    text.log->InfoContext(c.ctx, "m", "k", 1);
    const int line = __LINE__ - 1;
    // This call stands on a different line from the one noted above, so for JSON just the keys are
    // compared, not the value of the source.
    json.log->InfoContext(c.ctx, "m", "k", 1);
    const std::string t = text.out->Lines().at(before_text);
    // The ordered variant keeps keys as they were written, whereas the plain JSON type would sort
    // them and hide a wrong order.
    const auto j = nlohmann::ordered_json::parse(json.out->Lines().at(before_text));
    const std::string source = platform::Sprintf("%s:%d", __FILE__, line);
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) keys.push_back(key);
    if (c.want) {
      // The call's arguments first, then the source, then the span identifiers.
      EXPECT_TRUE(t.ends_with(" msg=m k=1 source=" + source +
                              " span-context.trace-id=ab000000000000000000000000000001"
                              " span-context.span-id=0000000000000002"))
          << t;
      EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "k", "source", "span-context"}));
      EXPECT_EQ(j["span-context"].dump(),
                R"({"trace-id":"ab000000000000000000000000000001","span-id":"0000000000000002"})");
    } else {
      EXPECT_TRUE(t.ends_with(" msg=m k=1 source=" + source)) << t;
      EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "k", "source"}));
    }
  }
}

// Attributes given to With come first, then those of the call, then the source and the span. A
// group passed to With is one attribute and doesn't swallow what follows, so k and source keep
// their plain names.
TEST(Skelmar, WithKeepsSourceAndSpan) {
  Logged l(WithSources({LevelWarn}));
  auto derived = l.log->With("unit", "morlent", Group("req", "id", 7));
  const auto ctx = platform::WithSpanContext(platform::Context::Background(), Span(0x03, 0x04));
  derived->WarnContext(ctx, "w", "k", 2);
  const int line = __LINE__ - 1;
  l.log->Warn("base");
  const auto lines = l.out->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(platform::Sprintf(
      " msg=w unit=morlent req.id=7 k=2 source=%s:%d span-context.trace-id=ab000000000000000000000000000003"
      " span-context.span-id=0000000000000004",
      __FILE__, line)))
      << lines[0];
  EXPECT_EQ(lines[1].find("unit="), std::string::npos) << "the original logger is unchanged: " << lines[1];
}

// A handler that keeps records as they arrive.
class Collect final : public RecordHandler {
 public:
  bool Enabled(const platform::Context&, Level) const override { return true; }
  // The record arrives by value and is moved into the list, so it lives on after the log call
  // returns. There is no lock, so a test must log from one thread.
  platform::Result<void> Handle(const platform::Context&, Record record) override {
    records.push_back(std::move(record));
    return {};
  }
  // Deriving is not supported here and gives null, so tests with this handler use the logger as it
  // was created.
  std::shared_ptr<RecordHandler> WithAttrs(std::vector<Attr>) const override { return nullptr; }
  std::shared_ptr<RecordHandler> WithGroup(std::string) const override { return nullptr; }
  std::vector<Record> records;
};

TEST(Skelmar, KeptRecordsKeepTheirSpanIdentifiers) {
  // The identifiers of a record a handler keeps are not written over by the next record's.
  auto collect = std::make_shared<Collect>();
  // Wrapping the collector in Handler is what adds the identifiers. With no source levels and no
  // arguments, the span group is the record's first attribute.
  auto log = NewFromHandler(std::make_shared<Handler>(collect, std::vector<Level>{}));
  const auto bg = platform::Context::Background();
  // The three calls use Span(1, 5), Span(2, 6) and Span(3, 7). Below, i starts at 0, hence the i +
  // 1 and i + 5. All three records are read after the last call, when shared storage would show
  // the last span three times.
  for (std::uint8_t i = 1; i <= 3; ++i) log->InfoContext(platform::WithSpanContext(bg, Span(i, i + 4)), "m");
  ASSERT_EQ(collect->records.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& ids = collect->records[i].attrs.at(0).value.AsGroup();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0].value.AsString(), platform::Sprintf("ab0000000000000000000000000000%02x", i + 1));
    EXPECT_EQ(ids[1].value.AsString(), platform::Sprintf("00000000000000%02x", i + 5));
  }
  // Written lines, whose records nobody keeps, each carry their own span's.
  Logged text(WithSources({}));
  for (std::uint8_t i = 1; i <= 2; ++i) text.log->InfoContext(platform::WithSpanContext(bg, Span(i, i + 4)), "m");
  const auto lines = text.out->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(" span-context.trace-id=ab000000000000000000000000000001"
                                 " span-context.span-id=0000000000000005")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" span-context.trace-id=ab000000000000000000000000000002"
                                 " span-context.span-id=0000000000000006")) << lines[1];
}

// Without Handler in between, the record reaches the collector with just the call's arguments,
// although the context carries a valid span. The value 2.5 has no key and is filed under kBadKey.
TEST(Skelmar, NewFromHandlerAddsNothing) {
  auto collect = std::make_shared<Collect>();
  auto log = NewFromHandler(collect);
  log->TraceContext(platform::WithSpanContext(platform::Context::Background(), Span(1, 2)), "t", "k", 1, 2.5);
  const int line = __LINE__ - 1;
  ASSERT_EQ(collect->records.size(), 1u);
  const Record& r = collect->records[0];
  EXPECT_EQ(r.level, LevelTrace);
  EXPECT_EQ(r.message, "t");
  ASSERT_EQ(r.attrs.size(), 2u);
  EXPECT_EQ(r.attrs[0].key, "k");
  EXPECT_EQ(r.attrs[0].value.AsInt64(), 1);
  EXPECT_EQ(r.attrs[1].key, kBadKey);
  EXPECT_EQ(r.attrs[1].value.AsFloat64(), 2.5);
  EXPECT_EQ(r.source.line(), static_cast<unsigned>(line)) << "the record still says where it was logged";
  // Close succeeds although this logger was given a handler and no writer.
  EXPECT_TRUE(log->Close().has_value());
}

// Used directly, the handler returns the writer's error with its own prefix. The logger's methods
// have no way to report it, so a failed write must not disturb the caller.
TEST(Skelmar, HandlerReportsWriteFailures) {
  auto out = std::make_shared<MemoryWriter>();
  Options o;
  o.Writer = out;
  auto handler = NewHandler(o);
  out->fail_writes = true;
  auto r = handler->Handle(platform::Context::Background(), Record{{}, LevelInfo, "m", {}, {}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "skelmar: failed to handle record: disk full");
  // Through the logger the failure is dropped.
  auto log = New(o);
  log->Error("lost");
  EXPECT_EQ(out->str(), "");
}

// The guard belongs to the logger, not the writer: a second Close returns success without reaching
// the writer again.
TEST(Skelmar, CloseRunsOnce) {
  Logged l{Options{}};
  EXPECT_TRUE(l.log->Close().has_value());
  EXPECT_TRUE(l.log->Close().has_value());
  EXPECT_EQ(l.out->closes(), 1);

  // A failed close uses up the guard too, so the error is reported once and the writer is not
  // closed again.
  Logged failing{Options{}};
  failing.out->fail_close = true;
  auto first = failing.log->Close();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().Message(), "skelmar: failed to close writer: boom");
  EXPECT_TRUE(failing.log->Close().has_value()) << "later calls succeed even after a failure";
  EXPECT_EQ(failing.out->closes(), 1);
}

TEST(Skelmar, ConcurrentCloseClosesOnce) {
  Logged l{Options{}};
  std::vector<std::thread> threads;
  // Which thread gets to do the close is open, so the results are dropped and just the count is
  // checked.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { (void)l.log->Close(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(l.out->closes(), 1);
}

// With gives the new logger a guard of its own over the same writer. The writer therefore sees one
// close per logger, two in this test, and has to cope with that; the rotating file does nothing
// when it is closed again.
TEST(Skelmar, DerivedLoggerHasItsOwnGuardOverTheSharedWriter) {
  Logged l{Options{}};
  auto derived = l.log->With("a", 1);
  EXPECT_TRUE(derived->Close().has_value());
  EXPECT_EQ(l.out->closes(), 1);
  EXPECT_TRUE(derived->Close().has_value());
  EXPECT_EQ(l.out->closes(), 1);
  EXPECT_TRUE(l.log->Close().has_value());
  EXPECT_EQ(l.out->closes(), 2);
}

// Closing a logger that writes to a standard stream must leave the descriptor open for the rest of
// the process, the default logger included.
TEST(Skelmar, StandardStreamsStayOpen) {
  for (auto stream : {Stdout(), Stderr()}) {
    Options o;
    o.Writer = stream;
    auto log = New(o);
    EXPECT_TRUE(log->Close().has_value());
  }
  EXPECT_TRUE(Default()->Close().has_value());
  // F_GETFD fails with -1 on a closed descriptor, so this checks the descriptor itself rather than
  // the writer around it.
  EXPECT_NE(::fcntl(STDOUT_FILENO, F_GETFD), -1);
  EXPECT_NE(::fcntl(STDERR_FILENO, F_GETFD), -1);
}

// INFO is the minimum but not among the levels that show their source. The writer can be compared
// by pointer because Stdout returns one shared object.
TEST(Skelmar, DefaultOptions) {
  const Options o = DefaultOptions();
  EXPECT_EQ(o.Level, LevelInfo);
  EXPECT_EQ(o.SourceLevels, (std::vector<Level>{LevelDebug, LevelWarn, LevelError, LevelFatal}));
  EXPECT_EQ(o.Writer, Stdout());
  EXPECT_FALSE(o.UseJSONFormat);
}

// The count must equal the input's length, here 10, because a smaller one would look like a short
// write. Closing changes nothing for later writes.
TEST(Skelmar, DiscardAcceptsEverything) {
  auto discard = skelmartest::NewDiscard();
  auto n = discard->Write("some bytes");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 10u);
  EXPECT_TRUE(discard->Close().has_value());
  EXPECT_TRUE(discard->Write("after close").has_value());
}

TEST(Skelmar, LinesNeverInterleave) {
  // Into memory behind the formatter's lock, and into a file that keeps lines whole itself.
  TempDir dir;
  const fs::path file = dir.path() / "app.log";
  auto memory = std::make_shared<MemoryWriter>();
  const std::vector<std::shared_ptr<platform::io::WriteCloser>> writers = {
      memory, std::make_shared<RotatingFileWriter>(RotatingFileOptions{.filename = file})};
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer == memory ? "memory" : "file");
    Options o = WithSources({});
    o.Writer = writer;
    auto log = New(o);
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Each thread logs through its own derived logger, so the test also shows that loggers
        // from one parent work together on the same writer.
        auto mine = log->With("thread", t);
        for (int i = 0; i < kLines; ++i) mine->Info("line", "i", i, "pad", std::string(100, 'x'));
      });
    }
    for (auto& t : threads) t.join();
    // Closes the writer before its content is read; for the file this ends the logger's use of it.
    ASSERT_TRUE(log->Close().has_value());
    std::istringstream in(writer == memory ? memory->str() : ReadFile(file));
    // Holds the next number expected from each thread. A lost, doubled or reordered line breaks
    // the sequence, and at the end eight entries of 500 show that nothing is missing from the
    // tail.
    std::vector<int> next(kThreads, 0);
    const std::regex line(R"(^time=\S+ level=INFO msg=line thread=(\d) i=(\d+) pad=x{100}$)");
    for (std::string s; std::getline(in, s);) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(s, m, line)) << s;
      // Each thread's lines in the order it logged them.
      ASSERT_EQ(std::stoi(m[2]), next[std::stoi(m[1])]++) << s;
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
  }
}

// Fatal must write its record first and then end the process with status 1, without running exit
// handlers. Death tests do this in a child process, and the parent inspects the folder afterwards.
TEST(SkelmarDeathTest, FatalWritesThenExitsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child shares this test's folder
  TempDir dir;
  const auto log_file = dir.path() / "fatal.log";
  // The child registers an exit handler that creates this file. Handlers run on a normal exit, so
  // the file's absence shows that the process ended without them. The path is static in the child
  // because the handler is a plain function without captures.
  const auto marker = dir.path() / "exit-handler-ran";
  EXPECT_EXIT(
      {
        static std::string marker_path = marker.string();
        std::atexit([] { ::close(::open(marker_path.c_str(), O_CREAT | O_WRONLY, 0600)); });
        Config c;
        c.Level = "info";
        c.Files.Enabled = true;
        c.Files.Filename = log_file.string();
        auto log = NewFromConfig(c);
        log->Fatal("cannot go on", "error", "no config");
      },
      ::testing::ExitedWithCode(1), "");
  // The parent reads the file after the child is gone, so the record must have reached the file
  // before the exit.
  const std::string written = ReadFile(log_file);
  EXPECT_NE(written.find(" level=FATAL msg=\"cannot go on\" error=\"no config\"\n"), std::string::npos)
      << written;
  EXPECT_FALSE(std::filesystem::exists(marker)) << "nothing may run after the fatal record";

  // The minimum of 100 lies above FATAL, which is 12, so nothing is written, and still the call
  // must not return.
  EXPECT_EXIT(
      {
        Options o;
        o.Level = Level(100);  // even when the record itself is below the minimum level
        o.Writer = skelmartest::NewDiscard();
        New(o)->FatalContext(platform::Context::Background(), "quiet");
      },
      ::testing::ExitedWithCode(1), "");
}

// ---- configuration

TEST(Config, ReadFromYAMLAndJSON) {
  // The fields are filled by position. The three limits have different values, 5, 7 and 3, so a
  // key read into the wrong one would show up in the comparison.
  const Config want{
      "debug-2", {"error", "warn"}, true, FilesConfig{true, "/var/log/x.log", 5, 7, 3, true, true}};
  auto yaml = platform::FromYaml<Config>(R"(
level: debug-2
source_levels: [error, warn]
use_json_format: true
files:
  enabled: true
  filename: /var/log/x.log
  maxsize: 5
  maxage: 7
  maxbackups: 3
  localtime: true
  compress: true
)");
  ASSERT_TRUE(yaml.has_value()) << yaml.error().Message();
  EXPECT_EQ(*yaml, want);
  auto json = platform::ParseJson<Config>(
      R"({"level":"debug-2","source_levels":["error","warn"],"use_json_format":true,"files":{"enabled":true,)"
      R"("filename":"/var/log/x.log","maxsize":5,"maxage":7,"maxbackups":3,"localtime":true,"compress":true}})");
  ASSERT_TRUE(json.has_value()) << json.error().Message();
  EXPECT_EQ(*json, want);
  // Keys that are left out keep the defaults of Config, so this equals a Config with nothing but
  // its level set.
  auto empty = platform::FromYaml<Config>("level: info\n");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, Config{"info"});
}

// Bad settings make NewFromConfig throw a ConfigError whose text equals that of the error it
// carries. An empty level is an error too and doesn't fall back to a default.
TEST(Config, BadSettingsStopTheStart) {
  struct Case {
    const char* name;
    Config config;
    const char* error;
  };
  Config negative{"info"};
  negative.Files.Enabled = true;
  negative.Files.MaxBackups = -1;
  // With several bad source levels the first one is reported: "loud" comes before "warn-", so the
  // error is about an unknown level and not about syntax.
  const Case cases[] = {
      {"empty level", Config{}, "skelmar: unknown level"},
      {"leading space", Config{" info"}, "skelmar: unknown level"},
      {"bad offset", Config{"warn-"}, R"(skelmar: level string "warn-": parsing "-": invalid syntax)"},
      {"bad source level", Config{"info", {"error", "loud", "warn-"}}, "skelmar: unknown level"},
      {"negative file limit", negative, "skelmar: files.maxbackups must not be negative, got -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)NewFromConfig(c.config);
      // Reached only if nothing was thrown, which would otherwise pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const ConfigError& e) {
      EXPECT_STREQ(e.what(), c.error);
      EXPECT_EQ(e.error().Message(), c.error);
    }
  }
}

// Goes from a configuration to a file in a folder that doesn't exist yet. The three lines also
// show that the source appears for ERROR but not for TRACE, and that a logger still writes after
// Close when its writer can reopen.
TEST(Config, RotatingJSONFileFromConfig) {
  TempDir dir;
  Config c{"trace", {"error"}, true};
  c.Files.Enabled = true;
  c.Files.Filename = (dir.path() / "sub" / "app.log").string();
  auto log = NewFromConfig(c);
  log->Trace("t");
  log->Error("e");
  const int line = __LINE__ - 1;
  ASSERT_TRUE(log->Close().has_value());
  log->Info("after close");  // reopens the file
  std::istringstream in(ReadFile(c.Files.Filename));
  std::string first, second, third;
  std::getline(in, first);
  std::getline(in, second);
  std::getline(in, third);
  // The third line exists only if the write after Close appended to the file instead of starting
  // it afresh.
  EXPECT_EQ(nlohmann::json::parse(third)["msg"], "after close");
  auto a = nlohmann::json::parse(first);
  auto b = nlohmann::json::parse(second);
  EXPECT_EQ(a["level"], "TRACE");
  EXPECT_FALSE(a.contains("source"));
  EXPECT_EQ(b["level"], "ERROR");
  EXPECT_EQ(b["source"], platform::Sprintf("%s:%d", __FILE__, line));
}

// No file name is configured, so the log must land in the temporary folder under the running
// program's name.
TEST(Config, FileInTheTemporaryFolderByDefault) {
  TempDir dir;
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  Config c{"info"};
  c.Files.Enabled = true;
  auto log = NewFromConfig(c);
  log->Info("hello");
  ASSERT_TRUE(log->Close().has_value());
  // The variable is restored only now that the logger is closed, so the file name is worked out
  // under the test's folder whether that happens at creation or at the first write.
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  const auto file = dir.path() / (program + "-skelmar.log");
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_NE(ReadFile(file).find(" msg=hello\n"), std::string::npos);
}

}  // namespace
}  // namespace skelmar
