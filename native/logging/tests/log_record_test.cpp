/*
 * Checks how a log record becomes text: the body from ready, wide, formatted, field, error or
 * scope input, then the finished line with its prefix, signature, time and thread. Small helpers
 * render a record and copy the result into a string, so that expectations compare whole lines byte
 * for byte. The field and error formatters are process-wide settings, so a test that installs one
 * clears it again before it ends. Several tests render one record repeatedly and count formatter
 * calls to pin down which renderings are reused.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "logging/channel_config.h"
#include "logging/log_record.h"
#include "logging/names.h"
#include "on_second_thread.h"
#include "testing/child_run.h"

namespace {

using namespace Logging;

// 2024-03-05 14:07:09.042 in the test's zone (one hour east of UTC).
Common::DateTime TestTime() { return Common::DateTime(Common::DateTime::kLocal, 1709644029, 42000000); }

// The pointer and length from GetLine are copied at once, so the result does not depend on what
// later happens to the record. With is_static false the prefix is a template whose placeholders
// are expanded from the record.
std::string Line(LogRecord& record, std::uint32_t flags, const std::string& prefix, bool is_static = true) {
  const auto [line, length] = record.GetLine(flags, ChannelPrefix{&prefix, is_static});
  return std::string(line, length);
}

// The line is taken from the vector, and the returned length must agree with the vector's size, so
// no terminator or slack may be counted.
std::string FullLine(LogRecord& record, std::uint32_t flags, const std::string& prefix = "") {
  std::vector<char> out;
  const std::size_t length = record.BuildFullLine(flags, ChannelPrefix{&prefix, true}, out);
  EXPECT_EQ(length, out.size());
  return std::string(out.begin(), out.end());
}

// The id is that of the calling thread, so this must run on the thread that rendered the line it
// is compared with.
std::string Thread() { return std::to_string(GetCurrentThreadId()) + " "; }

TEST(LogRecord, DefaultFlagsLine) {
  LogRecord record;
  record.level = INFORMATION;
  record.module = 0x12;
  record.code = 0x34;
  record.wideText = L"hello";
  record.time = TestTime();
  // Module 0x12 and code 0x34 are each padded to four hex digits, giving I00120034. The default
  // flags also select the T separator, the zone and the CR LF ending, while GetTimeStamp(0) below
  // gives a space and no zone.
  EXPECT_EQ(FullLine(record, kDefaultFlags), "2024-03-05T14:07:09:042+01:00 " + Thread() + "I00120034: hello\r\n");
  EXPECT_STREQ(record.GetTimeStamp(0), "2024-03-05 14:07:09:042 ");
  EXPECT_EQ(FullLine(record, OF_PNAME | OF_PID),
            "native_logging_test(" + std::to_string(GetCurrentProcessId()) + ") hello\n");
}

TEST(LogRecord, SignatureLetters) {
  // Levels outside 1 to 5 give a blank instead of a letter, so the signature keeps its width.
  const struct {
    std::int32_t level;
    char letter;
  } kCases[] = {{1, 'D'}, {2, 'I'}, {3, 'W'}, {4, 'E'}, {5, 'C'}, {6, ' '}, {0, ' '}};
  for (const auto& c : kCases) {
    LogRecord record;
    record.level = c.level;
    record.module = 0xABCD;
    record.code = 0x0001;
    record.wideText = L"x";
    EXPECT_EQ(Line(record, OF_SIGNATURE | OF_NOLF, ""), std::string(1, c.letter) + "ABCD0001: x") << c.level;
  }
}

TEST(LogRecord, ReadyTexts) {
  {
    LogRecord record;
    record.readyText = "xyz";
    record.readyLength = 3;
    EXPECT_EQ(Line(record, OF_NOLF, "P: "), "P: xyz");
  }
  {
    LogRecord record;
    record.readyText = "";
    record.readyLength = 0;
    EXPECT_EQ(Line(record, OF_NATIVE_EOL, "P: "), "P: \r\n");
  }
  {
    // Beyond the inline buffer the line goes to the heap, whole.
    const std::string big(20000, 'r');
    LogRecord record;
    record.readyText = big.data();
    record.readyLength = big.size();
    const std::string line = Line(record, OF_SIGNATURE, "pre ");
    // EXPECT_TRUE keeps a failure message short: it prints the size and the first 20 characters,
    // not 20000.
    EXPECT_TRUE(line == "I00000000: pre " + big + "\n") << line.size() << ": " << line.substr(0, 20);
    record.Clear();
  }
}

// The record holds a pointer to the local argument list, so both renderings must happen before
// va_end. The result joins them with a bar, which shows whether the second one still sees the
// first argument.
std::string Formatted(std::uint32_t flags, const _log_line_tag* tag, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  LogRecord record;
  record.format = format;
  record.arguments = &arguments;
  record.lineTag = tag;
  std::string text = record.GetText(flags);
  // A second rendering under other flags copies the argument list afresh.
  text += "|" + record.GetText(flags ^ OF_DUMPERROR);
  va_end(arguments);
  return text;
}

TEST(LogRecord, FormattedTextsAndLineTags) {
  EXPECT_EQ(Formatted(0, nullptr, "%s=%d", "a", 5), "a=5|a=5");
  const _log_line_tag tag{"a.cpp", "Run", 12};
  EXPECT_EQ(Formatted(OF_DUMPFUNCTION, &tag, "m"), "m Run()|m Run()");
  EXPECT_EQ(Formatted(OF_DUMPLINE, &tag, "m"), "m file: a.cpp line: 12|m file: a.cpp line: 12");
  EXPECT_EQ(Formatted(OF_DUMPLINE | OF_DUMPFUNCTION, &tag, "m"),
            "m file: a.cpp line: 12 Run()|m file: a.cpp line: 12 Run()");
  const std::string big(20000, 'f');
  const std::string cut = Formatted(OF_DUMPLINE, &tag, "%s", big.c_str());
  // Each rendering is cut to 16383 characters, and the bar between the two adds one. The text
  // alone fills the limit, so nothing of the line suffix appears.
  EXPECT_EQ(cut.size(), 16383u * 2 + 1);
  EXPECT_EQ(cut.substr(0, 16383), big.substr(0, 16383));
  // The suffix takes what room is left.
  const std::string almost(16380, 'g');
  // 16380 characters leave room for three more, so " Run()" is cut to " Ru".
  EXPECT_EQ(Formatted(OF_DUMPFUNCTION, &tag, "%s", almost.c_str()).substr(0, 16383), almost + " Ru");
}

TEST(LogRecord, ColourSequences) {
  // Only complete sequences in the accepted form are removed; an unfinished one, one without a
  // number or one with an empty number stays as text. With kKeepColours every case must come back
  // unchanged.
  const struct {
    const char* text;
    const char* stripped;
  } kCases[] = {
      {"xy\x1b[1;31mzw\x1b[0m", "xyzw"},
      {"ab\x1b[1;", "ab\x1b[1;"},
      {"a\x1b[38mb", "a\x1b[38mb"},
      {"a\x1b[mb", "a\x1b[mb"},
      {"a\x1b[1;;2mb", "a\x1b[1;;2mb"},
      {"\x1b\x1b[31m[32mq", "q"},  // a removal that completes an earlier sequence
      {"e\x1bx", "e\x1bx"},
  };
  for (const auto& c : kCases) {
    std::wstring wide;
    // The cases are plain ASCII, so widening character by character is enough.
    for (const char* p = c.text; *p != 0; ++p) wide += static_cast<wchar_t>(*p);
    LogRecord record;
    record.wideText = wide.c_str();
    EXPECT_EQ(record.GetText(0), c.stripped) << c.text;
    LogRecord kept;
    kept.wideText = wide.c_str();
    EXPECT_EQ(kept.GetText(kKeepColours), c.text);
  }
}

int field_renderings = 0;
// The output shows the field count and the text length, so three fields with "abcd" give
// "fields:3:4". The buffer comes from Logging_Malloc and includes the terminator.
void CountingFieldFormatter(const Common::WideChar* text, const void*, std::uint32_t count, char** out) {
  ++field_renderings;
  const std::string rendered = "fields:" + std::to_string(count) + ":" + std::to_string(std::wcslen(text));
  *out = static_cast<char*>(Logging_Malloc(static_cast<std::uint32_t>(rendered.size() + 1)));
  std::memcpy(*out, rendered.c_str(), rendered.size() + 1);
}

TEST(LogRecord, OneRenderingForTwoChannels) {
  SetFieldFormatter(CountingFieldFormatter);
  field_renderings = 0;
  int fields[3] = {};
  LogRecord record;
  record.wideText = L"abcd";
  record.fields = fields;
  record.fieldCount = 3;
  record.time = TestTime();
  const std::string first = FullLine(record, kDefaultFlags);
  const std::string second = FullLine(record, kDefaultFlags & ~OF_TIMESTAMP);
  EXPECT_EQ(field_renderings, 1);
  EXPECT_EQ(second, Thread() + "I00000000: fields:3:4\r\n");
  EXPECT_EQ(first, "2024-03-05T14:07:09:042+01:00 " + second);
  // Other line flags or another prefix build their own line from the same text.
  EXPECT_EQ(Line(record, OF_NOLF | OF_DUMPERROR, "p "), "p fields:3:4");
  EXPECT_EQ(Line(record, OF_NOLF | OF_DUMPERROR, "q "), "q fields:3:4");
  EXPECT_EQ(field_renderings, 1);
  // Clearing the formatter here also sets up the next check, where a record with fields but no
  // formatter falls back to its wide text, converted to UTF-8.
  SetFieldFormatter(nullptr);
  // Without a field formatter the wide text is shown.
  LogRecord plain;
  plain.wideText = L"\u00e9t\u00e9";
  plain.fields = fields;
  EXPECT_EQ(plain.GetText(0), "\xc3\xa9t\xc3\xa9");
}

int error_calls = 0;
// Each output pointer may be null, so a caller can ask for the numbers without the text, or the
// reverse. Every call is counted, whatever it asks for.
void TestErrorFormatter(const char*, std::int32_t, const void* error, char** text, std::uint8_t short_form,
                        std::uint16_t* module, std::uint16_t* code) {
  ++error_calls;
  if (module != nullptr) *module = 0x77;
  if (code != nullptr) *code = 0x88;
  if (text != nullptr) {
    const std::string rendered = std::string(static_cast<const char*>(error)) + (short_form ? " short" : " long");
    *text = static_cast<char*>(Logging_Malloc(static_cast<std::uint32_t>(rendered.size() + 1)));
    std::memcpy(*text, rendered.c_str(), rendered.size() + 1);
  }
}

TEST(LogRecord, ErrorRecords) {
  {
    LogRecord record;
    record.SetErrorRecord("E");
    EXPECT_EQ(Line(record, OF_NOLF, "p "), "p ");  // no formatter: an empty text
  }
  SetErrorFormatter(TestErrorFormatter);
  error_calls = 0;
  LogRecord record;
  record.level = ERROR_TRACE;
  // The formatter must be installed before this call, because module and code are expected to be
  // filled in as soon as it returns.
  record.SetErrorRecord("E");
  EXPECT_EQ(record.module, 0x77);
  EXPECT_EQ(record.code, 0x88);
  EXPECT_EQ(Line(record, OF_SIGNATURE | OF_NOLF, ""), "E00770088: E short");
  EXPECT_EQ(record.GetText(OF_DUMPERROR), "E long");
  // OF_DUMPLINE adds nothing without a line tag, and the long text is reused, so the call count
  // stays at three.
  EXPECT_EQ(record.GetText(OF_DUMPERROR | OF_DUMPLINE), "E long");
  EXPECT_EQ(error_calls, 3);  // the signature, then one text per dump form
  SetErrorFormatter(nullptr);
}

TEST(LogRecord, ExpandedPrefixAndChannelNames) {
  LogRecord record;
  record.channel = "main#7";
  record.wideText = L"m";
  // The placeholder takes the full channel name, while the base and sub-channel names are its
  // parts before and after the '#'.
  EXPECT_EQ(Line(record, OF_NOLF, "[{target}] ", false), "[main#7] m");
  EXPECT_STREQ(record.GetChannelBaseName(), "main");
  EXPECT_EQ(record.GetSubChannelName(), "7");
  EXPECT_FALSE(record.HasNoSubChannel());
  LogRecord plain;
  plain.channel = "main";
  EXPECT_STREQ(plain.GetChannelBaseName(), "main");
  EXPECT_EQ(plain.GetSubChannelName(), "");
  EXPECT_TRUE(plain.HasNoSubChannel());
  LogRecord unnamed;
  // A record without a channel gives a null base name, not an empty one.
  EXPECT_EQ(unnamed.GetChannelBaseName(), nullptr);
  EXPECT_TRUE(unnamed.HasNoSubChannel());
}

TEST(LogRecord, Scopes) {
  ScopeInfo scope;
  scope.id = 9;
  const _log_line_tag tag{"a.cpp", "Work", 3};
  LogRecord entry;
  entry.scopeEntry = &scope;
  entry.lineTag = &tag;
  entry.time = TestTime();
  // Rendering the entry also stores its time in the scope, so it must come before the exit is
  // rendered. The function name is already in the entry text, so OF_DUMPFUNCTION does not append
  // it again.
  EXPECT_EQ(entry.GetText(OF_DUMPFUNCTION | OF_DUMPLINE), ">> Work ID=9  file: a.cpp line: 3");
  EXPECT_EQ(scope.startSeconds, 1709644029);
  EXPECT_EQ(scope.startMilliseconds, 42u);
  LogRecord exit;
  exit.scopeExit = &scope;
  exit.lineTag = &tag;
  exit.exception = true;
  exit.time = TestTime();
  exit.time.AddMilliseconds(1500);
  // The duration is the exit time less the stored start: 1500 milliseconds print as 1.500 seconds.
  EXPECT_EQ(exit.GetText(0), "<< Work ID=9 exception!!! took 1.500 seconds.");
  // With no time set on the exit record, the duration is left out.
  LogRecord untimed;
  untimed.scopeExit = &scope;
  untimed.lineTag = &tag;
  EXPECT_EQ(untimed.GetText(0), "<< Work ID=9 ");
}

// A record used again (the manager keeps one per entry for critical records) takes the next record's time,
// thread and forwarding, not those of the one before.
TEST(LogRecord, ARecordUsedAgainStartsAfresh) {
  LogRecord record;
  record.wideText = L"first";
  record.time = TestTime();
  record.forwarded = true;
  EXPECT_EQ(FullLine(record, OF_TIMESTAMP | OF_TID), "2024-03-05 14:07:09:042 " + Thread() + "first\n");
  record.Reset();
  EXPECT_FALSE(record.forwarded);
  EXPECT_FALSE(record.time.IsValid());
  EXPECT_EQ(record.wideText, nullptr);
  std::string line, thread;
  // The expected thread text is built inside the lambda, so it carries the second thread's id. A
  // thread id kept from the first rendering would make the comparison fail.
  logging_testing::OnSecondThread([&] {
    record.wideText = L"second";
    // 61 seconds after 14:07:09 is 14:08:10, and the zero fraction must print as 000.
    record.time = Common::DateTime(Common::DateTime::kLocal, 1709644029 + 61, 0);
    line = FullLine(record, OF_TIMESTAMP | OF_TID);
    thread = Thread();
  });
  EXPECT_EQ(line, "2024-03-05 14:08:10:000 " + thread + "second\n");
}

// ---- The zone text under zones set in the runtime's environment.

TEST(LogRecord, TimeZoneTexts) {
  // TZ counts hours west of UTC as positive, so the sign turns round in the text: EST5 gives
  // -05:00 and IST-5:30 gives +05:30.
  const struct {
    const char* tz;
    const char* text;
  } kCases[] = {{"IST-5:30", "+05:30 "}, {"UTC0", "+00:00 "}, {"EST5", "-05:00 "}, {"NST3:30", "-03:30 "}};
  // The old value is copied before TZ is changed, since the pointer from getenv may not survive
  // _putenv_s. An unset variable is kept as an empty string, which _putenv_s takes as a removal.
  const char* set = std::getenv("TZ");
  const std::string before = set != nullptr ? set : "";
  for (const auto& c : kCases) {
    _putenv_s("TZ", c.tz);
    // The runtime caches the zone, so it has to read TZ again after each change, including the
    // restore at the end.
    _tzset();
    EXPECT_EQ(MakeTimeZoneText(), c.text) << c.tz;
  }
  _putenv_s("TZ", before.c_str());
  _tzset();
}

}  // namespace
