// Prints the machine's IPv4 addresses as the application library lists them, one a line, for the Linux-side
// comparison with the host's interfaces.
#include <cstdio>

#include "dezudororo/applications/include/common/platform/windows/machine.h"

int main() {
  try {
    for (const std::wstring& address : AppBackup::GetLocalIpAddresses(AppBackup::IpAddressKinds::IPv4)) {
      std::printf("%ls\n", address.c_str());
    }
    return 0;
  } catch (...) {
    std::printf("failed\n");
    return 1;
  }
}
