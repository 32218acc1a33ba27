#include "winex/firewall.h"

#include "winex/com.h"
#include "winex/wmi.h"

namespace Windows::Firewall {

const CLSID kPolicy2Clsid = {0xE2B3C97F, 0x6AE1, 0x41AC, {0x81, 0x7A, 0xF6, 0xF9, 0x21, 0x66, 0xD7, 0xDD}};
const CLSID kRuleClsid = {0x2C5BC43E, 0x3369, 0x4C33, {0xAB, 0x0C, 0xBE, 0x94, 0x69, 0x67, 0x7A, 0xF4}};
const CLSID kManagerClsid = {0x304CE942, 0x6E39, 0x40D8, {0x94, 0x3A, 0xB9, 0x13, 0xC4, 0x0C, 0x9C, 0xD4}};
const CLSID kAuthorizedApplicationClsid = {
    0xEC9846B3, 0x2762, 0x4A6B, {0xA2, 0x14, 0x6A, 0xCB, 0x60, 0x34, 0x62, 0xD2}};

namespace {

constexpr wchar_t kAnyAddress[] = L"*";

template <typename Interface>
HRESULT Create(const CLSID& clsid, ComRef<Interface>& object) {
  return detail::g_com_calls.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(Interface),
                                              object.put_void());
}

std::wstring Addresses(const wchar_t* remote_addresses) {
  return remote_addresses != nullptr ? std::wstring(remote_addresses) : std::wstring(kAnyAddress);
}

// Sets one text property through a setter of the object; E_OUTOFMEMORY when the text cannot be made a BSTR.
template <typename Object, typename Setter>
HRESULT PutText(Object* object, Setter setter, const std::wstring& text) {
  const ComBstr value(text);
  if (!value.ok()) return E_OUTOFMEMORY;
  return (object->*setter)(value.get());
}

// The rule of one item of the collection's enumeration; false when the item cannot be read as a rule.
bool ReadRule(VARIANT& item, ComRef<INetFwRule>& rule) {
  if (FAILED(VariantChangeType(&item, &item, 0, VT_DISPATCH)) || item.pdispVal == nullptr) return false;
  return SUCCEEDED(item.pdispVal->QueryInterface(__uuidof(INetFwRule), rule.put_void()));
}

}  // namespace

HRESULT AddApplicationRule(const std::wstring& path, const std::wstring& name, unsigned flags,
                           const wchar_t* remote_addresses) {
  return ApplyApplicationRule(path, name.c_str(), true, flags, remote_addresses);
}

HRESULT RemoveApplicationRule(const std::wstring& path) {
  return ApplyApplicationRule(path, nullptr, false, kInbound | kOutbound, nullptr);
}

HRESULT ApplyApplicationRule(const std::wstring& path, const wchar_t* name, bool add, unsigned flags,
                             const wchar_t* remote_addresses) {
  const ComInitScope com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (com.failed() && com.result() != RPC_E_CHANGED_MODE) return com.result();
  if (IsWindowsVersionOrGreater(6, 0, 0))
    return ApplyRuleWithPolicy2(path, name, add, flags, remote_addresses);
  return ApplyRuleWithFirewallManager(path, name, add, remote_addresses);
}

HRESULT ApplyRuleWithPolicy2(const std::wstring& path, const wchar_t* name, bool add, unsigned flags,
                             const wchar_t* remote_addresses) {
  ComRef<INetFwPolicy2> policy;
  HRESULT result = Create(kPolicy2Clsid, policy);
  if (FAILED(result)) return result;
  ComRef<INetFwRules> rules;
  result = policy->get_Rules(rules.put());
  if (FAILED(result)) return result;
  if (!add) return RemoveRulesOfApplication(rules.get(), path);

  const std::wstring rule_name = name != nullptr ? name : L"";
  result = S_OK;
  if ((flags & kOutbound) != 0)
    result = AddRule(rules.get(), path, rule_name, NET_FW_RULE_DIR_OUT, remote_addresses);
  if (SUCCEEDED(result) && (flags & kInbound) != 0) {
    result = AddRule(rules.get(), path, rule_name, NET_FW_RULE_DIR_IN, remote_addresses);
  }
  return result;
}

HRESULT AddRule(INetFwRules* rules, const std::wstring& path, const std::wstring& name,
                NET_FW_RULE_DIRECTION direction, const wchar_t* remote_addresses) {
  ComRef<INetFwRule> rule;
  HRESULT result = Create(kRuleClsid, rule);
  if (FAILED(result)) return result;
  INetFwRule* r = rule.get();
  // In this order; the first property that cannot be set ends the add.
  if (FAILED(result = PutText(r, &INetFwRule::put_Name, name))) return result;
  if (FAILED(result = PutText(r, &INetFwRule::put_Description, name))) return result;
  if (FAILED(result = PutText(r, &INetFwRule::put_ApplicationName, path))) return result;
  if (FAILED(result = r->put_Profiles(NET_FW_PROFILE2_ALL))) return result;
  if (FAILED(result = r->put_Action(NET_FW_ACTION_ALLOW))) return result;
  if (FAILED(result = r->put_Enabled(VARIANT_TRUE))) return result;
  if (FAILED(result = r->put_Direction(direction))) return result;
  if (FAILED(result = PutText(r, &INetFwRule::put_RemoteAddresses, Addresses(remote_addresses))))
    return result;
  return rules->Add(r);
}

