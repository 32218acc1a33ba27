// Token helpers the network tests share.
#pragma once

#include <windows.h>

namespace network_test {

// Puts an impersonation copy of this process's own token on the thread, where a test stands in for the
// system's anonymous impersonation.
BOOL WINAPI ImpersonateSelf(HANDLE thread);

}  // namespace network_test
