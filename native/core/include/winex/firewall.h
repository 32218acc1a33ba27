// Windows Firewall through its COM interfaces: allow a program through the firewall or take that permission
// away. Windows Vista and later get rules of the rule-based policy (INetFwPolicy2, INetFwRule); older systems
// an authorized-application entry in the domain, standard and current profiles (INetFwMgr).
//
//   HRESULT result = Windows::Firewall::RemoveApplicationRule(L"C:\\Program Files\\Agent\\agent.exe");
//   result = Windows::Firewall::AddApplicationRule(path, L"AgentIn", Windows::Firewall::kInbound,
//   L"10.0.0.0/8");
//
// Nothing throws; every failure is an HRESULT. Each call runs on the calling thread inside its own COM scope,
// and its objects come through Windows::detail::g_com_calls (winex/com.h).
#pragma once

#include <windows.h>

#include <netfw.h>

#include <string>
#include <vector>

namespace Windows::Firewall {

// Direction flags of an add.
inline constexpr unsigned kInbound = 1;
inline constexpr unsigned kOutbound = 2;

// The class identifiers the access creates (in-process servers).
extern const CLSID kPolicy2Clsid;                // INetFwPolicy2
extern const CLSID kRuleClsid;                   // INetFwRule
extern const CLSID kManagerClsid;                // INetFwMgr
extern const CLSID kAuthorizedApplicationClsid;  // INetFwAuthorizedApplication

// An allow rule named name for the program, for the directions of flags (outbound first; no inbound rule when
// the outbound one failed); remote addresses null: any ("*").
HRESULT AddApplicationRule(const std::wstring& path, const std::wstring& name, unsigned flags,
                           const wchar_t* remote_addresses);
// Every rule of the program (as far as the rule collection can be read) and the rule named like its path.
HRESULT RemoveApplicationRule(const std::wstring& path);
// The common body: a COM scope (a thread of another apartment model goes on with it), then the access of the
// running Windows version.
HRESULT ApplyApplicationRule(const std::wstring& path, const wchar_t* name, bool add, unsigned flags,
                             const wchar_t* remote_addresses);

HRESULT ApplyRuleWithPolicy2(const std::wstring& path, const wchar_t* name, bool add, unsigned flags,
                             const wchar_t* remote_addresses);
HRESULT ApplyRuleWithFirewallManager(const std::wstring& path, const wchar_t* name, bool add,
                                     const wchar_t* remote_addresses);

// A new enabled allow rule in all profiles. Every property is checked: when one cannot be set, no rule is
// added and that HRESULT is the result.
HRESULT AddRule(INetFwRules* rules, const std::wstring& path, const std::wstring& name,
                NET_FW_RULE_DIRECTION direction, const wchar_t* remote_addresses);
// The names of the rules whose application is exactly path (no case folding), in enumeration order; the walk
// ends at the first rule it cannot read.
std::vector<std::wstring> GetRuleNamesOfApplication(INetFwRules* rules, const std::wstring& path);
// Removes those rules, then the rule named like path, whose HRESULT is the result.
HRESULT RemoveRulesOfApplication(INetFwRules* rules, const std::wstring& path);

// One profile's authorized-application entry of the program: added (or an existing one enabled, its name and
// addresses kept), or removed (a missing entry is no failure).
HRESULT SetAuthorizedApplication(NET_FW_PROFILE_TYPE profile_type, INetFwPolicy* policy,
                                 const std::wstring& path, const wchar_t* name, bool add,
                                 const wchar_t* remote_addresses);

}  // namespace Windows::Firewall