std::vector<std::wstring> GetRuleNamesOfApplication(INetFwRules* rules, const std::wstring& path) {
  std::vector<std::wstring> names;
  ComRef<IUnknown> unknown;
  if (FAILED(rules->get__NewEnum(unknown.put())) || !unknown) return names;
  ComRef<IEnumVARIANT> items;
  if (FAILED(unknown->QueryInterface(__uuidof(IEnumVARIANT), items.put_void())) || !items) return names;
  for (;;) {
    VARIANT item;
    VariantInit(&item);
    ULONG fetched = 0;
    const HRESULT result = items->Next(1, &item, &fetched);
    bool go_on = result == S_OK && fetched == 1;
    if (go_on) {
      ComRef<INetFwRule> rule;
      ComBstr application;
      go_on = ReadRule(item, rule) && SUCCEEDED(rule->get_ApplicationName(application.put()));
      // Same length, same code units.
      if (go_on && application.str() == path) {
        ComBstr name;
        go_on = SUCCEEDED(rule->get_Name(name.put()));
        if (go_on) names.push_back(name.str());
      }
    }
    VariantClear(&item);
    if (!go_on) break;
  }
  return names;
}

HRESULT RemoveRulesOfApplication(INetFwRules* rules, const std::wstring& path) {
  for (const std::wstring& name : GetRuleNamesOfApplication(rules, path)) {
    const ComBstr text(name);
    if (text.ok()) rules->Remove(text.get());
  }
  const ComBstr text(path);
  if (!text.ok()) return E_OUTOFMEMORY;
  return rules->Remove(text.get());
}

HRESULT ApplyRuleWithFirewallManager(const std::wstring& path, const wchar_t* name, bool add,
                                     const wchar_t* remote_addresses) {
  ComRef<INetFwMgr> manager;
  HRESULT result = Create(kManagerClsid, manager);
  if (FAILED(result)) return result;
  ComRef<INetFwPolicy> policy;
  result = manager->get_LocalPolicy(policy.put());
  if (FAILED(result)) return result;
  for (const NET_FW_PROFILE_TYPE type :
       {NET_FW_PROFILE_DOMAIN, NET_FW_PROFILE_STANDARD, NET_FW_PROFILE_CURRENT}) {
    result = SetAuthorizedApplication(type, policy.get(), path, name, add, remote_addresses);
    if (FAILED(result)) break;
  }
  return result;
}

HRESULT SetAuthorizedApplication(NET_FW_PROFILE_TYPE profile_type, INetFwPolicy* policy,
                                 const std::wstring& path, const wchar_t* name, bool add,
                                 const wchar_t* remote_addresses) {
  ComRef<INetFwProfile> profile;
  HRESULT result = policy->GetProfileByType(profile_type, profile.put());
  if (FAILED(result)) return result;
  ComRef<INetFwAuthorizedApplications> applications;
  result = profile->get_AuthorizedApplications(applications.put());
  if (FAILED(result)) return result;
  const ComBstr image(path);
  if (!image.ok()) return E_OUTOFMEMORY;
  ComRef<INetFwAuthorizedApplication> existing;
  const HRESULT lookup = applications->Item(image.get(), existing.put());
  const bool found = SUCCEEDED(lookup) && existing;

  if (!add) {
    if (found) return applications->Remove(image.get());
    return lookup == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : lookup;
  }
  if (found) {
    VARIANT_BOOL enabled = VARIANT_FALSE;
    result = existing->get_Enabled(&enabled);
    if (SUCCEEDED(result) && enabled == VARIANT_FALSE) result = existing->put_Enabled(VARIANT_TRUE);
    return result;
  }
  ComRef<INetFwAuthorizedApplication> application;
  result = Create(kAuthorizedApplicationClsid, application);
  if (FAILED(result)) return result;
  INetFwAuthorizedApplication* a = application.get();
  if (FAILED(result = a->put_ProcessImageFileName(image.get()))) return result;
  if (FAILED(result = PutText(a, &INetFwAuthorizedApplication::put_Name, name != nullptr ? name : L"")))
    return result;
  if (FAILED(result = a->put_Scope(NET_FW_SCOPE_ALL))) return result;
  if (FAILED(result = a->put_IpVersion(NET_FW_IP_VERSION_ANY))) return result;
  if (FAILED(result = a->put_Enabled(VARIANT_TRUE))) return result;
  if (FAILED(result = PutText(a, &INetFwAuthorizedApplication::put_RemoteAddresses,
                              Addresses(remote_addresses)))) {
    return result;
  }
  return applications->Add(a);
}

}  // namespace Windows::Firewall
