#include "mavrin/mavrin.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/format.h"
#include "platform/os/registry.h"
#include "platform/os/special_folder.h"

namespace mavrin {

namespace stdfs = std::filesystem;

namespace {

std::string Slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::string Under(const std::string& base, std::string_view a, std::string_view b = {},
                  std::string_view c = {}) {
  std::string out = base;
  for (std::string_view part : {a, b, c}) {
    if (!part.empty()) out += "/" + std::string(part);
  }
  return out;
}

// Creates dir and its missing parents with mode 0755 (the trusted authorities' bundle lies in one of them).
platform::Result<void> MakeFolder(const stdfs::path& dir) {
  std::error_code ec;
  if (stdfs::exists(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) PLATFORM_TRY(MakeFolder(dir.parent_path()));
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return platform::Failf("mkdir %s: %s", dir.string(), std::strerror(errno));
  }
  return {};
}

}  // namespace

std::string systemFolder() {
  auto folder = platform::os::SpecialFolderPath(platform::os::SpecialFolder::kCommonAppData);
  return folder ? Slashes(*folder) : std::string();
}

std::string installationFolder() {
  auto value = platform::os::ReadLocalMachineValue("SOFTWARE\\Quenlor\\Installer", "TargetDir");
  return value ? Slashes(value->data) : std::string();
}

std::string logFolder(std::string_view vendor, std::string_view application) {
  return Under(systemFolder(), vendor, application, "Logs");
}
std::string runtimeFolder(std::string_view vendor, std::string_view application) {
  return Under(systemFolder(), vendor, application);
}
std::string dataFolder(std::string_view vendor, std::string_view application) {
  return Under(systemFolder(), vendor, application);
}
std::string binaryFolder(std::string_view, std::string_view application) {
  return Under(installationFolder(), application);
}
std::string configFolder(std::string_view, std::string_view application) {
  return Under(installationFolder(), application);
}

Locator Path(std::string vendor, std::string application) {
  return [vendor = std::move(vendor), application = std::move(application)](
             std::string_view kind, std::string_view file) -> platform::Result<std::string> {
    std::string base;
    if (const char* env = std::getenv("MAVRIN"); env != nullptr && *env != '\0') {
      std::error_code ec;
      const stdfs::path abs = stdfs::absolute(env, ec);
      if (ec) return platform::Failf("location.Path: %v", ec.message());
      base = abs.string();
    } else if (kind == "log") {
      base = logFolder(vendor, application);
    } else if (kind == "data") {
      base = dataFolder(vendor, application);
    } else if (kind == "binary") {
      base = binaryFolder(vendor, application);
    } else if (kind == "config") {
      base = configFolder(vendor, application);
    } else if (kind == "runtime") {
      base = runtimeFolder(vendor, application);
    } else {
      base = ".";
    }
    if (auto made = MakeFolder(base); !made) return platform::Failf("location.Path: %v", made.error());
    return base + "/" + std::string(file);
  };
}

}  // namespace mavrin
