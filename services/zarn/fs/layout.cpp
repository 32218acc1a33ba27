#include "zarn/fs/layout.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/format.h"
#include "platform/os/special_folder.h"

namespace zarn::fs {

namespace stdfs = std::filesystem;
using platform::os::SpecialFolder;
using platform::os::SpecialFolderPath;

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// base joined with what follows root's text in path (matched without regard to case, so cut by length).
std::string Rebase(const std::string& base, const std::string& path, const std::string& root) {
  std::string_view rest = std::string_view(path).substr(root.size());
  while (rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.empty()) return base;
  return (stdfs::path(base) / rest).lexically_normal().string();
}

}  // namespace

std::string Layout::TempFile(std::string_view name) const {
  return (stdfs::path(dataHome) / "var" / "run" / corePathToken / name).string();
}

platform::Result<std::string> getDataHome(std::string_view path) {
  const std::string app_data = PLATFORM_TRY(SpecialFolderPath(SpecialFolder::kCommonAppData));
  if (path.empty()) return (stdfs::path(app_data) / "Quenlor" / "Agent").string();
  const std::string common = PLATFORM_TRY(SpecialFolderPath(SpecialFolder::kProgramFilesCommon));
  const std::string program_files = PLATFORM_TRY(SpecialFolderPath(SpecialFolder::kProgramFiles));
  std::error_code ec;
  stdfs::path abs = stdfs::absolute(stdfs::path(path), ec);
  if (ec) return platform::Failf("cannot make %q absolute: %v", path, ec.message());
  abs = abs.lexically_normal();
  const std::string lower = Lower(abs.string());
  // Whole folders only: "/opt" must not claim "/optional", as "Program Files" must not claim
  // "Program Files (x86)".
  const auto under = [&](const std::string& root) {
    const std::string r = Lower(root);
    return lower == r || lower.starts_with(r + "/");
  };
  if (under(common)) return Rebase(app_data, abs.string(), common);
  if (under(program_files)) return Rebase(app_data, abs.string(), program_files);
  return abs.string();
}

platform::Result<Layout> GetDefaultLayout() {
  auto home = getDataHome("");
  if (!home) return platform::Failf("failed to get data home: %w", home.error());
  return Layout{.dataHome = std::move(*home)};
}

}  // namespace zarn::fs
