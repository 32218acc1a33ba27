// The program's own pieces behind app.h: reading the command line and the configuration file. Private to the
// program and its tests.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"
#include "quorvane/internal/app/detail/config.h"
#include "quorvane/internal/unit/unit.h"

namespace quorvane::app {

// The one option -config (also --config, -config=path); -h prints the usage and succeeds with no path.
platform::Result<std::string> parseConfigPath(const std::vector<std::string>& args);

// Reads the file (joined onto the unit's configuration folder in unit mode), parses it, puts the log file
// under the unit's log folder in unit mode and checks the TLS files.
platform::Result<config> loadConfig(const std::string& path, const unit::Config& unit);

}  // namespace quorvane::app
