/*
 * Reports failed runtime checks and passes trace messages on to installed handlers.
 * AssertionFailed formats the text, and ReportAssertion takes it through the outputs that the mode
 * bits select: debugger, log, event hook, stack walk, message box, break, abort. The mode is read
 * from the environment once, when first needed, unless SwitchOffAssertions came before. The event
 * hook starts as ForwardAssertion, so assertion events normally reach the trace handlers and the
 * sink kept in g_trace. Debugger calls and the choice of message box go through g_system, which a
 * test can replace.
 */
#include "common/assert.h"

#include <windows.h>
// After windows.h.
#include <dbghelp.h>
#include <wtsapi32.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/detail/bind.h"
#include "common/sync.h"
#include "common/text.h"
#include "common/unique_handle.h"
#include "file/windows/shell_guard.h"

namespace Common {

namespace {

// ---- Mode and log sink, set up once

std::int32_t g_mode = kAssertDefault;
FILE* g_log_sink = nullptr;  // null: standard error
FILE* g_log_file = nullptr;  // the opened log file, closed at exit
INIT_ONCE g_mode_once = INIT_ONCE_STATIC_INIT;

// The sink is cleared before the file is closed, so LogSink falls back to standard error for a
// report that comes later during exit.
void CloseLogFile() {
  if (g_log_file != nullptr) {
    g_log_sink = nullptr;
    std::fclose(g_log_file);
    g_log_file = nullptr;
  }
}

// An unset variable or a file that cannot be opened leaves the sink null, and log lines then go to
// standard error. Files are opened for appending, which keeps earlier lines.
void OpenLogSink() {
  const char* name = std::getenv("QUENLOR_SAFE_ASSERT_LOGFILE");
  if (name == nullptr) return;
  if (std::strcmp(name, "stdout") == 0) {
    g_log_sink = stdout;
  } else if (std::strcmp(name, "stderr") == 0) {
    g_log_sink = stderr;
  } else if (FILE* file = std::fopen(name, "a")) {
    CloseLogFile();
    g_log_file = file;
    g_log_sink = file;
  }
}

// InitOnceExecuteOnce holds other threads back until this returns, so ReadSafeAssertMode gives out
// no mode whose log is still to be opened. FALSE would make the next caller run it again.
BOOL CALLBACK ReadModeOnce(PINIT_ONCE, PVOID, PVOID*) {
  std::atexit(CloseLogFile);
  bool wants_log = false;
  g_mode = ParseSafeAssertMode(std::getenv("QUENLOR_SAFE_ASSERT"), wants_log);
  if (wants_log) OpenLogSink();
  return TRUE;
}

FILE* LogSink() {
  return g_log_sink != nullptr ? g_log_sink : stderr;
}

void ToDebugger(const char* text) {
  char line[540];
  // 538 characters, the line feed and the terminator fill the 540 bytes exactly; a longer text
  // loses its tail but keeps its line feed.
  std::snprintf(line, sizeof line, "%.538s\n", text);
  OutputDebugStringA(line);
}

void ToLog(const char* text) {
  std::fprintf(LogSink(), "%s\n", text);
  // The line must be out before an abort that may follow, since std::abort need not flush the
  // stream.
  std::fflush(LogSink());
}

void ForwardAssertion(int level, std::uint32_t first, std::uint32_t second, const char* text) {
  TraceMessage(level, first, second, Latin1ToWide(text).c_str());
}

AssertEventHandler g_assert_hook = ForwardAssertion;

// ---- Asking the user

enum class Answer { kAbort, kRetry, kIgnore };

// Returns a pointer into text, not a copy. With count 60, a path of 80 characters starts at index
// 20 and loses its front, which keeps the file name.
const char* LastChars(const char* text, std::size_t count) {
  const std::size_t length = std::strlen(text);
  return length > count ? text + (length - count) : text;
}

bool g_console_message = true;  // false once the console-session functions were found missing

bool SystemDebuggerAttached() { return IsDebuggerPresent() != FALSE; }
void SystemDebugBreak() { DebugBreak(); }
// The window functions are bound when asked for, so that a process loads the window library only then.
bool SystemWindowStationVisible() {
  const ModuleHandle user32(LoadLibraryW(L"user32.dll"));
  auto get_station = detail::BindFunction<HWINSTA(WINAPI*)()>(user32.get(), "GetProcessWindowStation");
  auto get_info = detail::BindFunction<BOOL(WINAPI*)(HANDLE, int, PVOID, DWORD, LPDWORD)>(
      user32.get(), "GetUserObjectInformationA");
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  // The tests run left to right, so a missing function gives false before it is called. A station
  // without WSF_VISIBLE cannot show a box to a user.
  const bool visible = get_station != nullptr && get_info != nullptr &&
                       get_info(get_station(), UOI_FLAGS, &flags, sizeof flags, &needed) &&
                       (flags.dwFlags & WSF_VISIBLE) != 0;
  return visible;
}

void* SystemLoadLibrary(const char* name) { return LoadLibraryA(name); }
void* SystemFindFunction(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void SystemFreeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

constexpr AssertSystem kSystem = {SystemDebuggerAttached, SystemDebugBreak, SystemWindowStationVisible,
                                  SystemLoadLibrary,      SystemFindFunction, SystemFreeLibrary};
const AssertSystem* volatile g_system = &kSystem;

constexpr UINT kBoxStyle = MB_ABORTRETRYIGNORE | MB_ICONERROR | MB_DEFBUTTON3;  // 0x212
const char kCaption[] = "Quenlor runtime check failure";

int ShowMessageBox(const char* text) {
  const ModuleHandle user32(LoadLibraryW(L"user32.dll"));
  auto message_box =
      detail::BindFunction<int(WINAPI*)(HWND, LPCSTR, LPCSTR, UINT)>(user32.get(), "MessageBoxA");
  // 0 is none of the button codes, so AskUser takes a box that could not be shown as Ignore.
  return message_box != nullptr ? message_box(nullptr, text, kCaption, kBoxStyle) : 0;
}

// The box on the interactive console session's desktop; 2 (no answer) when that cannot be asked.
int AssertConsoleMessage(const char* text) {
  if (!g_console_message) return IDCANCEL;
  const AssertSystem& system = *g_system;
  void* kernel = system.load_library("Kernel32.dll");
  void* wtsapi = system.load_library("WtsApi32.dll");
  using SessionId = DWORD(WINAPI*)();
  using SendMessageW = decltype(&WTSSendMessageW);
  auto session_id = reinterpret_cast<SessionId>(
      kernel != nullptr ? system.find_function(kernel, "WTSGetActiveConsoleSessionId") : nullptr);
  auto send =
      reinterpret_cast<SendMessageW>(wtsapi != nullptr ? system.find_function(wtsapi, "WTSSendMessageW") : nullptr);
  DWORD response = IDCANCEL;
  if (session_id == nullptr || send == nullptr) {
    g_console_message = false;
  } else {
    WideString wide_text = Utf8ToWide(text);
    WideString wide_caption = Utf8ToWide(kCaption);
    // Both lengths are in bytes, not characters. A timeout of 0 with the final TRUE waits until
    // the user answers, and only then is response filled.
    send(WTS_CURRENT_SERVER_HANDLE, session_id(), wide_caption.data(),
         static_cast<DWORD>(wide_caption.size() * sizeof(WideChar)), wide_text.data(),
         static_cast<DWORD>(wide_text.size() * sizeof(WideChar)), kBoxStyle, 0, &response, TRUE);
  }
  if (wtsapi != nullptr) system.free_library(wtsapi);
  if (kernel != nullptr) system.free_library(kernel);
  return static_cast<int>(response);
}

Answer AskUser(const char* expression, const char* file, int line) {
  char program[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, program, 256);
  char text[540];
  const int written = std::snprintf(
      text, sizeof text,
      "Assertion failed!\n\nProgram: %s\nFile: %s\nLine: %i\n\nExpression: %s\n\n(Press Retry to debug the "
      "application)",
      LastChars(program, 60), LastChars(file != nullptr ? file : "", 60), line, LastChars(expression, 60));
  if (written < 0 || written >= static_cast<int>(sizeof text)) return Answer::kRetry;
  const int answer = g_system->window_station_visible() ? ShowMessageBox(text) : AssertConsoleMessage(text);
  if (answer == IDABORT) return Answer::kAbort;
  if (answer == IDRETRY) return Answer::kRetry;
  return Answer::kIgnore;
}

// ---- Stack walk

RecursiveMutex g_stack_lock;

struct StackOutputs {
  std::int32_t mode;
  AssertText* collected;
};

// True is returned even for skipped frames, because false would stop WalkFrames at once. The skip
// count fits ReportAssertion calling WalkStack directly; a helper between them would appear as a
// frame.
bool ReportFrame(void* context, unsigned index, const char* line) {
  auto* outputs = static_cast<StackOutputs*>(context);
  if (index < 2) return true;  // the walker and the reporter
  if (outputs->mode & kAssertDebug) ToDebugger(line);
  if (outputs->mode & kAssertLog) ToLog(line);
  if (outputs->collected != nullptr) outputs->collected->AppendLine(line);
  return true;
}

[[noreturn]] void EndAbnormally() {
  std::abort();
}

}  // namespace

// ---- Mode

std::int32_t ParseSafeAssertMode(const char* value, bool& wants_log) {
  wants_log = false;
  if (value == nullptr || *value == 0) return kAssertDefault;
  // The number form: hexadecimal digits only, after an optional "0x" (no blanks or sign, which the C
  // library's reader would let in); a value beyond 32 bits reads as all ones.
  const char* digits = value;
  if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
  std::uint64_t number = 0;
  const char* end = digits;
  for (; std::isxdigit(static_cast<unsigned char>(*end)); ++end) {
    const int digit = std::isdigit(static_cast<unsigned char>(*end)) ? *end - '0' : (*end | 0x20) - 'a' + 10;
    // The 64-bit product cannot wrap, since 0xFFFFFFFF times 16 plus 15 still fits, and the limit
    // holds once reached. "12" gives 1, then 18.
    number = std::min<std::uint64_t>(number * 16 + digit, 0xFFFFFFFFu);
  }
  // The whole string has to be digits: "abort" begins with the hexadecimal digits a and b but
  // stops at o, so it is read as a word.
  if (end != digits && *end == 0 && number != 0) {
    const auto mode = static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
    wants_log = (mode & kAssertLog) != 0;
    return mode;
  }
  // The words are split by writing terminators, so this works on a copy; text past 127 characters
  // is dropped.
  char copy[128];
  std::snprintf(copy, sizeof copy, "%s", value);
  static const struct {
    const char* word;
    std::int32_t bit;
  } kWords[] = {{"break", kAssertBreak}, {"debug", kAssertDebug},       {"log", kAssertLog},
                {"event", kAssertEvent}, {"msgbox", kAssertMessageBox}, {"abort", kAssertAbort},
                {"stack", kAssertStack}};
  std::int32_t mode = 0;
  for (char* word = copy; *word != 0;) {
    if (*word == ' ') {
      ++word;
      continue;
    }
    // For "log  break" with two spaces, "log" ends at index 3, the space at index 4 is skipped
    // above, and "break" has no space after it, so it is the last.
    char* end = std::strchr(word, ' ');
    const bool last = end == nullptr;
    if (!last) *end = 0;
    std::int32_t bit = kAssertOff;
    for (const auto& known : kWords) {
      if (std::strcmp(word, known.word) == 0) bit = known.bit;
    }
    if (bit == kAssertLog) wants_log = true;
    mode |= bit;
    if (last) break;
    word = end + 1;
  }
  return mode;
}

std::int32_t ReadSafeAssertMode() {
  InitOnceExecuteOnce(&g_mode_once, ReadModeOnce, nullptr, nullptr);
  return g_mode;
}

static BOOL CALLBACK SkipModeRead(PINIT_ONCE, PVOID, PVOID*) { return TRUE; }

void SwitchOffAssertions() noexcept {
  // The environment is not read afterwards: the module's checks are gone for good.
  InitOnceExecuteOnce(&g_mode_once, SkipModeRead, nullptr, nullptr);
  // Has to follow the call above: that call uses up the one-time step, or waits for a reader
  // already in it, so no later read can overwrite the off state.
  g_mode = kAssertOff;
}

// The pointer is stored, not the table, so a test's table must stay alive until null puts the
// system one back.
void SetAssertSystemForTest(const AssertSystem* system) { g_system = system != nullptr ? system : &kSystem; }

// The swap is atomic and returns the previous handler, so a caller can put it back. Null is
// allowed and stops the event output, since ReportAssertion tests for it.
AssertEventHandler SetAssertEventHandler(AssertEventHandler handler) {
  return reinterpret_cast<AssertEventHandler>(InterlockedExchangePointer(
      reinterpret_cast<PVOID volatile*>(&g_assert_hook), reinterpret_cast<PVOID>(handler)));
}

// ---- Reporting

int AssertionFailed(const char* expression, const char* file, int line) {
  char text[540];
  const int written = std::snprintf(text, sizeof text, "Assertion failed: %s, file %s, line %d", expression,
                                    file != nullptr ? file : "", line);
  // snprintf returns the length the full text needs, so 540 or more means it was cut. Then no text
  // is passed on, but the stack walk, box, break and abort still follow the mode.
  const bool fits = written >= 0 && written < static_cast<int>(sizeof text);
  return ReportAssertion(expression, file, line, fits ? text : nullptr);
}

// Returns 0 when the mode is off, the user chose Ignore or a debugger break was made, and 1
// otherwise. The order counts: text and stack go out before a box blocks, a debugger stops or
// abort ends the process.
int ReportAssertion(const char* expression, const char* file, int line, const char* text) {
  const std::int32_t mode = ReadSafeAssertMode();
  if (mode == kAssertOff) return 0;
  // Read once, so a SetAssertEventHandler on another thread cannot swap in null between the test
  // and the calls.
  const AssertEventHandler hook = g_assert_hook;
  const bool to_hook = (mode & kAssertEvent) != 0 && hook != nullptr;
  if (text != nullptr) {
    if (mode & kAssertDebug) ToDebugger(text);
    if (mode & kAssertLog) ToLog(text);
    if (to_hook) hook(5, 0, 27, text);
  }
  if ((mode & kAssertStack) != 0 && (mode & (kAssertDebug | kAssertLog | kAssertEvent)) != 0) {
    AssertText collected;
    // Debugger and log get the frames one by one; the hook gets them joined in one text after the
    // walk. Of at most 32 frames ReportFrame skips two, leaving 30.
    StackOutputs outputs{mode, to_hook ? &collected : nullptr};
    WalkStack(32, ReportFrame, &outputs);
    if (to_hook) hook(5, 0, 27, collected.Text());
  }
  bool retry = false;
  if ((mode & kAssertMessageBox) != 0 && expression != nullptr) {
    switch (AskUser(expression, file, line)) {
      case Answer::kIgnore:
        // Ignore wins over the break and abort bits, which are not reached.
        return 0;
      case Answer::kAbort:
        EndAbnormally();
      case Answer::kRetry:
        retry = true;
        break;
    }
  }
  // Retry acts like the break bit for this one report. Without a debugger nothing breaks, and the
  // abort bit or the result 1 decides.
  if (retry || (mode & kAssertBreak) != 0) {
    if (g_system->debugger_attached()) {
      g_system->debug_break();
      return 0;
    }
  }
  if (mode & kAssertAbort) EndAbnormally();
  return 1;
}

// ---- AssertText

AssertText::~AssertText() {
  // data_ points at the inline array until the first growth and at a heap block after it; only the
  // block may be deleted.
  if (data_ != inline_) delete[] data_;
}

void AssertText::AppendLine(const char* line) {
  const std::size_t line_length = std::strlen(line);
  if (length_ + line_length + 2 > capacity_) {
    // Rounds old text, line feed, new line and terminator up to a multiple of 1024: 1000 held and
    // 100 new need 1102, and 2125 / 1024 * 1024 gives 2048.
    const std::size_t capacity = (length_ + line_length + 1025) / 1024 * 1024;
    char* grown = new char[capacity];
    std::memcpy(grown, data_, length_ + 1);
    if (data_ != inline_) delete[] data_;
    data_ = grown;
    capacity_ = capacity;
  }
  // The line feed takes the place of the old terminator, and the copy below brings a new one. The
  // first line gets none in front.
  if (length_ != 0) data_[length_++] = '\n';
  std::memcpy(data_ + length_, line, line_length + 1);
  length_ += line_length;
}

// ---- WalkStack

namespace {

using StackWalkFunction = decltype(&StackWalk64);
using ModuleBaseFunction = decltype(&SymGetModuleBase64);
using FromAddressFunction = decltype(&SymFromAddr);
using LineFunction = decltype(&SymGetLineFromAddr64);
using FunctionTableFunction = decltype(&SymFunctionTableAccess64);

constexpr std::size_t kSymbolNameLength = 4011;

// What one walk needs, made before the guarded part so that a fault inside it leaves nothing behind.
struct StackWalk {
  DWORD machine;
  HANDLE process;
  CONTEXT* cpu;
  STACKFRAME64* frame;
  unsigned max_frames;
  StackFrameConsumer consumer;
  void* context;
  unsigned char* symbol_block;
  StackWalkFunction walk;
  ModuleBaseFunction module_base;
  FromAddressFunction from_address;
  LineFunction line_from_address;
  FunctionTableFunction function_table;
};

// line must already be terminated, since writing starts at its end. Text that does not fit is cut,
// and a full line stays as it is, so calls can follow each other unchecked.
void Append(char* line, std::size_t capacity, const char* format, ...) {
  const std::size_t used = std::strlen(line);
  if (used + 1 >= capacity) return;
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line + used, capacity - used, format, arguments);
  va_end(arguments);
}

// The frames, one line each; runs under the thread's structured-exception guard, so that a fault ends the walk
// and the frames reported before it stand.
LONG WalkFrames(void* state) {
  StackWalk& w = *static_cast<StackWalk*>(state);
  unsigned described = 0;
  // Each step moves frame on to its caller; frames passed over below do not count towards
  // max_frames.
  while (described < w.max_frames && w.walk(w.machine, w.process, GetCurrentThread(), w.frame, w.cpu, nullptr,
                                            w.function_table, w.module_base, nullptr)) {
    const DWORD64 address = w.frame->AddrPC.Offset;
    const DWORD64 base = w.module_base(w.process, address);
    // An address outside a known module is not described, but the walk goes on to the next frame.
    if (base == 0) continue;
    char module_path[MAX_PATH + 1] = {};
    GetModuleFileNameA(reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(base)), module_path, MAX_PATH);
    const char* module_name = std::strrchr(module_path, '\\');
    module_name = module_name != nullptr ? module_name + 1 : module_path;

    // Clears the struct with the first byte of its name, so the test of Name[0] below cannot see
    // the name left by the previous frame.
    std::memset(w.symbol_block, 0, sizeof(SYMBOL_INFO));
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(w.symbol_block);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = kSymbolNameLength;
    DWORD64 displacement = 0;
    const bool has_symbol = w.from_address(w.process, address, &displacement, symbol) && symbol->Name[0] != 0;
    const char* location = has_symbol ? symbol->Name : module_name;
    // Without a symbol the distance from the module base stands in: address 0x401234 in a module
    // at 0x400000 gives +0x1234 after the module name.
    const DWORD64 offset = has_symbol ? displacement : address - base;

    char line[kSymbolNameLength + 2 * MAX_PATH + 96] = {};
#ifdef _WIN64
    Append(line, sizeof line, "0x%08X%08X ", static_cast<unsigned>(address >> 32), static_cast<unsigned>(address));
#else
    Append(line, sizeof line, "0x%08X ", static_cast<unsigned>(address));
#endif
    Append(line, sizeof line, "%s", location);
    if (offset != 0) {
      if (offset >> 32) {
        Append(line, sizeof line, "+0x%X%08X", static_cast<unsigned>(offset >> 32), static_cast<unsigned>(offset));
      } else {
        Append(line, sizeof line, "+0x%X", static_cast<unsigned>(offset));
      }
    }
    IMAGEHLP_LINE64 source = {};
    source.SizeOfStruct = sizeof source;
    DWORD line_displacement = 0;
    if (w.line_from_address(w.process, address, &line_displacement, &source) && source.FileName != nullptr)
      Append(line, sizeof line, " %s, line %i", source.FileName, static_cast<int>(source.LineNumber));
    if (!w.consumer(w.context, described++, line)) break;
  }
  return 0;
}

#ifndef _WIN64
// An address inside the caller: where its call to this returns.
__attribute__((noinline)) void* ReturnAddress() { return __builtin_return_address(0); }
#endif

}  // namespace

