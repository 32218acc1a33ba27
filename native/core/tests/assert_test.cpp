#include <windows.h>
// After windows.h.
#include <wtsapi32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/assert.h"
#include "common/error.h"
#include "common/format.h"
#include "testing/child_run.h"
#include "testing/debug_output.h"

namespace {

TEST(SafeAssert, ModeTable) {
  struct Case {
    const char* value;
    std::int32_t mode;
    bool log;
  } const cases[] = {
      {nullptr, 0x4E, false},
      {"", 0x4E, false},
      {"4e", 0x4E, true},
      {"0x4E", 0x4E, true},
      {"12", 0x12, false},
      {"break msgbox", 0x11, false},
      {"  log   stack ", 0x44, true},
      {"debug x", -1, false},
      {"0", -1, false},
      {"20", 0x20, false},
      {"x debug", -1, false},
      {"Debug", -1, false},
      {"break event abort", 0x29, false},
      // The number form takes digits only: blanks, signs or a second prefix make it a word.
      {" 4e", -1, false},
      {"-4e", -1, false},
      {"0x0x4E", -1, false},
      {"0x", -1, false},
      {"ffffffff", -1, false},
      {"123456789", -1, false},  // beyond 32 bits: all ones
  };
  for (const Case& c : cases) {
    bool log = !c.log;
    EXPECT_EQ(Common::ParseSafeAssertMode(c.value, log), c.mode) << (c.value ? c.value : "(unset)");
    if (c.mode != -1) {
      EXPECT_EQ(log, c.log) << (c.value ? c.value : "(unset)");
    }
  }
}

TEST(SafeAssert, WordsComeFromTheFirst127Characters) {
  bool log = false;
  // A word beyond the first 127 characters is not read; one cut at the 127th is read as cut.
  const std::string beyond = std::string(123, ' ') + "log quiet";
  EXPECT_EQ(Common::ParseSafeAssertMode(beyond.c_str(), log), 0x04);
  EXPECT_TRUE(log);
  const std::string cut = std::string(122, ' ') + "debugX";
  EXPECT_EQ(Common::ParseSafeAssertMode(cut.c_str(), log), 0x02);
  EXPECT_FALSE(log);
}

TEST(SafeAssert, AssertTextGrowsInWholeKilobytes) {
  Common::AssertText text;
  EXPECT_STREQ(text.Text(), "");
  text.AppendLine(std::string(1000, 'a').c_str());
  EXPECT_EQ(text.Capacity(), 1024u);
  text.AppendLine(std::string(100, 'b').c_str());
  EXPECT_EQ(text.Length(), 1101u);
  EXPECT_EQ(text.Capacity(), 2048u);
  EXPECT_EQ(text.Text()[1000], '\n');
  EXPECT_EQ(std::string(text.Text()).substr(1001), std::string(100, 'b'));
}

struct Trace {
  std::vector<std::wstring> messages;
  std::vector<std::uint32_t> errors;
  int sink_messages = 0;
  int sink_errors = 0;
} trace;

struct CountingSink : Common::TraceSink {
  void Message(void*, int, std::uint32_t, std::uint32_t, const Common::WideChar*) override {
    ++trace.sink_messages;
  }
  void Failure(void*, int, const Common::Error&) override { ++trace.sink_errors; }
};

TEST(TraceHook, ThresholdSuppressionAndSink) {
  trace = {};
  CountingSink sink;
  Common::SetTraceMessageHandler(
      [](void* context, int, std::uint32_t, std::uint32_t, const Common::WideChar* text) {
        EXPECT_EQ(context, nullptr);
        trace.messages.push_back(text);
      });
  Common::SetTraceErrorHandler(
      [](void*, int, const Common::Error& error) { trace.errors.push_back(Common::Error::GetCode(error)); });
  Common::SetTraceSink(&sink);
  const Common::Error error = Common::MakeError({1, "a", "f", 1}, 0x25D0004);
  Common::TraceMessage(4, 0, 0, L"four");
  Common::TraceMessage(1, 0, 0, L"one");
  Common::TraceError(4, error);
  Common::TraceError(1, error);
  Common::SetTraceSuppressed(true);
  Common::TraceMessage(4, 0, 0, L"hidden");
  Common::TraceError(4, error);
  Common::SetTraceSuppressed(false);
  EXPECT_EQ(trace.messages, std::vector<std::wstring>{L"four"});
  EXPECT_EQ(trace.errors, std::vector<std::uint32_t>{0x25D0004});
  EXPECT_EQ(trace.sink_messages, 3);
  EXPECT_EQ(trace.sink_errors, 3);

  // The assertion hook forwards to the message handler, each byte one character.
  trace.messages.clear();
  std::string narrow = "x\xE9y";
  Common::AssertEventHandler forward = Common::SetAssertEventHandler(nullptr);
  Common::SetAssertEventHandler(forward);
  forward(5, 0, 27, narrow.c_str());
  EXPECT_EQ(trace.messages, std::vector<std::wstring>{L"x\u00E9y"});

  Common::SetTraceSink(nullptr);
  Common::SetTraceMessageHandler(nullptr);
  Common::SetTraceErrorHandler(nullptr);
}

std::vector<std::string> frames;
bool Collect(void*, unsigned index, const char* line) {
  EXPECT_EQ(index, frames.size());
  frames.push_back(line);
  return frames.size() < 3;
}

TEST(WalkStack, FramesWithAddressesAndAStoppingConsumer) {
  frames.clear();
  Common::WalkStack(32, Collect, nullptr);
  ASSERT_EQ(frames.size(), 3u);
  for (const std::string& line : frames) EXPECT_EQ(line.rfind("0x", 0), 0u) << line;
  frames.clear();
  Common::WalkStack(
      1,
      [](void*, unsigned, const char* line) {
        frames.push_back(line);
        return true;
      },
      nullptr);
  EXPECT_EQ(frames.size(), 1u);
}

// ---- Process-level modes: this program started again as a child that fails one assertion.

constexpr char kChildVariable[] = "CORE_ASSERT_CHILD";

// The assertions that tests of this program fail on purpose go to the trace hook only, not to standard error
// with a slow stack walk each; the children get their variables from the test that starts them.
const bool quiet_assertions = [] {
  if (std::getenv(kChildVariable) == nullptr && std::getenv("QUENLOR_SAFE_ASSERT") == nullptr) {
    _putenv("QUENLOR_SAFE_ASSERT=event");
  }
  return true;
}();

using ChildResult = native_testing::ChildOutput;

// Runs the child test with the given variables (name=value, or name alone to remove it).
ChildResult RunChild(std::vector<std::string> variables) {
  variables.push_back(std::string(kChildVariable) + "=1");
  return native_testing::RunSelf("AssertChild.FailOnce", variables);
}

BOOL CALLBACK PrintBoxText(HWND child, LPARAM) {
  char text[600] = {};
  GetWindowTextA(child, text, sizeof text);
  if (std::strstr(text, "Expression:") != nullptr) std::printf("box=[%s]\n", text);
  return TRUE;
}

void PressButton(int button) {
  for (int i = 0; i < 200; ++i) {
    if (HWND box = FindWindowA(nullptr, "Quenlor runtime check failure")) {
      EnumChildWindows(box, PrintBoxText, 0);
      PostMessageA(box, WM_COMMAND, button, 0);
      return;
    }
    Sleep(50);
  }
}

// ---- What a test run cannot bring about, through the reporter's replaceable system calls (CORE_ASSERT_FAKE).

struct FakeSystem {
  bool debugger = false;
  bool visible = true;
  bool console_functions = true;
  int breaks = 0;
  int loads = 0;
  std::string sent;
} fake;

BOOL WINAPI FakeSend(HANDLE server, DWORD session, LPWSTR caption, DWORD caption_bytes, LPWSTR text, DWORD text_bytes,
                     DWORD style, DWORD timeout, DWORD* response, BOOL wait) {
  char line[256];
  std::snprintf(line, sizeof line, "server=%d session=%lu caption=%lu:%.7ls text=%lu:%.17ls style=%lX timeout=%lu wait=%d",
                server == WTS_CURRENT_SERVER_HANDLE, session, caption_bytes, caption, text_bytes, text, style, timeout,
                wait);
  fake.sent = line;
  *response = IDIGNORE;
  return FALSE;  // the answer counts, not the result
}
DWORD WINAPI FakeSession() { return 7; }

const Common::AssertSystem kFakeSystem = {
    [] { return fake.debugger; },
    [] { ++fake.breaks; },
    [] { return fake.visible; },
    [](const char* name) -> void* {
      ++fake.loads;
      return !fake.console_functions && std::strcmp(name, "WtsApi32.dll") == 0 ? nullptr : const_cast<char*>(name);
    },
    [](void* library, const char* name) -> void* {
      if (std::strcmp(static_cast<const char*>(library), "Kernel32.dll") == 0 &&
          std::strcmp(name, "WTSGetActiveConsoleSessionId") == 0)
        return reinterpret_cast<void*>(FakeSession);
      if (std::strcmp(name, "WTSSendMessageW") == 0) return reinterpret_cast<void*>(FakeSend);
      return nullptr;
    },
    [](void*) {},
};

void InstallFakeSystem() {
  char kind[32] = {};
  if (GetEnvironmentVariableA("CORE_ASSERT_FAKE", kind, sizeof kind) == 0) return;
  fake.debugger = std::strstr(kind, "debugger") != nullptr;
  fake.visible = std::strstr(kind, "service") == nullptr;
  fake.console_functions = std::strstr(kind, "no-wts") == nullptr;
  Common::SetAssertSystemForTest(&kFakeSystem);
}

// The child: one failed assertion, its result and the trace hook's view printed to standard output.
TEST(AssertChild, FailOnce) {
  if (GetEnvironmentVariableA(kChildVariable, nullptr, 0) == 0) GTEST_SKIP() << "runs as a child only";
  static int hooked = 0;
  Common::SetTraceMessageHandler([](void*, int level, std::uint32_t, std::uint32_t, const Common::WideChar*) {
    if (level == 5) ++hooked;
  });
  // Without a visible window station the question goes to the console session.
  if (GetEnvironmentVariableA("CORE_ASSERT_HIDDEN", nullptr, 0) != 0) {
    HWINSTA hidden = CreateWindowStationW(nullptr, 0, WINSTA_ALL_ACCESS, nullptr);
    ASSERT_NE(hidden, nullptr);
    ASSERT_TRUE(SetProcessWindowStation(hidden));
    USEROBJECTFLAGS flags = {};
    ASSERT_TRUE(GetUserObjectInformationW(hidden, UOI_FLAGS, &flags, sizeof flags, nullptr));
    ASSERT_EQ(flags.dwFlags & WSF_VISIBLE, 0u);
  }
  // With a button given, a second thread answers the message box and prints what it showed.
  char button_text[8] = {};
  GetEnvironmentVariableA("CORE_ASSERT_PRESS", button_text, sizeof button_text);
  const int button = std::atoi(button_text);
  std::thread presser;
  if (button != 0) presser = std::thread(PressButton, button);
  // CORE_ASSERT_LONG=n: an expression of n characters instead.
  char long_text[8] = {};
  GetEnvironmentVariableA("CORE_ASSERT_LONG", long_text, sizeof long_text);
  const std::string expression = long_text[0] != 0
                                     ? std::string(std::atoi(long_text), 'e')
                                     : "a_rather_long_expression_that_goes_on_well_beyond_sixty_characters_END";
  InstallFakeSystem();
  const int result = Common::AssertionFailed(expression.c_str(), "core/tests/assert_test.cpp", 321);
  if (presser.joinable()) presser.join();
  std::printf("result=%d hooked=%d\n", result, hooked);
  std::printf("breaks=%d loads=%d sent=[%s]\n", fake.breaks, fake.loads, fake.sent.c_str());
  std::fflush(stdout);
}

int CountLines(const std::string& text, const std::string& start) {
  int count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) count += line.rfind(start, 0) == 0 ? 1 : 0;
  return count;
}

