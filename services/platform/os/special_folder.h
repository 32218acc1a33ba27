// The shell's special folders on Linux: each folder is a fixed FHS path, placed under $DIRLINK_FOLDER_ROOT
// when that is set (so tests can use a temporary root).
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::os {

// The folders the programs ask for, numbered as the shell numbers them.
enum class SpecialFolder {
  kCommonAppData = 35,       // /var/lib
  kProgramFiles = 38,        // /opt
  kProgramFilesCommon = 43,  // /opt/common
};

// The folder's path, without a trailing separator. A folder with no FHS path fails with
// "SHGetFolderPath error %v" (the shell's invalid-argument result), as the shell does.
Result<std::string> SpecialFolderPath(SpecialFolder folder);

// The data folder of a program installed in home: a home in the common program files folder, or else in the
// program files folder (compared without regard to case, by whole folders), has its data in the same
// relative place under the common application data folder; any other home keeps its data in itself. home
// is made absolute and clean first.
Result<std::string> DataFolderOf(std::string_view home);

}  // namespace platform::os