// Without the library or one of the functions tested below it returns silently and consumer is not
// called. The walk starts in this routine, so frame 0 is WalkStack itself, which ReportFrame
// relies on.
void WalkStack(unsigned max_frames, StackFrameConsumer consumer, void* context) {
  // The dbghelp functions are not made for concurrent use, so one walk runs at a time. The lock is
  // recursive, so a check that fails inside a walk does not block its own thread.
  RecursiveMutex::Guard guard(&g_stack_lock);
  CONTEXT cpu = {};
  STACKFRAME64 frame = {};
#ifdef _WIN64
  RtlCaptureContext(&cpu);
  constexpr DWORD kMachine = IMAGE_FILE_MACHINE_AMD64;
  frame.AddrPC.Offset = cpu.Rip;
  frame.AddrFrame.Offset = cpu.Rbp;
  frame.AddrStack.Offset = cpu.Rsp;
#else
  // Filled in place: the i386 control registers of this routine.
  cpu.ContextFlags = CONTEXT_i386 | CONTEXT_CONTROL;
  // Needs ReturnAddress to stay out of line; inlined, it would give the return address of this
  // routine's own caller.
  cpu.Eip = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(ReturnAddress()));
  cpu.Ebp = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
  DWORD stack_pointer = 0;
  asm volatile("movl %%esp, %0" : "=r"(stack_pointer));
  cpu.Esp = stack_pointer;
  constexpr DWORD kMachine = IMAGE_FILE_MACHINE_I386;
  frame.AddrPC.Offset = cpu.Eip;
  frame.AddrFrame.Offset = cpu.Ebp;
  frame.AddrStack.Offset = cpu.Esp;
