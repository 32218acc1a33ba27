// Configuration names from the management server: every accepted name gives a file inside the unit's folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ovmera/internal/etc/manager.h"
#include "ovmera/internal/fs/fs.h"

// Feeds arbitrary bytes as a configuration name to unitConfigurationPath for one fixed unit. A
// refused name ends the run normally; an accepted one aborts the process when its path lies
// outside the unit's folder, is the folder itself, or is refused or altered by checkedPath.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  auto path = ovmera::etc::unitConfigurationPath("morlent", name);
  if (!path) return 0;
  const std::string folder = ovmera::fs::HomeDir() + "/etc/morlent/";
  auto checked = ovmera::fs::checkedPath(*path, folder);
  if (!path->starts_with(folder) || path->size() == folder.size() || !checked || *checked != *path) {
    std::fprintf(stderr, "name %.*s leaves the unit's folder: %s\n", static_cast<int>(size), name.data(),
                 path->c_str());
    std::abort();
  }
  return 0;
}
