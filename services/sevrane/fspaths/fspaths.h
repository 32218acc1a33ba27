// Paths of the configuration with the templates "{appdata}", "{exedir}", "{cwd}" and "{tmp}", resolved
// against a base folder. Paths keep "/" as separator; absolute means starting with "/".
//
//   auto builder = PLATFORM_TRY(fspaths::NewPathBuilder("/var/lib/svc"));
//   std::string db = PLATFORM_TRY(builder->AbsPath("{tmp}/creds.db"));
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace sevrane::fspaths {

class PathBuilder {
 public:
  virtual ~PathBuilder() = default;
  // Templates replaced, then AbsPathOptional against the base folder; "filepath: cannot resolve templates in
  // '%s'" when a brace is left.
  virtual platform::Result<std::string> AbsPath(std::string_view path) const = 0;
};

// "fspaths: got not abs directory for path builder: '%s'" for a folder that is not absolute.
platform::Result<std::shared_ptr<const PathBuilder>> NewPathBuilder(std::string_view base_folder);

// An absolute path unchanged, a relative one joined to base_folder.
std::string AbsPathOptional(std::string_view path, std::string_view base_folder);

// The values of the templates, determined once: the common application data folder, the executable's folder,
// the working folder at first use and the temporary folder. A process that cannot determine the first three
// stops with "Unrecoverable failure on call %s: %v".
struct Templates {
  std::string AppData, ExeDir, ExeName, Cwd, Tmp;
};
const Templates& ProcessTemplates();

}  // namespace sevrane::fspaths
