#pragma once

#include <string>
#include <string_view>

namespace platform::fuzz {

// The fuzz target's scratch folder "<temporary folder>/<name>-XXXXXX", made on the first call and removed
// when the process exits; later calls return the same folder, whatever name they give. Aborts if it cannot be
// made.
const std::string& ScratchFolder(std::string_view name);

}  // namespace platform::fuzz
