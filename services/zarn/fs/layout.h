// The agent core's file layout as its clients see it: the data home and the files under it.
//
// The data home is <common application data>/Quenlor/Agent for an agent core installed under the program
// files folder; the special folders come from the platform's stand-in (platform/os/special_folder.h).
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace zarn::fs {

struct Layout {
  std::string dataHome;
  std::string corePathToken = "ovmera";

  // <dataHome>/var/run/<corePathToken>/<name>
  std::string TempFile(std::string_view name) const;
};

// The layout of the default installation. Failure: "failed to get data home: %w".
platform::Result<Layout> GetDefaultLayout();

// The data home for an installation folder: empty gives the default data home; any other folder maps by the
// platform's one rule, platform::os::DataFolderOf (the agent core's own layout uses it too): a folder in the common
// program files folder, or else in the program files folder (compared without regard to case), maps to
// the same relative place in the common application data folder; any other folder is its own data home
// (made absolute).
platform::Result<std::string> getDataHome(std::string_view path);

}  // namespace zarn::fs
