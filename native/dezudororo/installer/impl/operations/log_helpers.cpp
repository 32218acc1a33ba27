#include "dezudororo/installer/impl/operations/log_helpers.h"

#include <cstdint>

#include "logging/logging_api.h"

namespace DezudororoInstaller {
namespace {

std::string Utf8(const std::wstring& text) {
  std::string out;
  Common::EncodeUtf8(out, text.c_str(), text.size());
  return out;
}

}  // namespace

std::string FormatA(const std::string& pattern, const std::wstring& wide, const std::string& narrow) {
  return Common::Format(pattern, {Utf8(wide), narrow});
}

std::string FormatA(const std::string& pattern, const std::string& narrow, const Common::Error& error) {
  return Common::Format(pattern, {narrow, FullText(error)});
}

std::string FullText(const Common::Error& error) {
  return Utf8(Common::FormatErrorChain(error));
}

std::wstring Join(const std::vector<std::wstring>& items, wchar_t separator) {
  return Common::JoinQuoted(items, std::wstring(1, separator), std::wstring());
}

void LogText(const char* channel, int level, const std::string& text) {
  if (text.empty()) return;
  Logging_LogBuffer(channel, level, text.data(), static_cast<std::uint32_t>(text.size()));
}

}  // namespace DezudororoInstaller
