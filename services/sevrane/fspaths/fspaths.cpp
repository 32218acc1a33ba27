#include "sevrane/fspaths/fspaths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/format.h"
#include "platform/os/executable.h"
#include "platform/os/special_folder.h"

namespace sevrane::fspaths {

namespace {

[[noreturn]] void Unrecoverable(std::string_view call, std::string_view cause) {
  std::fprintf(stderr, "%s\n",
               platform::Sprintf("Unrecoverable failure on call %s: %v", call, cause).c_str());
  std::exit(1);
}

Templates Determine() {
  Templates t;
  auto path = platform::os::ExecutablePath();
  if (!path) Unrecoverable("executable path", path.error().Message());
  const std::filesystem::path exe = *path;
  std::error_code ec;
  t.ExeDir = exe.parent_path().string();
  t.ExeName = exe.stem().string();
  auto appdata = platform::os::SpecialFolderPath(platform::os::SpecialFolder::kCommonAppData);
  if (!appdata) Unrecoverable("SHGetFolderPathW", appdata.error().Message());
  t.AppData = *appdata;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) Unrecoverable("working folder", ec.message());
  t.Cwd = cwd.string();
  const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  t.Tmp = ec ? "/tmp" : tmp.string();
  while (t.Tmp.size() > 1 && t.Tmp.back() == '/') t.Tmp.pop_back();
  return t;
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

class PathBuilderImpl final : public PathBuilder {
 public:
  explicit PathBuilderImpl(std::string base) : base_(std::move(base)) {}

  platform::Result<std::string> AbsPath(std::string_view path) const override {
    std::string out(path);
    if (out.find_first_of("{}") != std::string::npos) {
      const Templates& t = ProcessTemplates();
      ReplaceAll(out, "{appdata}", t.AppData);
      ReplaceAll(out, "{exedir}", t.ExeDir);
      ReplaceAll(out, "{cwd}", t.Cwd);
      ReplaceAll(out, "{tmp}", t.Tmp);
      if (out.find_first_of("{}") != std::string::npos) {
        return platform::Failf("filepath: cannot resolve templates in '%s'", path);
      }
    }
    return AbsPathOptional(out, base_);
  }

 private:
  std::string base_;
};

}  // namespace

const Templates& ProcessTemplates() {
  static const Templates templates = Determine();
  return templates;
}

platform::Result<std::shared_ptr<const PathBuilder>> NewPathBuilder(std::string_view base_folder) {
  if (!base_folder.starts_with('/')) {
    return platform::Failf("fspaths: got not abs directory for path builder: '%s'", base_folder);
  }
  return std::make_shared<PathBuilderImpl>(std::string(base_folder));
}

std::string AbsPathOptional(std::string_view path, std::string_view base_folder) {
  if (path.starts_with('/')) return std::filesystem::path(path).lexically_normal().string();
  return (std::filesystem::path(base_folder) / path).lexically_normal().string();
}

}  // namespace sevrane::fspaths
