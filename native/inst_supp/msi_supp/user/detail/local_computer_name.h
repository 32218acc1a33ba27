// Network::GetLocalComputerName for the units of the account library that include the security headers:
// their logon-type enumerator "Network" collides with the network library's namespace in one unit.
#pragma once

#include <string>

namespace AccountNames::detail {

// The fully qualified DNS name, else the NetBIOS name; empty when neither is known.
std::wstring LocalComputerName();

}  // namespace AccountNames::detail
