/*
 * Implements simple log channels: one that clears its flags on opening, one that writes to the
 * debugger and one that hands records to a tracer object from the configuration. The tracer gets a
 * record in the richest form it carries.
 */
#include "logging/simple_backends.h"

#include <cstring>
#include <memory>

#include "common/assert.h"
#include "common/text.h"

namespace Logging {

// ---- Null

std::uint32_t NullBackend::Open(const char*) {
  config_.flags = 0;
  return LOGGING_RC_NOERROR;
}

// ---- Debugger

void DebuggerBackend::Write(LogRecord& record) {
  const std::uint32_t flags = EffectiveFlags();
  // The parts chosen by the configured flags go out first, each in its own call, so output of
  // other threads can fall between them.
  if (config_.flags & OF_TIMESTAMP) OutputDebugStringA(record.GetTimeStamp(flags));
  if (config_.flags & OF_PNAME) OutputDebugStringA(GetProgramName().c_str());
  if (config_.flags & OF_PID) OutputDebugStringA(record.GetProcessIdText());
  if (config_.flags & OF_TID) OutputDebugStringA(record.GetThreadIdText());
  OutputDebugStringA(record.GetLine(flags, Prefix()).first);
}

// ---- Custom

std::uint32_t CustomBackend::Open(const char*) {
  return config_.TracerIf ? LOGGING_RC_NOERROR : LOGGING_RC_INVALID_PARAM;
}

void CustomBackend::Write(LogRecord& record) {
  _log_tracer* tracer = config_.TracerIf.get();
  if (tracer == nullptr) {
    Common::AssertionFailed("Config.TracerIf", "logging/static/custom_backend", 19);
    return;
  }
  const char* channel = record.GetChannelBaseName();
  // The order matters: a record with fields may also have wideText, and testing that first would
  // lose the fields. The narrow line is converted as the last resort.
  if (record.errorRecord != nullptr) {
    tracer->LogRecord(tracer, channel, record.level, record.errorRecord);
  } else if (record.fields != nullptr) {
    tracer->LogEx(tracer, channel, record.level, record.module, record.code, record.wideText, record.fields,
                  record.fieldCount);
  } else if (record.wideText != nullptr) {
    tracer->Log(tracer, channel, record.level, record.module, record.code, record.wideText);
  } else {
    const auto [line, length] = record.GetLine(EffectiveFlags() | OF_NOLF, Prefix());
    Common::WideChar* wide = nullptr;
    // The converted buffer is freed once Log has returned, so a tracer that keeps the text must
    // copy it.
    const std::unique_ptr<Common::WideChar[]> owned(Common::AsciiToWide(wide, line, length));
    tracer->Log(tracer, channel, record.level, record.module, record.code, wide);
  }
}

}  // namespace Logging
