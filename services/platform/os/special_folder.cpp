#include "platform/os/special_folder.h"

#include <cstdint>
#include <cstdlib>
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

}  // namespace platform::os
