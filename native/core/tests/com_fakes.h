// Test helper: a scripted WMI and a scripted Windows Firewall behind the Windows layer's COM calls
// (Windows::detail::g_com_calls), for one scope. Every object records its calls; answers come from per-call
// queues of HRESULTs (S_OK once a queue is empty).
//
//   winex_test::FakeFirewall firewall;  // Windows::detail::g_com_calls hands out its objects until it goes
//   firewall.Answer(L"Add", E_ACCESSDENIED);
//   Windows::Firewall::AddApplicationRule(path, L"In", 3, nullptr);
//   EXPECT_EQ(firewall.rules.size(), 0u);
#pragma once

#include <windows.h>

#include <deque>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "com_stubs.h"
#include "winex/com.h"
#include "winex/firewall.h"

namespace winex_test {

// The queued answers of named calls and the calls made, in order.
struct CallScript {
  std::map<std::wstring, std::deque<HRESULT>> answers;
  std::vector<std::wstring> calls;

  void Answer(const std::wstring& call, HRESULT result) { answers[call].push_back(result); }
  HRESULT Take(const std::wstring& call, const std::wstring& detail = {}) {
    calls.push_back(detail.empty() ? call : call + L" " + detail);
    auto& queue = answers[call];
    if (queue.empty()) return S_OK;
    const HRESULT result = queue.front();
    queue.pop_front();
    return result;
  }
};

inline std::wstring Text(BSTR text) {
  return text != nullptr ? std::wstring(text, SysStringLen(text)) : L"";
}
inline BSTR Copy(const std::wstring& text) {
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// Puts the process's COM entries back at the end of the scope.
struct ComEntriesScope {
  ComEntriesScope() : before(Windows::detail::g_com_calls) {}
  ~ComEntriesScope() { Windows::detail::g_com_calls = before; }
  Windows::ComCalls before;
};

// ---- Firewall

struct FirewallRuleRecord {
  std::wstring name, description, application, remote_addresses;
  long profiles = 0;
  NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_MAX;
  bool unreadable = false;  // its application name cannot be read
};

struct AuthorizedApplicationRecord {
  std::wstring image, name, remote_addresses;
  NET_FW_SCOPE scope = NET_FW_SCOPE_MAX;
  NET_FW_IP_VERSION ip_version = NET_FW_IP_VERSION_MAX;
  VARIANT_BOOL enabled = VARIANT_FALSE;
};

class FakeFirewall;
inline FakeFirewall* g_firewall = nullptr;

class FakeFirewall : public CallScript {
 public:
  FakeFirewall() {
    g_firewall = this;
    Windows::detail::g_com_calls.CoCreateInstance = &Create;
  }
  ~FakeFirewall() { g_firewall = nullptr; }
  FakeFirewall(const FakeFirewall&) = delete;
  FakeFirewall& operator=(const FakeFirewall&) = delete;

  // The rule collection of the policy (Vista and later).
  std::vector<FirewallRuleRecord> rules;
  // The authorized applications of the profiles 0 to 2 (before Vista).
  std::map<int, std::list<AuthorizedApplicationRecord>> profiles;

  static HRESULT WINAPI Create(REFCLSID clsid, LPUNKNOWN, DWORD context, REFIID iid, LPVOID* object);

 private:
  ComEntriesScope entries_;
};

class FakeRule final : public INetFwRuleStub {
 public:
  explicit FakeRule(FirewallRuleRecord record = {}) : record(std::move(record)) {}
  FirewallRuleRecord record;

  HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override {
    const HRESULT result = g_firewall->Take(L"get_Name");
    if (SUCCEEDED(result)) *name = Copy(record.name);
    return result;
  }
  HRESULT STDMETHODCALLTYPE get_ApplicationName(BSTR* name) override {
    if (record.unreadable) return E_ACCESSDENIED;
    *name = Copy(record.application);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Name(BSTR name) override { return Set(L"put_Name", record.name, name); }
  HRESULT STDMETHODCALLTYPE put_Description(BSTR text) override {
    return Set(L"put_Description", record.description, text);
  }
  HRESULT STDMETHODCALLTYPE put_ApplicationName(BSTR name) override {
    return Set(L"put_ApplicationName", record.application, name);
  }
  HRESULT STDMETHODCALLTYPE put_RemoteAddresses(BSTR text) override {
    return Set(L"put_RemoteAddresses", record.remote_addresses, text);
  }
  HRESULT STDMETHODCALLTYPE put_Profiles(LONG profiles) override {
    record.profiles = profiles;
    return g_firewall->Take(L"put_Profiles");
  }
  HRESULT STDMETHODCALLTYPE put_Action(NET_FW_ACTION action) override {
    record.action = action;
    return g_firewall->Take(L"put_Action");
  }
  HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL enabled) override {
    record.enabled = enabled;
    return g_firewall->Take(L"put_Enabled");
  }
  HRESULT STDMETHODCALLTYPE put_Direction(NET_FW_RULE_DIRECTION direction) override {
    record.direction = direction;
    return g_firewall->Take(L"put_Direction");
  }

 private:
  HRESULT Set(const wchar_t* call, std::wstring& field, BSTR value) {
    field = Text(value);
    return g_firewall->Take(call);
  }
};

class FakeRuleItems final : public IEnumVARIANTStub {
 public:
  explicit FakeRuleItems(std::vector<FirewallRuleRecord> items) : items_(std::move(items)) {}
  HRESULT STDMETHODCALLTYPE Next(ULONG, VARIANT* item, ULONG* fetched) override {
    *fetched = 0;
    if (next_ == items_.size()) return S_FALSE;
    item->vt = VT_DISPATCH;
    item->pdispVal = new FakeRule(items_[next_++]);
    *fetched = 1;
    return S_OK;
  }

 private:
  std::vector<FirewallRuleRecord> items_;
  std::size_t next_ = 0;
};

class FakeRules final : public INetFwRulesStub {
 public:
  HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** items) override {
    const HRESULT result = g_firewall->Take(L"get__NewEnum");
    if (SUCCEEDED(result)) *items = new FakeRuleItems(g_firewall->rules);
    return result;
  }
  HRESULT STDMETHODCALLTYPE Add(INetFwRule* rule) override {
    const FirewallRuleRecord& record = static_cast<FakeRule*>(rule)->record;
    const HRESULT result = g_firewall->Take(L"Add", record.name);
    if (SUCCEEDED(result)) g_firewall->rules.push_back(record);
    return result;
  }
  HRESULT STDMETHODCALLTYPE Remove(BSTR name) override {
    const HRESULT result = g_firewall->Take(L"Remove", Text(name));
    if (SUCCEEDED(result))
      std::erase_if(g_firewall->rules, [&](const auto& r) { return r.name == Text(name); });
    return result;
  }
};

class FakePolicy2 final : public INetFwPolicy2Stub {
 public:
  HRESULT STDMETHODCALLTYPE get_Rules(INetFwRules** rules) override {
    const HRESULT result = g_firewall->Take(L"get_Rules");
    if (SUCCEEDED(result)) *rules = new FakeRules;
    return result;
  }
};

// An entry of a profile's list, or a new one of its own until it is added.
class FakeAuthorizedApplication final : public INetFwAuthorizedApplicationStub {
 public:
  explicit FakeAuthorizedApplication(AuthorizedApplicationRecord* entry = nullptr)
      : entry_(entry != nullptr ? entry : &own_) {}
  const AuthorizedApplicationRecord& record() const { return *entry_; }

