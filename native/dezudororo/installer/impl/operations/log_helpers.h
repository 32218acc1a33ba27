// The small formatting and logging helpers with which the installer engine and the application build their
// log lines. Narrow texts are UTF-8; "{0}", "{1}" are filled by Common::Format, other text stays as it is.
//
//   DezudororoInstaller::LogText(nullptr, Common::FormatA("Operation '{0}' has started.", name));
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "common/text_format.h"

struct _log_line_tag;

namespace Common {
// The pattern with "{0}" = the argument.
inline std::string FormatA(const std::string& pattern, const std::string& argument) {
  return Format(pattern, {argument});
}
}  // namespace Common

namespace DezudororoInstaller {

// "{0}" = the wide argument in UTF-8, "{1}" = the narrow one.
std::string FormatA(const std::string& pattern, const std::wstring& wide, const std::string& narrow);
// "{0}" = the narrow argument, "{1}" = the error's full text (its whole chain) in UTF-8.
std::string FormatA(const std::string& pattern, const std::string& narrow, const Common::Error& error);
// The error's full text in UTF-8.
std::string FullText(const Common::Error& error);
// The strings with the separator between them; empty for none.
std::wstring Join(const std::vector<std::wstring>& items, wchar_t separator);
// One line at the level (2 INFORMATION, 4 ERROR_TRACE, ...) on the channel (null: the default channel); an
// empty text writes nothing.
void LogText(const char* channel, int level, const std::string& text);
// At level 2.
inline void LogText(const char* channel, const std::string& text) { LogText(channel, 2, text); }
// One line at the level on the channel with the source tag (file, function, line) of the logging library.
void LogTaggedText(const char* channel, int level, const _log_line_tag* tag, const std::string& text);

}  // namespace DezudororoInstaller
