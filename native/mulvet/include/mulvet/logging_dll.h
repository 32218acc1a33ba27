// The entries of logging.dll the console uses, bound at their first call through the delayed binding (the
// library beside the program or under the component keys); a failure to bind throws Common::Error.
#pragma once

#include <cstdint>

#include "logging/logging_c.h"

namespace Mulvet::Dll {

_log_tracer* Logging_GetTracer();
void* Logging_Malloc(std::uint32_t size);
std::uint32_t Logging_TuneChannel(const char* channel, const _log_channel_config* record);
void Logging_FreeChannelConfig(_log_channel_config* record);
std::uint32_t Logging_LinkChannel(const char* channel, const char* target);
std::uint32_t Logging_Initialize();
bool Logging_Deinitialize(std::uint32_t cookie);
void Logging_SetErrorFormatter(LoggingErrorFormatter formatter);
void Logging_SetFieldFormatter(LoggingFieldFormatter formatter);

}  // namespace Mulvet::Dll
