/*
 * Builds the path of a data file below the common application data folder, which is resolved once
 * and then shared by later calls.
 */
#include "fandrel/fandrel.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "platform/os/special_folder.h"

namespace fandrel {

namespace {

const platform::Result<std::string>& CommonAppData() {
  static std::once_flag once;
  static platform::Result<std::string> folder = std::string();
  std::call_once(once, [] {
    folder = platform::os::SpecialFolderPath(platform::os::SpecialFolder::kCommonAppData);
    // Backslashes become slashes, so the path code treats them as separators.
    if (folder) std::ranges::replace(*folder, '\\', '/');
  });
  return folder;
}

}  // namespace

platform::Result<std::string> DataPath(std::string_view file, std::string_view application) {
  const std::string& folder = PLATFORM_TRY(CommonAppData());
  std::filesystem::path path(folder);
  path /= "Quenlor/" + std::string(application);
  // With /=, an absolute file replaces everything before it.
  path /= file;
  return path.lexically_normal().string();
}

}  // namespace fandrel
