/*
 * Builds the agent core's paths: GetDefaultLayout resolves the data home through getDataHome, and
 * TempFile then joins names under it.
 */
#include "zarn/fs/layout.h"

#include <filesystem>

#include "platform/format.h"
#include "platform/os/special_folder.h"

namespace zarn::fs {

namespace stdfs = std::filesystem;
using platform::os::SpecialFolder;

std::string Layout::TempFile(std::string_view name) const {
  // Only joins text, without touching the disk. The name must be relative, since an absolute one
  // would replace everything before it.
  return (stdfs::path(dataHome) / "var" / "run" / corePathToken / name).string();
}

platform::Result<std::string> getDataHome(std::string_view path) {
  if (path.empty()) {
    const std::string app_data = PLATFORM_TRY(platform::os::SpecialFolderPath(SpecialFolder::kCommonAppData));
    return (stdfs::path(app_data) / "Quenlor" / "Agent").string();
  }
  return platform::os::DataFolderOf(path);
}

platform::Result<Layout> GetDefaultLayout() {
  auto home = getDataHome("");
  if (!home) return platform::Failf("failed to get data home: %w", home.error());
  return Layout{.dataHome = std::move(*home)};
}

}  // namespace zarn::fs