  HRESULT STDMETHODCALLTYPE put_Name(BSTR name) override { return Set(L"put_Name", entry_->name, name); }
  HRESULT STDMETHODCALLTYPE put_ProcessImageFileName(BSTR image) override {
    return Set(L"put_ProcessImageFileName", entry_->image, image);
  }
  HRESULT STDMETHODCALLTYPE put_RemoteAddresses(BSTR text) override {
    return Set(L"put_RemoteAddresses", entry_->remote_addresses, text);
  }
  HRESULT STDMETHODCALLTYPE put_Scope(NET_FW_SCOPE scope) override {
    entry_->scope = scope;
    return g_firewall->Take(L"put_Scope");
  }
  HRESULT STDMETHODCALLTYPE put_IpVersion(NET_FW_IP_VERSION version) override {
    entry_->ip_version = version;
    return g_firewall->Take(L"put_IpVersion");
  }
  HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* enabled) override {
    *enabled = entry_->enabled;
    return g_firewall->Take(L"get_Enabled");
  }
  HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL enabled) override {
    entry_->enabled = enabled;
    return g_firewall->Take(L"put_Enabled");
  }

 private:
  HRESULT Set(const wchar_t* call, std::wstring& field, BSTR value) {
    field = Text(value);
    return g_firewall->Take(call);
  }

  AuthorizedApplicationRecord own_;
  AuthorizedApplicationRecord* entry_;
};

