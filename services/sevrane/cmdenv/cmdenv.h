// The argument file shipped beside a program ("<program>.pth"): an optional first line "#!<arguments>" and
// one configuration path per line, "#" lines being comments.
//
//   auto env = PLATFORM_TRY(cmdenv::ParseCommandLineEnvironment());
//   if (env) args.insert(args.end(), env->Argv.begin(), env->Argv.end());
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace sevrane::cmdenv {

struct CommandLineEnvironment {
  std::vector<std::string> Argv;
  std::vector<std::string> Configurations;  // absolute paths
};

// The file of the running program; nothing when there is none.
platform::Result<std::optional<CommandLineEnvironment>> ParseCommandLineEnvironment();
// The same for the file at path, whose configuration paths resolve against base_folder.
platform::Result<std::optional<CommandLineEnvironment>> ParseCommandLineEnvironmentFile(
    const std::string& path, const std::string& base_folder);

// Words by shell-like rules: blanks separate, single and double quotes group, a backslash escapes, an
// unquoted
// "#" at the start of a word begins a comment.
platform::Result<std::vector<std::string>> SplitWords(std::string_view text);

}  // namespace sevrane::cmdenv
