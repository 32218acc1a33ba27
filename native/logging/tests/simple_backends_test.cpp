#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/assert.h"
#include "logging/simple_backends.h"
#include "testing/child_run.h"
#include "testing/debug_output.h"
#include "testing/override.h"

namespace {

using namespace Logging;

void WriteText(Backend& backend, std::int32_t level, const wchar_t* text, const char* channel = "c") {
  LogRecord record;
  record.channel = channel;
  record.level = level;
  record.wideText = text;
  backend.Write(record);
}

TEST(DebuggerBackend, OneStringPerPiece) {
  native_testing::DebugOutputMonitor monitor;
  monitor.Drain();
  DebuggerBackend backend;
  DebuggerConfig config;
  config.flags = OF_TIMESTAMP | OF_TID;
  config.messagePrefix = "P ";
  ASSERT_EQ(backend.SetConfig("dbg", config), 0u);
  LogRecord record;
  record.wideText = L"message";
  record.time = Common::DateTime(Common::DateTime::kLocal, 1709644029, 42000000);
  backend.Write(record);
  const std::vector<std::string> strings = monitor.Drain();
  EXPECT_EQ(strings, (std::vector<std::string>{"2024-03-05 14:07:09:042 ", std::to_string(GetCurrentThreadId()) + " ",
                                               "P message\n"}));
  config.flags = OF_PNAME | OF_PID | OF_SIGNATURE | OF_NOLF;
  backend.SetConfig("dbg", config);
  WriteText(backend, 3, L"w");
  EXPECT_EQ(monitor.Drain(), (std::vector<std::string>{"native_logging_test", "(" + std::to_string(GetCurrentProcessId()) + ") ",
                                                      "W00000000: P w"}));
}

// ---- Console: the streams as bytes (redirected), and the colours on a console of its own.

bool InChild() { return std::getenv("LOGGING_CONSOLE_CHILD") != nullptr; }

TEST(ConsoleChild, Redirected) {
  if (!InChild()) GTEST_SKIP() << "runs as a child only";
  ConsoleBackend backend;
  ConsoleConfig config;
  config.flags = OF_HIGHLIGHT;
  backend.SetConfig("con", config);
  WriteText(backend, 2, L"i \x1b[31mred\x1b[0m");
  WriteText(backend, 3, L"w");
  WriteText(backend, 4, L"cut\x1b[31");
  WriteText(backend, 2, L"\x1b[38mX \x1b[3xq b\x1b" L"c");
  config.flags = OF_NOSTDERR;
  backend.SetConfig("con", config);
  WriteText(backend, 5, L"n");
  WriteText(backend, 2, L"plain");
}

TEST(ConsoleBackend, StreamsWhenRedirected) {
  const native_testing::ChildOutput child =
      native_testing::RunSelf("ConsoleChild.Redirected", {"LOGGING_CONSOLE_CHILD=1"});
  EXPECT_EQ(child.status, 0u);
  const std::size_t start = child.out.find("i red");
  ASSERT_NE(start, std::string::npos) << child.out;
  EXPECT_EQ(child.out.substr(start, std::string("i red\nX q b\x1b" "c\nn\nplain\n").size()),
            "i red\nX q b\x1b" "c\nn\nplain\n");
  // An unfinished sequence takes the character that breaks it off, here the end of line.
  EXPECT_NE(child.err.find("w\ncut"), std::string::npos) << child.err;
  EXPECT_EQ(child.err.find("cut\n"), std::string::npos) << child.err;
}

// What the child found on its console, one line per check, written to the parent's pipe.
TEST(ConsoleChild, Colours) {
  if (!InChild()) GTEST_SKIP() << "runs as a child only";
  HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE);
  auto say = [&report](const std::string& line) {
    DWORD written = 0;
    WriteFile(report, (line + "\n").data(), static_cast<DWORD>(line.size() + 1), &written, nullptr);
  };
  HANDLE saved = nullptr;
  DuplicateHandle(GetCurrentProcess(), report, GetCurrentProcess(), &saved, 0, FALSE, DUPLICATE_SAME_ACCESS);
  report = saved;
  say("start");
  FreeConsole();
  if (!AllocConsole()) return say("no console " + std::to_string(GetLastError()));
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  std::freopen("CONOUT$", "w", stdout);
  std::freopen("CONOUT$", "w", stderr);
  // Standard handles that can read the console's state, as a console program's are.
  SetStdHandle(STD_OUTPUT_HANDLE, console);
  SetStdHandle(STD_ERROR_HANDLE, console);
  SetConsoleTextAttribute(console, 0x17);  // white on blue
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  GetConsoleScreenBufferInfo(console, &info);
  const COORD start = info.dwCursorPosition;

  ConsoleBackend backend;
  ConsoleConfig config;
  config.flags = OF_HIGHLIGHT;
  backend.SetConfig("con", config);
  WriteText(backend, 3, L"warn");
  WriteText(backend, 2, L"info");
  config.flags = 0;
  backend.SetConfig("con", config);
  WriteText(backend, 2, L"a\x1b[31mb\x1b[1;42mc\x1b[0md\x1b[38me");

