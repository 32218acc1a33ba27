// The version and build number that the build sets (empty when it sets none).
#pragma once

#include <string_view>

namespace ovmera::cmd::detail {

extern const std::string_view kBuildVersion;
extern const std::string_view kBuildNumber;

}  // namespace ovmera::cmd::detail
