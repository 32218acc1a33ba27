#include "network/addr_supp.h"

#include <winsock2.h>
#include <windows.h>

#include "common/assert.h"
#include "winex/computer_name.h"

namespace Network {

bool GetLocalComputerName(std::wstring& name) {
  wchar_t buffer[256] = {};
  DWORD size = 256;
  if (!Windows::GetMachineComputerName(ComputerNamePhysicalDnsFullyQualified, buffer, &size)) {
    size = 256;
    if (!Windows::GetMachineComputerName(ComputerNamePhysicalNetBIOS, buffer, &size)) return false;
  }
  name.assign(buffer, size);
  return true;
}

void MaskToPrefixLength(std::uint8_t& prefix, std::uint32_t mask) {
  const std::uint32_t host = ntohl(mask);
  // Contiguous from the top: the complement and the negation share no bit.
  if ((~host & (0u - host)) != 0) {
    prefix = 255;
    Common::AssertionFailed("!\"Invalid mask detected.\"", "core\\network\\addr_supp", __LINE__);
    return;
  }
  prefix = host == 0 ? 0 : static_cast<std::uint8_t>(32 - __builtin_ctz(host));
}

}  // namespace Network
