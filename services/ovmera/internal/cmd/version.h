// The agent core's build constants: its version, build number and runtime, which the command line prints
// and the local API's status reply reports.
#pragma once

#include <string>
#include <string_view>

namespace ovmera::cmd {

// The executable's base name without its extension.
std::string ProgramName();
// "0.0.0" and "dev" unless the build set them.
std::string Version();
std::string BuildNumber();
// The compiler and the C++ library the program was built with.
std::string RuntimeVersion();
// "quenlor agent core (ovmera) version V (build: B, runtime: R)".
std::string Banner();
// The build's values over the defaults: a version that is not empty, a build number neither empty nor "0".
void SetVersion(std::string_view version, std::string_view build_number);

}  // namespace ovmera::cmd
