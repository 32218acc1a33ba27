// Account rights and privileges ("SeServiceLogonRight", "SeBackupPrivilege") of an account given by its SID,
// granted and tested through the local security authority's policy (Windows::detail::g_lsa_calls).
//
//   UsersAndGroups::AddAccountPrivilege(sid, L"SeServiceLogonRight");   // throws 0x450001
//   if (UsersAndGroups::HasAccountPrivilege(sid, L"SeServiceLogonRight")) ...
#pragma once

#include <string>

#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/sid_holder.h"

namespace UsersAndGroups {

// Grants the right (again, without error, when the account holds it). Throws 0x450001 "LsaOpenPolicy
// failed" or "LsaAddAccountRights failed" with the authority's status as Windows error.
void AddAccountPrivilege(const SidHolder& account, const std::wstring& privilege);
// True when the account holds exactly that right (case counts); false also when its rights cannot be
// listed. Throws only when the policy cannot be opened.
bool HasAccountPrivilege(const SidHolder& account, const std::wstring& privilege);

}  // namespace UsersAndGroups
