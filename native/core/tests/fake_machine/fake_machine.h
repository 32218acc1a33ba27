// One scripted Windows machine behind the Windows layer's replaceable tables, for what Wine only pretends:
// local users, groups and their members (Netapi32), account lookups by name and SID, the rights of the
// security authority, user profiles, and the machine's kind (version, product type, domain role, domain
// controller and computer names). Every call is logged by name; any of them can be made to answer a status.
//
//   winex_test::FakeMachine machine(winex_test::FakeMachine::Kind::kReadOnlyDomainController);
//   machine.AddUser(L"svc");
//   machine.Fail("NetLocalGroupAdd", NERR_GroupExists);
//   ... code under test ...
//   EXPECT_EQ(machine.Count("LsaAddAccountRights"), 1);
//
// The constructor puts the fake into Windows::detail::g_net_api_calls, g_account_calls (the lookups),
// g_lsa_calls, g_profile_calls and g_machine_calls; the destructor puts back what was there. One machine at a
// time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "winex/security.h"
#include "winex/user_iterator.h"
#include "winex/utils.h"

namespace winex_test {

class FakeMachine {
 public:
  enum class Kind { kWorkstation, kDomainController, kReadOnlyDomainController, kWindowsXP };

  struct Account {
    std::wstring domain;  // "" for Everyone
    std::wstring name;
    std::wstring sid;  // SID text
    SID_NAME_USE use;
    std::wstring password;
    std::wstring comment;
    DWORD flags = 0;      // a user's UF_ flags
    DWORD privilege = 0;  // a user's USER_PRIV_ level
  };

  explicit FakeMachine(Kind kind = Kind::kWorkstation);
  ~FakeMachine();
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  // Accounts of the machine's own domain, with the next relative identifier from 1000.
  const Account& AddUser(const std::wstring& name, const std::wstring& password = L"");
  const Account& AddGroup(const std::wstring& name, const std::wstring& comment = L"");
  // A member by SID text; the SID need not belong to a known account (a deleted one).
  void AddMember(const std::wstring& group, const std::wstring& sid);
  // The account is removed; its SID stays among the members of its groups.
  void RemoveAccount(const std::wstring& name);
  // "domain\name" or the name alone, in any case.
  const Account* Find(const std::wstring& name) const;
  const Account* FindSid(const std::wstring& sid) const;
  // The SID texts of a group's members, in order.
  std::vector<std::wstring> Members(const std::wstring& group) const;

  // The calls of that name after the next `after` answer status (a Windows error, an NTSTATUS for the Lsa
  // calls, the last error of the BOOL calls) until Clear.
  void Fail(const std::string& call, DWORD status, int after = 0) { failures_[call] = {status, after}; }
  void Clear(const std::string& call) { failures_.erase(call); }
  int Count(const std::string& call) const;

  Kind kind;
  std::wstring computer = L"HOST";   // the NetBIOS name
  std::wstring dns_host;             // the DNS host label; empty: the NetBIOS name in lower case
  std::wstring domain_flat;          // the domain's NetBIOS name; empty on a workstation
  std::wstring dns_domain;           // empty on a workstation
  std::wstring domain_controller;    // DsGetDcNameW's answer, with the leading backslashes
  DWORD major = 10, minor = 0, service_pack = 0;
  BYTE product_type = VER_NT_WORKSTATION;
  bool before_nt = false;            // GetVersion's top bit
  ULONG role_flags = 0;              // of the role record
  DWORD role_status = 0;             // what the role query answers with its record
  bool role_record = true;           // whether it hands out a record
  std::vector<Account> accounts;
  std::map<std::wstring, std::set<std::wstring>> rights;  // SID text to rights and privileges
  std::set<std::wstring> profiles;                        // SID texts with a user profile
  std::wstring policy_system;        // the system name of the last LsaOpenPolicy ("" for the local one)
  DWORD page_size = 16;              // entries per page of the enumerations
  std::vector<std::string> calls;    // every call, in order
  int open_buffers = 0;              // Netapi32 and role buffers handed out and not freed

  // For the fake's entry points.
  static FakeMachine* current;
  // The call logged, and its scripted status if any.
  std::optional<DWORD> Enter(const char* call);
  std::optional<DWORD> Scripted(const char* call);
  void* Allocate(std::size_t size);
  bool Release(void* block);

 private:
  std::wstring machine_domain() const;
  struct Failure {
    DWORD status;
    int after;
  };
  std::map<std::string, Failure> failures_;
  std::map<std::wstring, std::vector<std::wstring>> members_;  // group name in lower case to SID texts
  std::set<void*> buffers_;
  DWORD next_rid_ = 1000;
  Windows::NetApiCalls net_before_;
  Windows::AccountCalls accounts_before_;
  Windows::LsaCalls lsa_before_;
  Windows::ProfileCalls profiles_before_;
  Windows::MachineCalls machine_before_;
};

}  // namespace winex_test
