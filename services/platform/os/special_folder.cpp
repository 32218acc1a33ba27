#include "platform/os/special_folder.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/format.h"

namespace platform::os {

namespace {

// E_INVALIDARG, what the shell answers for a folder it does not know.
constexpr std::uint32_t kInvalidArgument = 0x80070057;

std::string FolderRoot() {
  const char* root = std::getenv("DIRLINK_FOLDER_ROOT");
  if (root == nullptr) return {};
  std::string_view r = root;
  while (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
  return r == "/" ? std::string() : std::string(r);
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// base joined with what follows root's text in path (matched without regard to case, so cut by length).
std::string Rebase(const std::string& base, const std::string& path, const std::string& root) {
  std::string_view rest = std::string_view(path).substr(root.size());
  while (rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.empty()) return base;
  return (std::filesystem::path(base) / rest).lexically_normal().string();
}

}  // namespace

Result<std::string> SpecialFolderPath(SpecialFolder folder) {
  std::string_view path;
  switch (folder) {
    case SpecialFolder::kCommonAppData:
      path = "/var/lib";
      break;
    case SpecialFolder::kProgramFiles:
      path = "/opt";
      break;
    case SpecialFolder::kProgramFilesCommon:
      path = "/opt/common";
      break;
  }
  if (path.empty()) return Failf("SHGetFolderPath error %v", kInvalidArgument);
  return FolderRoot() + std::string(path);
}

Result<std::string> DataFolderOf(std::string_view home) {
  const std::string app_data = PLATFORM_TRY(SpecialFolderPath(SpecialFolder::kCommonAppData));
  const std::string common = PLATFORM_TRY(SpecialFolderPath(SpecialFolder::kProgramFilesCommon));
  const std::string program_files = PLATFORM_TRY(SpecialFolderPath(SpecialFolder::kProgramFiles));
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(home), ec);
  if (ec) return Failf("cannot make %q absolute: %v", home, ec.message());
  std::string path = abs.lexically_normal().string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::string lower = Lower(path);
  // Whole folders only: "/opt" must not claim "/optional", as "Program Files" must not claim
  // "Program Files (x86)". The common folder lies inside the program files folder, so it is asked first.
  const auto under = [&](const std::string& root) {
    const std::string r = Lower(root);
    return lower == r || lower.starts_with(r + "/");
  };
  if (under(common)) return Rebase(app_data, path, common);
  if (under(program_files)) return Rebase(app_data, path, program_files);
  return path;
}

}  // namespace platform::os
