// The uninstaller's log folder and the file channel that writes bootstrapper.log into it. The folder is set
// once at start-up (the command line's log-dir, else DezudororoInstaller::GetDefaultLogDirectory), then the
// channel "file" becomes the default channel, so every line logged without a channel name lands there.
//
//   HalbrinInstaller::SetLogDirectory(DezudororoInstaller::GetDefaultLogDirectory());
//   HalbrinInstaller::SetUpFileLog();
#pragma once

#include <cstdint>
#include <string>

#include "logging/logging_c.h"

namespace HalbrinInstaller {

// "Failed to create directory '{0}' for the log.": the path makes no directory object.
inline constexpr std::uint32_t kLogDirectoryErrorCode = 0x00627552;
inline constexpr wchar_t kLogFileName[] = L"bootstrapper.log";
inline constexpr char kFileChannel[] = "file";

// Creates the folder with its parents and records its full path. A path the file library cannot open
// throws kLogDirectoryErrorCode over the library's error; a folder that cannot be created is recorded all
// the same (its log simply cannot be written).
void SetLogDirectory(const std::wstring& path);
// Empty before SetLogDirectory.
std::wstring GetLogDirectory();
// The log folder joined with bootstrapper.log.
std::wstring GetLogFilePath();
// Tunes the channel "file" to append to GetLogFilePath (10 MiB, every level, time stamp with zone, no thread
// ids) and makes it the default channel, also when the tuning fails.
void SetUpFileLog();

namespace detail {
// The two calls into the logging library; tests replace them.
struct LogChannelCalls {
  std::uint32_t (*tune)(const char* channel, const _log_channel_config* record);
  std::uint32_t (*set_default)(const char* channel);
};
extern LogChannelCalls g_log_channel_calls;
}  // namespace detail

}  // namespace HalbrinInstaller
