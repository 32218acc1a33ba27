#include "brimwald_helpers.h"

#include <memory>
#include <vector>

#include "common/text_format.h"
#include "dezudororo/common/file_utils/file_utils.h"
#include "logging/logging_api.h"
#include "settings/settings_api.h"

namespace BrimwaldHelpers {
namespace {

constexpr char kUnitFileSetting[] = "Software/Quenlor/Tollvanis/Settings/BrimwaldUnitFile";

void LogTooBig(std::uint64_t size) {
  const std::string text = Common::Format(
      std::string("brimwald.unit is too big - {0}, it is suspicious. Using default value: {1}"),
      {std::to_string(size), std::to_string(kDefaultPort)});
  try {
    Logging_LogBuffer(nullptr, 3, text.c_str(), static_cast<std::uint32_t>(text.size()));
  } catch (...) {
    // Without logging.dll the line is lost; the default still applies.
  }
}

}  // namespace

bool GetSettingText(const std::string& path, std::wstring& value) {
  Common::Error error;
  std::wstring read;
  Settings_Get(path, read, error);
  if (error && Common::Error::GetCode(error) != 0) return false;
  value = read;
  return true;
}

std::wstring ReadUnitFilePath() {
  std::wstring path;
  try {
    if (!GetSettingText(kUnitFileSetting, path)) return {};
  } catch (const Common::Error&) {
    return {};
  }
  return path;
}

std::uint32_t GetHttpServerPortNumber() {
  const std::wstring path = ReadUnitFilePath();
  if (path.empty()) return kDefaultPort;
  std::unique_ptr<si_file> file;
  try {
    file = FileUtils::OpenFileI(path, false);
  } catch (const Common::Error&) {
    return kDefaultPort;
  }
  if (file == nullptr || file->HasError()) return kDefaultPort;
  const std::uint64_t size = file->Size();
  if (file->HasError()) return kDefaultPort;
  if (size == 0 || size > kMaxUnitFileSize) {
    LogTooBig(size);
    return kDefaultPort;
  }
  std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\0');
  std::uint32_t read = 0;
  file->Read(buffer.data(), static_cast<std::uint32_t>(size), read);
  if (file->HasError() || read != size) return kDefaultPort;
  return PortFromUnitText(buffer.data());
}

}  // namespace BrimwaldHelpers
