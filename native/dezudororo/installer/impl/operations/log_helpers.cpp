#include "dezudororo/installer/impl/operations/log_helpers.h"

#include <cstdarg>
#include <cstdint>

#include "common/text.h"
#include "logging/logging_api.h"

namespace DezudororoInstaller {
namespace {

void LogWithTag(const char* channel, int level, const _log_line_tag* tag, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Logging_LogWithTag(channel, level, tag, format, arguments);
  va_end(arguments);
}

}  // namespace

std::string FormatA(const std::string& pattern, const std::wstring& wide, const std::string& narrow) {
  return Common::Format(pattern, {Common::WideToUtf8(wide), narrow});
}

std::string FormatA(const std::string& pattern, const std::string& narrow, const Common::Error& error) {
  return Common::Format(pattern, {narrow, FullText(error)});
}

std::string FullText(const Common::Error& error) {
  return Common::WideToUtf8(Common::FormatErrorChain(error));
}

std::wstring Join(const std::vector<std::wstring>& items, wchar_t separator) {
  return Common::JoinQuoted(items, std::wstring(1, separator), std::wstring());
}

void LogText(const char* channel, int level, const std::string& text) {
  if (text.empty()) return;
  Logging_LogBuffer(channel, level, text.data(), static_cast<std::uint32_t>(text.size()));
}

void LogTaggedText(const char* channel, int level, const _log_line_tag* tag, const std::string& text) {
  LogWithTag(channel, level, tag, "%s", text.c_str());
}

}  // namespace DezudororoInstaller