TEST(SafeAssert, ProcessModes) {
  const std::string kText =
      "Assertion failed: a_rather_long_expression_that_goes_on_well_beyond_sixty_characters_END, file "
      "core/tests/assert_test.cpp, line 321";
  {
    // Unset: text and frames on standard error, both to the hook, the flow goes on.
    const ChildResult child = RunChild({"QUENLOR_SAFE_ASSERT", "QUENLOR_SAFE_ASSERT_LOGFILE"});
    EXPECT_EQ(child.status, 0u) << child.err;
    EXPECT_NE(child.err.find(kText), std::string::npos) << child.err;
    EXPECT_GE(CountLines(child.err, "0x"), 1) << child.err;
    EXPECT_NE(child.out.find("result=1 hooked=2"), std::string::npos) << child.out;
  }
  {
    const ChildResult child = RunChild({"QUENLOR_SAFE_ASSERT=log", "QUENLOR_SAFE_ASSERT_LOGFILE=stdout"});
    EXPECT_EQ(child.err.find("Assertion failed"), std::string::npos) << child.err;
    EXPECT_NE(child.out.find(kText), std::string::npos) << child.out;
    EXPECT_EQ(CountLines(child.out, "0x"), 0) << child.out;
    EXPECT_NE(child.out.find("result=1 hooked=0"), std::string::npos) << child.out;
  }
  {
    char directory[MAX_PATH];
    GetTempPathA(MAX_PATH, directory);
    const std::string log = std::string(directory) + "core_assert_test.log";
    DeleteFileA(log.c_str());
    const ChildResult child =
        RunChild({"QUENLOR_SAFE_ASSERT=log stack", "QUENLOR_SAFE_ASSERT_LOGFILE=" + log});
    std::ifstream file(log);
    const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    file.close();
    DeleteFileA(log.c_str());
    EXPECT_NE(written.find(kText), std::string::npos) << written;
    EXPECT_GE(CountLines(written, "0x"), 1) << written;
    EXPECT_EQ(child.err.find("Assertion failed"), std::string::npos);
  }
  for (const char* off : {"QUENLOR_SAFE_ASSERT=0", "QUENLOR_SAFE_ASSERT=debug x"}) {
    const ChildResult child = RunChild({off, "QUENLOR_SAFE_ASSERT_LOGFILE"});
    EXPECT_EQ(child.err.find("Assertion failed"), std::string::npos) << off;
    EXPECT_NE(child.out.find("result=0 hooked=0"), std::string::npos) << off << child.out;
  }
  {
    // The box shows the last 60 characters of the expression; Ignore returns 0, Retry without a debugger 1.
    const ChildResult ignored = RunChild({"QUENLOR_SAFE_ASSERT=msgbox", "CORE_ASSERT_PRESS=5"});
    EXPECT_NE(ignored.out.find("Expression: ong_expression_that_goes_on_well_beyond_sixty_characters_END"),
              std::string::npos)
        << ignored.out;
    EXPECT_EQ(ignored.out.find("Expression: long"), std::string::npos) << ignored.out;
    EXPECT_NE(ignored.out.find("result=0"), std::string::npos) << ignored.out;
    const ChildResult retried = RunChild({"QUENLOR_SAFE_ASSERT=msgbox", "CORE_ASSERT_PRESS=4"});
    EXPECT_NE(retried.out.find("result=1"), std::string::npos) << retried.out;
    const ChildResult console = RunChild({"QUENLOR_SAFE_ASSERT=msgbox", "CORE_ASSERT_HIDDEN=1"});
    EXPECT_NE(console.out.find("result=0"), std::string::npos) << console.out << console.err;
    const ChildResult aborted = RunChild({"QUENLOR_SAFE_ASSERT=msgbox", "CORE_ASSERT_PRESS=3"});
    EXPECT_NE(aborted.status, 0u);
    EXPECT_EQ(aborted.out.find("result="), std::string::npos) << aborted.out;
  }
  {
    const ChildResult child = RunChild({"QUENLOR_SAFE_ASSERT=20", "QUENLOR_SAFE_ASSERT_LOGFILE"});
    EXPECT_NE(child.status, 0u);
    EXPECT_EQ(child.out.find("result="), std::string::npos) << child.out;
    EXPECT_EQ(child.err.find("Assertion failed"), std::string::npos) << child.err;
  }
}

