// Safe assertions and the process trace hook.
//
// A failed assertion never stops a process by default: it is reported as the variable QUENLOR_SAFE_ASSERT
// says (read once, at the first report; default: debugger output, log sink and trace hook, each with a stack
// trace) and the caller carries on. COMMON_SAFE_ASSERT(condition) reports the condition's text when it is
// false.
//
// The trace hook is the process-wide switchboard through which the core reports texts and the errors it
// swallows to the logging of the hosting program: handlers for levels at or above the threshold, and a sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/error.h"
#include "common/text.h"

namespace Common {

// Mode bits of QUENLOR_SAFE_ASSERT; kAssertOff (all bits) switches reporting off.
enum AssertMode : std::int32_t {
  kAssertBreak = 0x01,
  kAssertDebug = 0x02,
  kAssertLog = 0x04,
  kAssertEvent = 0x08,
  kAssertMessageBox = 0x10,
  kAssertAbort = 0x20,
  kAssertStack = 0x40,
  kAssertOff = -1,
  kAssertDefault = 0x4E,
};

// Reports a failed assertion: formats "Assertion failed: <expression>, file <file>, line <line>" and runs the
// reporter. 1 when nothing stopped the flow, 0 after a debugger break, an Ignore answer or with reporting
// off.
int AssertionFailed(const char* expression, const char* file, int line);
// The reporter itself; a null text leaves out the text outputs.
int ReportAssertion(const char* expression, const char* file, int line, const char* text);

// The mode of a QUENLOR_SAFE_ASSERT value (null or empty: the default); wants_log is set when the value asks
// for the log sink (then QUENLOR_SAFE_ASSERT_LOGFILE is read).
std::int32_t ParseSafeAssertMode(const char* value, bool& wants_log);
// The process's mode, read from the environment at the first call only.
std::int32_t ReadSafeAssertMode();
// For a module built without consistency checks: its reports are off from now on, whatever the environment
// says (each module that links the core has its own mode).
void SwitchOffAssertions() noexcept;

// The "event" output: (level 5, 0, 27, narrow text). At module start it forwards to TraceMessage, each byte
// widened to one character. Returns the previous hook.
using AssertEventHandler = void (*)(int level, std::uint32_t first, std::uint32_t second, const char* text);
AssertEventHandler SetAssertEventHandler(AssertEventHandler handler);

// The system calls of the reporter that a test run cannot bring about: an attached debugger and the break into
// it, an invisible window station (a service), and the libraries of the console-session message (a module
// handle, null when missing; an entry point, null when missing; the release). Null: the system's.
struct AssertSystem {
  bool (*debugger_attached)();
  void (*debug_break)();
  bool (*window_station_visible)();
  void* (*load_library)(const char* name);
  void* (*find_function)(void* library, const char* name);
  void (*free_library)(void* library);
};
void SetAssertSystemForTest(const AssertSystem* system);

// The stack lines collected for the event output: 1024 bytes inline, then on the heap in whole KiB.
class AssertText {
 public:
  AssertText() = default;
  AssertText(const AssertText&) = delete;
  AssertText& operator=(const AssertText&) = delete;
  ~AssertText();
  void AppendLine(const char* line);  // joined by line feeds
  const char* Text() const { return data_; }
  std::size_t Length() const { return length_; }
  std::size_t Capacity() const { return capacity_; }

 private:
  char inline_[1024] = {};
  char* data_ = inline_;
  std::size_t length_ = 0;
  std::size_t capacity_ = sizeof inline_;
};

// Walks the calling thread's stack with the system's symbol library, at most max_frames described frames;
// each line goes to the consumer with its index from 0 and a false answer ends the walk. Nothing without the
// library. Serialised process-wide.
using StackFrameConsumer = bool (*)(void* context, unsigned index, const char* line);
void WalkStack(unsigned max_frames, StackFrameConsumer consumer, void* context);

// ---- The trace hook. The context is the line's channel name: null for the default channel, which is where
// the core's own lines go.
using TraceMessageHandler = void (*)(void* context, int level, std::uint32_t first, std::uint32_t second,
                                     const WideChar* text);
using TraceErrorHandler = void (*)(void* context, int level, const Error& error);

class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void Message(void* context, int level, std::uint32_t first, std::uint32_t second,
                       const WideChar* text) = 0;
  virtual void Failure(void* context, int level, const Error& error) = 0;
};

// Handlers get levels at or above the threshold (initially 2) unless suppressed; the sink gets everything.
void TraceMessage(int level, std::uint32_t first, std::uint32_t second, const WideChar* text);
// The same on a named channel (null: none), which reaches the handlers and the sink as their context.
void TraceMessage(const char* channel, int level, std::uint32_t first, std::uint32_t second,
                  const WideChar* text);
void TraceError(int level, const Error& error);
void TraceError(const char* channel, int level, const Error& error);

// The process-wide tracer as a table of trace operations, for code that hands its lines and errors on without
// knowing who logs them; both entries go to the trace hook above (channel null: the default channel).
struct ProcessTracer {
  void (*Message)(const char* channel, int level, const WideChar* text);
  void (*Error)(const char* channel, int level, const Common::Error& error);
};
const ProcessTracer& GetProcessTracer();

void SetTraceThreshold(int threshold);
int GetTraceThreshold();
void SetTraceSuppressed(bool suppressed);
void SetTraceMessageHandler(TraceMessageHandler handler);  // null: the default, which does nothing
void SetTraceErrorHandler(TraceErrorHandler handler);      // null: the default, which discards the error
void SetTraceSink(TraceSink* sink);                        // null: none

}  // namespace Common

#define COMMON_SAFE_ASSERT(condition) \
  ((condition) ? (void)0 : (void)::Common::AssertionFailed(#condition, __FILE__, __LINE__))
