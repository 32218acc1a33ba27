// fandrel: where a service program keeps its data files.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace fandrel {

// <common application data>/Quenlor/<application>/<file>, cleaned. The common application data folder is looked
// up once per process, on first use; when that lookup fails, every call fails with its error.
platform::Result<std::string> DataPath(std::string_view file, std::string_view application);

}  // namespace fandrel
