/*
 * Holds the folder's path in a function-local static, whose thread-safe initialisation makes the
 * folder and registers its removal exactly once.
 */
#include "platform/fuzz/scratch.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace platform::fuzz {

const std::string& ScratchFolder(std::string_view name) {
  // Never destroyed, so the exit handler that removes it still finds it.
  static const std::string* const dir = [name] {
    std::string tmpl = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
    // The X's are replaced in place, so tmpl then holds the real path.
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("scratch folder");
      std::abort();
    }
    const auto* made = new std::string(std::move(tmpl));
    std::atexit([] {
      std::error_code ec;
      // With an error_code, a failed removal does not throw out of the exit handler.
      std::filesystem::remove_all(*dir, ec);
    });
    return made;
  }();
  return *dir;
}

}  // namespace platform::fuzz
