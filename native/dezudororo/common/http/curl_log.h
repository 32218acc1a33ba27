// The library's own log lines and its easy handles.
#pragma once

#include <memory>

#include "dezudororo/common/http/include/http/curl_transport.h"

namespace Http::Curl::CurlDetails {

inline constexpr int kDebugLevel = 1;
inline constexpr int kInfoLevel = 2;
inline constexpr int kErrorLevel = 4;

bool LogEnabled(const char* channel, int level);
// printf-style on the channel (null: the default one); nothing when no log is bound.
void Log(const char* channel, int level, const char* function, const char* format, ...)
    __attribute__((format(gnu_printf, 4, 5)));

// A new easy handle, released with curl_easy_cleanup by its last owner; throws 0x2470007 when none can be made.
// At debug level of channel "curl" the debug trace is installed.
std::shared_ptr<void> MakeHandle();

}  // namespace Http::Curl::CurlDetails
