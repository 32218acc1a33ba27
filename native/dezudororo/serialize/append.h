// Appending text written in place, with no zero fill and no temporary.
#pragma once

#include <cstddef>
#include <string>

namespace Serialization::detail {

// Makes room for up to room characters at the end of out; write(at) fills them from at and gives the end of what
// it wrote, which becomes the end of out. The size that resize_and_overwrite hands its operation is not used: some
// standard libraries hand the grown capacity there instead of the size asked for.
template <typename Write>
void AppendInPlace(std::string& out, std::size_t room, Write write) {
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + room, [&](char* data, std::size_t) {
    return static_cast<std::size_t>(write(data + at) - data);
  });
}

}  // namespace Serialization::detail