TEST(SafeAssert, DebuggerOutputIsCutTo538Characters) {
  native_testing::DebugOutputMonitor monitor;
  monitor.Drain();
  const std::string kHead = "Assertion failed: ";
  const std::string kTail = ", file core/tests/assert_test.cpp, line 321";
  // 478 characters make a text of 539 bytes, which fits the 540-byte buffer; 479 do not fit: no text at all.
  for (int length : {10, 478, 479}) {
    SCOPED_TRACE(length);
    const ChildResult child = RunChild({"QUENLOR_SAFE_ASSERT=debug", "CORE_ASSERT_LONG=" + std::to_string(length)});
    EXPECT_NE(child.out.find("result=1"), std::string::npos) << child.out;
    const std::vector<std::string> strings = monitor.Drain(child.pid);
    if (length == 479) {
      EXPECT_TRUE(strings.empty()) << strings.size();
      continue;
    }
    const std::string text = kHead + std::string(length, 'e') + kTail;
    ASSERT_EQ(strings.size(), 1u);
    EXPECT_EQ(strings[0], text.substr(0, 538) + "\n");
  }
  // The default adds the frames, each a string of its own.
  const ChildResult child = RunChild({"QUENLOR_SAFE_ASSERT", "CORE_ASSERT_LONG=10"});
  const std::vector<std::string> strings = monitor.Drain(child.pid);
  ASSERT_GE(strings.size(), 2u);
  EXPECT_EQ(strings[0], kHead + std::string(10, 'e') + kTail + "\n");
  EXPECT_EQ(strings[1].rfind("0x", 0), 0u) << strings[1];
}

