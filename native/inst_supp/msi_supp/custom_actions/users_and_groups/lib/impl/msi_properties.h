// Installer properties for the users-and-groups actions: a read that gives an absent property as "", a
// write, and the test whether any of a list of properties is set (exactly "1").
//
//   if (UsersAndGroups::GetMsiProperty(*properties, L"DELETE_ALL_SETTINGS") == L"1") ...
#pragma once

#include <string>
#include <vector>

#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"

namespace UsersAndGroups {

// Throws 0x450001 "Failed to read property '<name>'." when the installer refuses the read.
std::wstring GetMsiProperty(CustomActionFramework::PropertyStorageApi& properties, const std::wstring& name);
// Throws 0x450001 "Failed to set property '<name>'." when the installer refuses the write.
void SetMsiProperty(CustomActionFramework::PropertyStorageApi& properties, const std::wstring& name,
                    const std::wstring& value);
// True at the first property whose value is exactly "1"; false for an empty list. Read failures propagate.
bool IsAnyPropertySet(CustomActionFramework::PropertyStorageApi& properties,
                      const std::vector<std::wstring>& names);

}  // namespace UsersAndGroups
