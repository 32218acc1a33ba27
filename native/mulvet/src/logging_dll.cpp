#include "mulvet/include/mulvet/logging_dll.h"

#include "winex/delay_load.h"

namespace Mulvet::Dll {
namespace {
Windows::DelayLoad::Library g_logging("logging.dll");
}  // namespace

WINDOWS_DELAY_IMPORT(g_logging, "Logging_GetTracer", _log_tracer*, __cdecl, Logging_GetTracer, (), ())
WINDOWS_DELAY_IMPORT(g_logging, "Logging_Malloc", void*, __cdecl, Logging_Malloc, (std::uint32_t size),
                     (size))
WINDOWS_DELAY_IMPORT(g_logging, "Logging_TuneChannel", std::uint32_t, __cdecl, Logging_TuneChannel,
                     (const char* channel, const _log_channel_config* record), (channel, record))
WINDOWS_DELAY_IMPORT(g_logging, "Logging_FreeChannelConfig", void, __cdecl, Logging_FreeChannelConfig,
                     (_log_channel_config * record), (record))
WINDOWS_DELAY_IMPORT(g_logging, "Logging_LinkChannel", std::uint32_t, __cdecl, Logging_LinkChannel,
                     (const char* channel, const char* target), (channel, target))
WINDOWS_DELAY_IMPORT(g_logging, "Logging_Initialize", std::uint32_t, __cdecl, Logging_Initialize, (), ())
WINDOWS_DELAY_IMPORT(g_logging, "Logging_Deinitialize", bool, __cdecl, Logging_Deinitialize,
                     (std::uint32_t cookie), (cookie))
WINDOWS_DELAY_IMPORT(g_logging, "Logging_SetErrorFormatter", void, __cdecl, Logging_SetErrorFormatter,
                     (LoggingErrorFormatter formatter), (formatter))
WINDOWS_DELAY_IMPORT(g_logging, "Logging_SetFieldFormatter", void, __cdecl, Logging_SetFieldFormatter,
                     (LoggingFieldFormatter formatter), (formatter))

}  // namespace Mulvet::Dll