  auto cells = [&](SHORT row, int count) {
    std::vector<WORD> attributes(count);
    DWORD read = 0;
    ReadConsoleOutputAttribute(console, attributes.data(), count, COORD{0, static_cast<SHORT>(start.Y + row)}, &read);
    std::string text;
    char hex[8];
    for (DWORD i = 0; i < read; ++i) {
      std::snprintf(hex, sizeof hex, "%02X ", attributes[i]);
      text += hex;
    }
    return text;
  };
  GetConsoleScreenBufferInfo(console, &info);
  char restored[32];
  std::snprintf(restored, sizeof restored, "restored=%02X", info.wAttributes);
  say("warn=" + cells(0, 4));
  say("info=" + cells(1, 4));
  say("mixed=" + cells(2, 5));
  say(restored);
}

TEST(ConsoleBackend, ColoursOnAConsole) {
  const native_testing::ChildOutput child = native_testing::RunSelf("ConsoleChild.Colours", {"LOGGING_CONSOLE_CHILD=1"});
  EXPECT_NE(child.out.find("warn=1E 1E 1E 1E"), std::string::npos) << child.out;  // bright yellow on blue
  EXPECT_NE(child.out.find("info=1A 1A 1A 1A"), std::string::npos) << child.out;  // bright green
  // a plain, b red, c bright red on bright green, d and e back to the saved colours (38 is ignored).
  EXPECT_NE(child.out.find("mixed=17 14 A4 17 17"), std::string::npos) << child.out;
  EXPECT_NE(child.out.find("restored=17"), std::string::npos) << child.out;
}

// ---- Custom

struct Call {
  std::string entry;
  std::string channel;
  std::int32_t level;
  std::wstring text;
  std::uint32_t count;
};
std::vector<Call> calls;

void AddRef(_log_tracer*) {}
std::uint32_t Release(_log_tracer*) { return 1; }
void Log(_log_tracer*, const char* channel, std::int32_t level, std::uint16_t, std::uint16_t, const wchar_t* text) {
  calls.push_back({"Log", channel, level, text, 0});
}
void LogEx(_log_tracer*, const char* channel, std::int32_t level, std::uint16_t, std::uint16_t, const wchar_t* text,
           const void*, std::uint32_t count) {
  calls.push_back({"LogEx", channel, level, text, count});
}
void LogRecordEntry(_log_tracer*, const char* channel, std::int32_t level, const void* error) {
  calls.push_back({"LogRecord", channel, level, static_cast<const wchar_t*>(error), 0});
}

std::vector<std::string> reported;
void Capture(int, std::uint32_t, std::uint32_t, const char* text) {
  if (std::string(text).rfind("Assertion failed", 0) == 0) reported.push_back(text);
}

TEST(CustomBackend, EachRecordKindToItsEntry) {
  _log_tracer tracer = {AddRef, Release, Log, LogEx, LogRecordEntry};
  CustomBackend backend;
  CustomConfig config;
  EXPECT_EQ(backend.SetConfig("custom", config), 2u);
  config.TracerIf = TracerReference(&tracer);
  config.messagePrefix = "P ";
  config.flags = OF_SIGNATURE;
  ASSERT_EQ(backend.SetConfig("custom", config), 0u);
  calls.clear();
  {
    LogRecord record;
    record.channel = "main#3";
    record.level = 4;
    record.errorRecord = L"error";
    backend.Write(record);
  }
  int fields[2] = {};
  {
    LogRecord record;
    record.channel = "main";
    record.wideText = L"with fields";
    record.fields = fields;
    record.fieldCount = 2;
    backend.Write(record);
  }
  WriteText(backend, 3, L"wide", "other");
  {
    LogRecord record;
    record.channel = "main";
    record.readyText = "\xE9t\xE9";
    record.readyLength = 3;
    backend.Write(record);
  }
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].entry, "LogRecord");
  EXPECT_EQ(calls[0].channel, "main");
  EXPECT_EQ(calls[0].text, L"error");
  EXPECT_EQ(calls[1].entry, "LogEx");
  EXPECT_EQ(calls[1].count, 2u);
  EXPECT_EQ(calls[2].entry, "Log");
  EXPECT_EQ(calls[2].text, L"wide");
  EXPECT_EQ(calls[2].level, 3);
  EXPECT_EQ(calls[3].entry, "Log");
  EXPECT_EQ(calls[3].text, L"I00000000: P \u00e9t\u00e9");  // the line without end of line, byte by byte

  // Without a tracer a write is reported and calls nothing.
  CustomBackend empty;
  empty.SetConfig("custom", CustomConfig());
  {
    native_testing::SetOverride capture(Common::SetAssertEventHandler, Capture);
    reported.clear();
    WriteText(empty, 2, L"x");
  }
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], "Assertion failed: Config.TracerIf, file logging/static/custom_backend, line 19");
  EXPECT_EQ(calls.size(), 4u);
}

TEST(NullBackend, SwallowsEverything) {
  NullBackend backend;
  NullConfig config;
  EXPECT_EQ(backend.SetConfig("null", config), 0u);
  EXPECT_EQ(backend.GetConfig().flags, 0u);
  WriteText(backend, 6, L"gone");
}

}  // namespace