#endif
  frame.AddrPC.Mode = frame.AddrFrame.Mode = frame.AddrStack.Mode = AddrModeFlat;

  const ModuleHandle module(LoadLibraryW(L"dbghelp.dll"));
  if (module == nullptr) return;
  const HMODULE dbghelp = module.get();
  auto initialize = detail::BindFunction<decltype(&SymInitialize)>(dbghelp, "SymInitialize");
  auto cleanup = detail::BindFunction<decltype(&SymCleanup)>(dbghelp, "SymCleanup");
  StackWalk walk = {kMachine,
                    GetCurrentProcess(),
                    &cpu,
                    &frame,
                    max_frames,
                    consumer,
                    context,
                    nullptr,
                    detail::BindFunction<StackWalkFunction>(dbghelp, "StackWalk64"),
                    detail::BindFunction<ModuleBaseFunction>(dbghelp, "SymGetModuleBase64"),
                    detail::BindFunction<FromAddressFunction>(dbghelp, "SymFromAddr"),
                    detail::BindFunction<LineFunction>(dbghelp, "SymGetLineFromAddr64"),
                    detail::BindFunction<FunctionTableFunction>(dbghelp, "SymFunctionTableAccess64")};
  if (initialize == nullptr || cleanup == nullptr || walk.module_base == nullptr ||
      walk.from_address == nullptr || walk.walk == nullptr || walk.line_from_address == nullptr) {
    return;
  }
  initialize(walk.process, nullptr, TRUE);
  walk.symbol_block = new unsigned char[sizeof(SYMBOL_INFO) + kSymbolNameLength];
  RunGuarded(&WalkFrames, &walk);
  delete[] walk.symbol_block;
  cleanup(walk.process);
}