TEST(SafeAssert, DebuggerAndServiceCases) {
  const struct {
    std::vector<std::string> variables;
    std::vector<std::string> printed;  // pieces of what the child printed
  } kCases[] = {
      // Abort and break with a debugger attached: the break is taken and the call returns 0.
      {{"QUENLOR_SAFE_ASSERT=0x21", "CORE_ASSERT_FAKE=debugger"}, {"result=0 hooked=0", "breaks=1 loads=0 sent=[]"}},
      {{"QUENLOR_SAFE_ASSERT=break", "CORE_ASSERT_FAKE=none"}, {"result=1 hooked=0", "breaks=0"}},
      // Retry with a debugger attached breaks and returns 0.
      {{"QUENLOR_SAFE_ASSERT=msgbox abort", "CORE_ASSERT_PRESS=4", "CORE_ASSERT_FAKE=debugger"},
       {"result=0 hooked=0", "breaks=1"}},
      // A service: the box goes to the console session; its answer (Ignore) counts, not the call's result.
      {{"QUENLOR_SAFE_ASSERT=msgbox abort", "CORE_ASSERT_FAKE=service"},
       {"result=0 hooked=0", "breaks=0 loads=2 sent=[server=1 session=7 caption=58:Quenlor text=",
        ":Assertion failed! style=212 timeout=0 wait=1]"}},
      // Without the console-session functions the question counts as ignored: no abort.
      {{"QUENLOR_SAFE_ASSERT=msgbox abort", "CORE_ASSERT_FAKE=service no-wts"},
       {"result=0 hooked=0", "breaks=0 loads=2 sent=[]"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.variables[0] + " " + c.variables.back());
    const ChildResult child = RunChild(c.variables);
    EXPECT_EQ(child.status, 0u);
    for (const std::string& piece : c.printed) EXPECT_NE(child.out.find(piece), std::string::npos) << piece << child.out;
  }
}

TEST(SafeAssert, AbortingAndMissingLogFolderModes) {
  const struct {
    std::vector<std::string> variables;
    bool ends;            // abnormal end before the result is printed
    bool text_on_stderr;  // the assertion's text reached standard error
  } kCases[] = {
      {{"QUENLOR_SAFE_ASSERT=abort", "QUENLOR_SAFE_ASSERT_LOGFILE"}, true, false},
      {{"QUENLOR_SAFE_ASSERT=log abort", "QUENLOR_SAFE_ASSERT_LOGFILE"}, true, true},
      {{"QUENLOR_SAFE_ASSERT=0x21", "QUENLOR_SAFE_ASSERT_LOGFILE"}, true, false},  // no debugger: abort
      {{"QUENLOR_SAFE_ASSERT=log", "QUENLOR_SAFE_ASSERT_LOGFILE=C:\\no\\such\\folder\\a.log"}, false, true},
      {{"QUENLOR_SAFE_ASSERT=msgbox abort", "CORE_ASSERT_PRESS=5"}, false, false},  // Ignore
      {{"QUENLOR_SAFE_ASSERT=msgbox abort", "CORE_ASSERT_PRESS=3"}, true, false},   // Abort
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.variables[0] + " " + c.variables[1]);
    const ChildResult child = RunChild(c.variables);
    EXPECT_EQ(child.out.find("result=") == std::string::npos, c.ends) << child.out;
    EXPECT_EQ(child.status != 0, c.ends);
    EXPECT_EQ(child.err.find("Assertion failed") != std::string::npos, c.text_on_stderr) << child.err;
  }
}

}  // namespace