class FakeAuthorizedApplications final : public INetFwAuthorizedApplicationsStub {
 public:
  explicit FakeAuthorizedApplications(int type) : type_(type) {}
  HRESULT STDMETHODCALLTYPE Item(BSTR image, INetFwAuthorizedApplication** application) override {
    g_firewall->calls.push_back(L"Item " + std::to_wstring(type_));
    for (AuthorizedApplicationRecord& entry : List()) {
      if (entry.image == Text(image)) {
        *application = new FakeAuthorizedApplication(&entry);
        return S_OK;
      }
    }
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  HRESULT STDMETHODCALLTYPE Add(INetFwAuthorizedApplication* application) override {
    const HRESULT result = g_firewall->Take(L"Add", std::to_wstring(type_));
    if (SUCCEEDED(result)) List().push_back(static_cast<FakeAuthorizedApplication*>(application)->record());
    return result;
  }
  HRESULT STDMETHODCALLTYPE Remove(BSTR image) override {
    const HRESULT result = g_firewall->Take(L"Remove", std::to_wstring(type_));
    if (SUCCEEDED(result)) List().remove_if([&](const auto& entry) { return entry.image == Text(image); });
    return result;
  }

 private:
  std::list<AuthorizedApplicationRecord>& List() { return g_firewall->profiles[type_]; }
  int type_;
};

class FakeProfile final : public INetFwProfileStub {
 public:
  explicit FakeProfile(int type) : type_(type) {}
  HRESULT STDMETHODCALLTYPE get_AuthorizedApplications(INetFwAuthorizedApplications** applications) override {
    *applications = new FakeAuthorizedApplications(type_);
    return S_OK;
  }

 private:
  int type_;
};

class FakePolicy final : public INetFwPolicyStub {
 public:
  HRESULT STDMETHODCALLTYPE GetProfileByType(NET_FW_PROFILE_TYPE type, INetFwProfile** profile) override {
    const HRESULT result = g_firewall->Take(L"GetProfileByType", std::to_wstring(type));
    if (SUCCEEDED(result)) *profile = new FakeProfile(type);
    return result;
  }
};

class FakeManager final : public INetFwMgrStub {
 public:
  HRESULT STDMETHODCALLTYPE get_LocalPolicy(INetFwPolicy** policy) override {
    *policy = new FakePolicy;
    return S_OK;
  }
};

inline HRESULT WINAPI FakeFirewall::Create(REFCLSID clsid, LPUNKNOWN, DWORD context, REFIID iid,
                                           LPVOID* object) {
  *object = nullptr;
  if (context != CLSCTX_INPROC_SERVER) return E_INVALIDARG;
  IUnknown* made = nullptr;
  std::wstring name;
  if (clsid == Windows::Firewall::kPolicy2Clsid) {
    name = L"policy";
  } else if (clsid == Windows::Firewall::kRuleClsid) {
    name = L"rule";
  } else if (clsid == Windows::Firewall::kManagerClsid) {
    name = L"manager";
  } else if (clsid == Windows::Firewall::kAuthorizedApplicationClsid) {
    name = L"application";
  } else {
    return REGDB_E_CLASSNOTREG;
  }
  const HRESULT result = g_firewall->Take(L"create", name);
  if (FAILED(result)) return result;
  if (name == L"policy") made = static_cast<INetFwPolicy2*>(new FakePolicy2);
  if (name == L"rule") made = static_cast<INetFwRule*>(new FakeRule);
  if (name == L"manager") made = static_cast<INetFwMgr*>(new FakeManager);
  if (name == L"application") made = static_cast<INetFwAuthorizedApplication*>(new FakeAuthorizedApplication);
  const HRESULT asked = made->QueryInterface(iid, object);
  made->Release();
  return asked;
}

}  // namespace winex_test
