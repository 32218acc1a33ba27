// logging.dll's entries for the modules that load the library by name: each bound at its first call through
// the delayed binding (the component keys, else the importer's folder or System32); a library or entry that
// cannot be bound throws Common::Error into the caller. The library's own header declares every stub, so a
// stub that differs from the entry it stands for does not compile.
#include "logging/imports.h"
#include "logging/logging_c.h"
#include "winex/delay_load.h"

namespace {
Windows::DelayLoad::Library g_logging("logging.dll");
}  // namespace

extern "C" {

WINDOWS_DELAY_IMPORT(g_logging, "Logging_BuildLineTag", _log_line_tag*, __cdecl, Logging_BuildLineTag,
                     (_log_line_tag * tag, const char* file, const char* function, std::int32_t line),
                     (tag, file, function, line))
WINDOWS_DELAY_IMPORT(g_logging, "Logging_CheckLevel", std::uint8_t, __cdecl, Logging_CheckLevel,
                     (const char* channel, std::int32_t level), (channel, level))
WINDOWS_DELAY_IMPORT(g_logging, "Logging_GetTracer", _log_tracer*, __cdecl, Logging_GetTracer, (), ())
WINDOWS_DELAY_IMPORT(g_logging, "Logging_Log", void, __cdecl, Logging_Log,
                     (const char* channel, std::int32_t level, const char* format, va_list arguments),
                     (channel, level, format, arguments))
WINDOWS_DELAY_IMPORT(g_logging, "Logging_LogWithTag", void, __cdecl, Logging_LogWithTag,
                     (const char* channel, std::int32_t level, const _log_line_tag* tag, const char* format,
                      va_list arguments),
                     (channel, level, tag, format, arguments))
WINDOWS_DELAY_IMPORT(g_logging, "Logging_LogBuffer", void, __cdecl, Logging_LogBuffer,
                     (const char* channel, std::int32_t level, const char* text, std::uint32_t length),
                     (channel, level, text, length))
WINDOWS_DELAY_IMPORT(g_logging, "Logging_Malloc", void*, __cdecl, Logging_Malloc, (std::uint32_t size), (size))
WINDOWS_DELAY_IMPORT(g_logging, "Logging_SetDefaultChannel", std::uint32_t, __cdecl, Logging_SetDefaultChannel,
                     (const char* channel), (channel))
WINDOWS_DELAY_IMPORT(g_logging, "Logging_TuneChannel", std::uint32_t, __cdecl, Logging_TuneChannel,
                     (const char* channel, const _log_channel_config* record), (channel, record))
WINDOWS_DELAY_IMPORT(g_logging, "Logging_Initialize", std::uint32_t, __cdecl, Logging_Initialize, (), ())
WINDOWS_DELAY_IMPORT(g_logging, "Logging_Deinitialize", bool, __cdecl, Logging_Deinitialize,
                     (std::uint32_t cookie), (cookie))
WINDOWS_DELAY_IMPORT(g_logging, "Logging_FreeChannelConfig", void, __cdecl, Logging_FreeChannelConfig,
                     (_log_channel_config * record), (record))
WINDOWS_DELAY_IMPORT(g_logging, "Logging_LinkChannel", std::uint32_t, __cdecl, Logging_LinkChannel,
                     (const char* channel, const char* target), (channel, target))
WINDOWS_DELAY_IMPORT(g_logging, "Logging_SetErrorFormatter", void, __cdecl, Logging_SetErrorFormatter,
                     (LoggingErrorFormatter formatter), (formatter))
WINDOWS_DELAY_IMPORT(g_logging, "Logging_SetFieldFormatter", void, __cdecl, Logging_SetFieldFormatter,
                     (LoggingFieldFormatter formatter), (formatter))

}  // extern "C"

namespace Logging {

HMODULE ImportedModule() {
  g_logging.Bind("Logging_LogWithTag");
  return static_cast<HMODULE>(g_logging.module());
}

}  // namespace Logging
