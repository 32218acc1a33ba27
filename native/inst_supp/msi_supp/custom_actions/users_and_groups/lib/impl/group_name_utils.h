// The machine account name of a package group: on a domain controller "<host> $ <id>" (the DNS host name,
// for DC01 and Admins "DC01 $ Admins"), elsewhere the identifier itself.
#pragma once

#include <string>

namespace UsersAndGroups {

// Throws 0x450001 "GetComputerNameExW failed." with the Windows error when the host name cannot be had.
std::wstring GetGroupName(const std::wstring& id);

}  // namespace UsersAndGroups
