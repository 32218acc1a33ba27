// Two small address helpers of the network library: the local computer's name and the prefix length of an
// IPv4 mask.
#pragma once

#include <cstdint>
#include <string>

namespace Network {

// The physical fully qualified DNS name, else the NetBIOS name; false (name unchanged) when neither is known.
bool GetLocalComputerName(std::wstring& name);

// The number of leading one bits of a mask in network byte order; 255 (and an assertion) when its one bits
// are not contiguous from the top.
void MaskToPrefixLength(std::uint8_t& prefix, std::uint32_t mask);

}  // namespace Network