// ---- Trace hook

namespace {

void NoMessage(void*, int, std::uint32_t, std::uint32_t, const WideChar*) {}
void DiscardError(void*, int, const Error& error) {
  (void)Error::ToString(error);
}

// threshold and suppressed hold back only the two handlers; a sink that is set gets each message
// and error whatever they say.
struct TraceHook {
  int threshold = 2;
  bool suppressed = false;
  TraceMessageHandler message = NoMessage;
  TraceErrorHandler error = DiscardError;
  TraceSink* sink = nullptr;
};
TraceHook g_trace;

}  // namespace

void TraceMessage(int level, std::uint32_t first, std::uint32_t second, const WideChar* text) {
  TraceMessage(nullptr, level, first, second, text);
}

void TraceMessage(const char* channel, int level, std::uint32_t first, std::uint32_t second,
                  const WideChar* text) {
  void* context = const_cast<char*>(channel);
  // With the starting threshold of 2, the level 5 of assertion events passes, while a level 1
  // message can reach only the sink.
  if (level >= g_trace.threshold && !g_trace.suppressed) g_trace.message(context, level, first, second, text);
  if (TraceSink* sink = g_trace.sink) sink->Message(context, level, first, second, text);
}

void TraceError(int level, const Error& error) {
  TraceError(nullptr, level, error);
}

