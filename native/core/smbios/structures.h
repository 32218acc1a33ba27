// Walkers over SMBIOS structure data (the bytes after the raw table's header): the structures in order and
// the string set after each formatted area. They read only inside the bytes they are given. No Windows header,
// so that the Linux fuzz target runs them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace SMBIOS {

// The first structure of that type, or null; count 0 walks to the end, another count that many structures.
const std::uint8_t* FindStructure(const std::uint8_t* data, std::size_t length, std::uint32_t count,
                                  std::uint8_t type);

// The structure's string of that 1-based number, or fallback for 0, a number past its strings or an empty
// string; end is the end of the table's data.
std::string GetString(const std::uint8_t* structure, const std::uint8_t* end, std::uint8_t number,
                      const std::string& fallback);

}  // namespace SMBIOS
