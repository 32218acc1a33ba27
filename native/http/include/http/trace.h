// How the HTTP library's trace lines leave it: its trace entry feeds the core's trace hook, where the
// library's binding to logging.dll (a `Logging::Bind` sink, logging.dll bound at the first line) hands every
// line, whatever its level, to the logging library's tracer.
//
//   Http::StartTracing();                        // while the library loads
//   Http::TraceText("http", 2, 660, 0, "ready");  // the first line loads logging.dll
//   Http::StopTracing();                         // while it unloads
//
// Levels: 1 debug lines, 2 start-up lines, 3 warnings, 4 errors, 5 assertion failures.
#pragma once

#include <cstdint>

#include "logging/logging_api.h"

namespace Http {

inline constexpr char kTraceChannel[] = "http";
inline constexpr std::uint16_t kModuleNumber = 660;

// Widens each byte of the text to one unit and traces it through the core's hook.
void TraceText(const char* channel, std::int32_t level, std::uint16_t module, std::uint16_t code,
               const char* text);
// The assertion hook of the library: the report on the default channel.
void TraceAssertion(int level, std::uint32_t module, std::uint32_t code, const char* text);

// The library's one binding to logging.dll.
Logging::Bind& LoggingBinding();

// Start-up: registers the binding, sets the threshold to 1, switches the default handler off and installs the
// assertion hook. Unload: unregisters the binding (the sink registry then goes with it).
void StartTracing();
void StopTracing();

}  // namespace Http
