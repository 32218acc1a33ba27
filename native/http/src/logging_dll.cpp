/*
 * Imports the parameterless function Logging_GetTracer from logging.dll through a delay-load
 * library object.
 */
#include "http/include/http/logging_dll.h"

#include "winex/delay_load.h"

namespace Http::Dll {
namespace {
Windows::DelayLoad::Library g_logging("logging.dll");
}  // namespace

WINDOWS_DELAY_IMPORT(g_logging, "Logging_GetTracer", _log_tracer*, __cdecl, Logging_GetTracer, (), ())

}  // namespace Http::Dll
