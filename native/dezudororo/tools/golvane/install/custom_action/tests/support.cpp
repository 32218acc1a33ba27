#include "dezudororo/tools/golvane/install/custom_action/tests/support.h"

#include <atomic>
#include <sstream>

namespace registration_test {
namespace {

namespace fs = std::filesystem;

fs::path OwnFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(std::wstring(path, length)).parent_path();
}

}  // namespace

ToolFolder::ToolFolder() {
  static std::atomic<int> counter{0};
  const fs::path folder =
      fs::temp_directory_path() /
      (L"registration_tool_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(counter++));
  // Windows reuses process ids, so a folder of this name may be left over, and copy_file fails
  // when its target exists.
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::copy_file(OwnFolder() / L"golvane_stand_in.exe", folder / L"golvane.exe");
  path_ = folder.wstring();
}

ToolFolder::~ToolFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void ToolFolder::Script(const std::wstring& key, const std::vector<std::string>& lines) const {
  std::ofstream out(fs::path(path_) / (L"script_" + key + L".txt"), std::ios::binary);
  for (const std::string& line : lines) out << line << '\n';
}

std::vector<std::vector<std::string>> ToolFolder::Calls(const std::wstring& key) const {
  std::vector<std::vector<std::string>> runs;
  std::ifstream in(fs::path(path_) / (L"calls_" + key + L".txt"), std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> arguments;
    std::istringstream pieces(line);
    // An empty line gives a run without arguments; a missing file gives no runs.
    for (std::string piece; std::getline(pieces, piece, '\x1f');) arguments.push_back(piece);
    runs.push_back(arguments);
  }
  return runs;
}

}  // namespace registration_test