void TraceError(const char* channel, int level, const Error& error) {
  void* context = const_cast<char*>(channel);
  if (level >= g_trace.threshold && !g_trace.suppressed) g_trace.error(context, level, error);
  if (TraceSink* sink = g_trace.sink) sink->Failure(context, level, error);
}

namespace {
void TraceProcessMessage(const char* channel, int level, const WideChar* text) {
  TraceMessage(channel, level, 0, 0, text);
}
const ProcessTracer kProcessTracer = {TraceProcessMessage, TraceError};
}  // namespace

const ProcessTracer& GetProcessTracer() {
  return kProcessTracer;
}

void SetTraceThreshold(int threshold) {
  g_trace.threshold = threshold;
}
int GetTraceThreshold() {
  return g_trace.threshold;
}
void SetTraceSuppressed(bool suppressed) {
  g_trace.suppressed = suppressed;
}
void SetTraceMessageHandler(TraceMessageHandler handler) {
  g_trace.message = handler ? handler : NoMessage;
}
void SetTraceErrorHandler(TraceErrorHandler handler) {
  g_trace.error = handler ? handler : DiscardError;
}
void SetTraceSink(TraceSink* sink) {
  // The bare pointer is kept, so the sink must stay alive until another one or null is set.
  g_trace.sink = sink;
}

}  // namespace Common
