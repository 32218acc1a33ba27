// Self-trace on "logging-trace", failure reports through the panic-logic stub, and the redirector copies.
#include <exception>
#include <memory>

#include "common/assert.h"
#include "common/text.h"
#include "logging/manager.h"
#include "logging/simple_backends.h"

namespace Logging {

namespace {

constexpr const char* kUnit = "logging/static/debug_self";
constexpr std::uint32_t kPanicLineFlags = 0x1000B4;

// Checks the stub at the entry's assertion lines; false when it cannot be used at all.
bool CheckStub(const PanicLogicStub* me, int line) {
  if (!(me && me->Signature == PANIC_LOGIC_STUB_SIGN)) {
    Common::AssertionFailed("me && me->Signature == PANIC_LOGIC_STUB_SIGN", kUnit, line);
    if (me == nullptr) return false;
  }
  if (!(me->RefCount > 0)) Common::AssertionFailed("me->RefCount > 0", kUnit, line + 1);
  return true;
}

PanicLogicStub* AsStub(_log_tracer* self) { return reinterpret_cast<PanicLogicStub*>(self); }

// Writes past the channel's level, enabled state, links and redirection. A report that the panic channel
// cannot write goes to the debugger output: reported through the same channel it would fail again.
void WriteToPanicBackend(PanicLogicStub* me, LogRecord& record) {
  Backend& backend = *me->backend;
  try {
    const Backend::SerialGuard hold(backend);
    backend.Write(record);
  } catch (...) {
    OutputDebugStringA("logging: the panic channel could not write a report\n");
  }
}

void StubAddRef(_log_tracer* self) {
  PanicLogicStub* me = AsStub(self);
  if (!CheckStub(me, 37)) return;
  InterlockedIncrement(&me->RefCount);
}

std::uint32_t StubRelease(_log_tracer* self) {
  PanicLogicStub* me = AsStub(self);
  if (!CheckStub(me, 46)) return 0;
  const LONG remaining = InterlockedDecrement(&me->RefCount);
  if (remaining == 0) delete me;
  return static_cast<std::uint32_t>(remaining);
}

// One report through the stub: a panic record filled by fill and written to the panic back end. Nothing
// thrown reaches the caller, which may be C code holding the stub as a tracer.
template <typename Fill>
void WriteReport(PanicLogicStub* me, const char* where, std::int32_t level, Fill fill) {
  CallGuarded(where, [&] {
    LogRecord record;
    record.channel = kPanicChannel;
    record.level = level;
    fill(record);
    WriteToPanicBackend(me, record);
  });
}

void StubLog(_log_tracer* self, const char*, std::int32_t level, std::uint16_t module, std::uint16_t code,
             const Common::WideChar* text) {
  PanicLogicStub* me = AsStub(self);
  if (!CheckStub(me, 60)) return;
  WriteReport(me, "panic Log", level, [&](LogRecord& record) {
    record.module = module;
    record.code = code;
    record.wideText = text;
  });
}

void StubLogEx(_log_tracer* self, const char*, std::int32_t level, std::uint16_t module, std::uint16_t code,
               const Common::WideChar* text, const void* fields, std::uint32_t field_count) {
  PanicLogicStub* me = AsStub(self);
  if (!CheckStub(me, 70)) return;
  WriteReport(me, "panic LogEx", level, [&](LogRecord& record) {
    record.module = module;
    record.code = code;
    record.wideText = text;
    record.fields = fields;
    record.fieldCount = field_count;
  });
}

void StubLogRecord(_log_tracer* self, const char*, std::int32_t level, const void* error_record) {
  PanicLogicStub* me = AsStub(self);
  if (!CheckStub(me, 80)) return;
  WriteReport(me, "panic LogRecord", level, [&](LogRecord& record) { record.SetErrorRecord(error_record); });
}

}  // namespace

PanicLogicStub* BuildPanicStub(const std::shared_ptr<Backend>& backend) {
  return new PanicLogicStub{{StubAddRef, StubRelease, StubLog, StubLogEx, StubLogRecord},
                            PANIC_LOGIC_STUB_SIGN,
                            1,
                            backend};
}

void LoggingManager::InstallPanicHook(const std::shared_ptr<Backend>& backend) {
  PanicLogicStub* replaced;
  {
    Common::RecursiveMutex::Guard guard(&panicLock_);
    replaced = panicHook_;
    panicHook_ = BuildPanicStub(backend);
  }
  if (replaced != nullptr) replaced->entries.Release(&replaced->entries);
}

PanicLogicStub* LoggingManager::AcquirePanicHook() {
  Common::RecursiveMutex::Guard guard(&panicLock_);
  if (panicHook_ != nullptr) panicHook_->entries.AddRef(&panicHook_->entries);
  return panicHook_;
}

void LoggingManager::TraceSelfV(std::int32_t level, const char* format, va_list arguments, bool to_redirector) {
  if (ShuttingDown()) return;
  va_list copy;
  va_copy(copy, arguments);
  DispatchFormatted(kSelfTraceChannel, level, nullptr, format, &copy, to_redirector);
  va_end(copy);
}

void LoggingManager::TraceSelfInfo(const char* format, ...) {
  if (ShuttingDown()) return;
  va_list arguments;
  va_start(arguments, format);
  TraceSelfV(INFORMATION, format, arguments, false);
  va_end(arguments);
}

void LoggingManager::ReportPanicV(const char* format, va_list arguments) {
  if (ShuttingDown()) return;
  va_list copy;
  va_copy(copy, arguments);
  LogRecord record;
  record.channel = kPanicChannel;
  record.level = ERROR_TRACE;
  record.format = format;
  record.arguments = &copy;
  // A report raised while the panic channel writes a report (its own file failing) goes to the debugger:
  // through the stub again it would recurse without end.
  static thread_local bool reporting = false;
  PanicLogicStub* stub = reporting ? nullptr : AcquirePanicHook();
  if (stub != nullptr) {
    reporting = true;
    static const std::string kNoPrefix;
    const auto line = record.GetLine(kPanicLineFlags, ChannelPrefix{&kNoPrefix, true});
    Common::WideChar* wide = nullptr;
    const std::unique_ptr<Common::WideChar[]> owned(Common::AsciiToWide(wide, line.first, line.second));
    stub->entries.Log(&stub->entries, nullptr, record.level, record.module, record.code, wide);
    stub->entries.Release(&stub->entries);
    reporting = false;
  } else {
    DebuggerBackend debugger;
    debugger.SetConfig(kPanicChannel, DebuggerConfig());
    debugger.Write(record);
  }
  DispatchFormatted(kSelfTraceChannel, CRITICAL_ERROR, nullptr, format, &copy, true);
  va_end(copy);
}

namespace {

// The manager that takes a self-trace or panic text: none while it shuts down, nor for a missing format (which is
// reported as the assertion of the caller's line).
LoggingManager* ManagerFor(const char* format, int line) {
  LoggingManager& manager = LoggingManager::Instance();
  if (manager.ShuttingDown()) return nullptr;
  if (format == nullptr) {
    Common::AssertionFailed("format", kUnit, line);
    return nullptr;
  }
  return &manager;
}

}  // namespace

void TraceSelf(std::int32_t level, const char* format, ...) {
  LoggingManager* const manager = ManagerFor(format, 199);
  if (manager == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  manager->TraceSelfV(level, format, arguments, false);
  va_end(arguments);
}

void TraceSelfInfo(const char* format, ...) {
  LoggingManager* const manager = ManagerFor(format, 229);
  if (manager == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  manager->TraceSelfV(INFORMATION, format, arguments, false);
  va_end(arguments);
}

void TraceSelfRedirected(const char* format, ...) {
  LoggingManager* const manager = ManagerFor(format, 244);
  if (manager == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  manager->TraceSelfV(INFORMATION, format, arguments, true);
  va_end(arguments);
}

void ReportPanic(const char* format, ...) {
  LoggingManager* const manager = ManagerFor(format, 150);
  if (manager == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  manager->ReportPanicV(format, arguments);
  va_end(arguments);
}

void ReportCaught(const char* where) noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& error) {
      ReportPanic("%s: exception caught: %s", where, error.what());
    } catch (...) {
      ReportPanic("%s: exception caught: %s", where, "?");
    }
  } catch (...) {
    // The report itself failed (no memory left): nothing more can be said.
  }
}

}  // namespace Logging
