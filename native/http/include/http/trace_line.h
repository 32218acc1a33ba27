// The trace lines of the HTTP library. A line about a request starts with its tag letter, a plus sign and its
// sequence number ("S+7: ..." for the server's request 7); a subject follows the number ("S+7 Job: ...").
// Lines go to the channel "http" through TraceText.
//
//   Http::TraceLine(1, Http::kModuleNumber, 'S', request_id, "Job", "created in %u ms", elapsed);
//   Http::TraceErrorLine(4, 'S', request_id, nullptr, error, "send failed");
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error.h"

namespace Http {

// The room of a line, without its closing NUL: a longer message is cut there.
inline constexpr std::size_t kTraceLineRoom = 65536;

// Tag 0: no request. A null or empty subject is none; a null or empty format adds no message.
void TraceLine(std::int32_t level, std::uint16_t module, char tag, std::uint64_t sequence,
               const char* subject, const char* format, ...) __attribute__((format(gnu_printf, 6, 7)));
// The prefix (ended by a blank before a message, else by a line feed), the message and a line feed, then the
// error's text with its causes ("\n|" before each), with the two halves of the error's code.
void TraceErrorLine(std::int32_t level, char tag, std::uint64_t sequence, const char* subject,
                    const Common::Error& error, const char* format, ...)
    __attribute__((format(gnu_printf, 6, 7)));

}  // namespace Http
