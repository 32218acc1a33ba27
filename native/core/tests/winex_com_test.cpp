// WMI against Wine's root\cimv2 and through a scripted locator; the firewall access through scripted firewall
// objects (Wine's firewall keeps no rules it could give back).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "com_fakes.h"
#include "common/assert.h"
#include "common/error.h"
#include "winex/firewall.h"
#include "winex/utils.h"
#include "winex/wmi.h"
#include "winex_test_support.h"

namespace {

using winex_test::WindowsCause;

const wchar_t* QueryField(const Common::Error& error) {
  return error.Record()->kind->GetWideTextField(error.Record(), "Query");
}

std::wstring Head(const Common::Error& error) {
  return Common::Error::ToString(error);
}

// The error the work throws.
template <typename Work>
Common::Error Thrown(Work&& work) {
  try {
    work();
  } catch (const Common::Error& error) {
    return error;
  }
  ADD_FAILURE() << "no error";
  return Common::MakeError(COMMON_ERROR_SITE, 1);
}

// ---- WMI of the prefix

Windows::ComRef<IWbemServices> Connect() {
  Windows::ComRef<IWbemServices> services;
  const Common::Error error =
      Windows::InitializeWMIServiceProvider(L"", L"", L"", L"root\\cimv2", services, 3, 3);
  EXPECT_FALSE(error) << winex_test::Narrow(Common::FormatErrorChain(error));
  return services;
}

std::vector<std::wstring> Names(Windows::WmiIterator& objects) {
  std::vector<std::wstring> names;
  Windows::WmiInstance object;
  while (objects.Next(object)) {
    std::wstring name;
    EXPECT_FALSE(object.GetProperty(L"Name", name));
    names.push_back(name);
  }
  EXPECT_FALSE(objects.Next(object));  // and stays at the end
  return names;
}

TEST(Wmi, ServicesOfThePrefix) {
  // Twice in one process: the second security set-up is accepted.
  Connect();
  const Windows::ComRef<IWbemServices> services = Connect();
  ASSERT_TRUE(services);
  const Windows::WMIClass services_class(services.get(), L"Win32_Service");
  const std::vector<std::wstring> all = Names(*services_class.Select());
  ASSERT_GT(all.size(), 1u);
  EXPECT_EQ(Names(*services_class.GetInstances()), all);

  const auto one = services_class.Select(L"Name='" + all.front() + L"'");
  EXPECT_EQ(one->query(), L"SELECT * FROM Win32_Service WHERE Name='" + all.front() + L"'");
  Windows::WmiInstance object;
  ASSERT_TRUE(one->Next(object));
  std::wstring value = L"kept";
  const Common::Error mismatch = object.GetProperty(L"ProcessId", value);
  EXPECT_EQ(Common::Error::GetCode(mismatch), Windows::kWmiPropertyFailed);
  EXPECT_EQ(Head(mismatch), L"Mismatch of parameter type 'ProcessId'.");
  EXPECT_FALSE(Common::Error::GetInner(mismatch));
  EXPECT_EQ(value, L"kept");
  const Common::Error missing = object.GetProperty(L"NoSuchProperty", value);
  EXPECT_EQ(Head(missing), L"Failed to obtain property 'NoSuchProperty'.");
  EXPECT_NE(WindowsCause(missing), 0u);
  EXPECT_FALSE(one->Next(object));

  // A null property reads as empty text.
  const auto system = Windows::WMIClass(services.get(), L"Win32_OperatingSystem").Select();
  ASSERT_TRUE(system->Next(object));
  value = L"before";
  const Common::Error null_read = object.GetProperty(L"CSDVersion", value);
  EXPECT_FALSE(null_read) << winex_test::Narrow(Common::FormatErrorChain(null_read));
  EXPECT_EQ(value, L"");
}

TEST(Wmi, ThreadWithoutComIsInitialised) {
  bool connected = false;
  std::thread([&] { connected = static_cast<bool>(Connect()); }).join();
  EXPECT_TRUE(connected);
}

TEST(Wmi, SplitDomainUser) {
  const Windows::DomainUser both = Windows::SplitDomainUser(L"LAB\\svc\\x");
  EXPECT_TRUE(both.has_domain);
  EXPECT_EQ(both.domain, L"LAB");
  EXPECT_EQ(both.user, L"svc\\x");
  const Windows::DomainUser alone = Windows::SplitDomainUser(L"svc");
  EXPECT_FALSE(alone.has_domain);
  EXPECT_EQ(alone.user, L"svc");
}

// ---- WMI by a scripted locator

struct FakeWmi;
FakeWmi* g_wmi = nullptr;

struct FakeWmi : winex_test::CallScript {
  FakeWmi() {
    g_wmi = this;
    Windows::detail::g_com_calls = {&Create, &Security, &Initialize, &Blanket};
  }
  ~FakeWmi() { g_wmi = nullptr; }

  std::size_t rows = 2;            // objects the enumerator gives
  std::size_t fail_at = SIZE_MAX;  // the Next call (from 0) that fails
  HRESULT next_failure = WBEM_E_FAILED;
  std::vector<std::wstring> identities;  // per blanket: "domain|user|password|flags" or "none"

  static HRESULT WINAPI Create(REFCLSID, LPUNKNOWN, DWORD, REFIID iid, LPVOID* object);
  static HRESULT WINAPI Security(PSECURITY_DESCRIPTOR, LONG services, SOLE_AUTHENTICATION_SERVICE*, void*,
                                 DWORD authentication, DWORD impersonation, void*, DWORD capabilities,
                                 void*) {
    EXPECT_EQ(services, -1);
    EXPECT_EQ(authentication, static_cast<DWORD>(RPC_C_AUTHN_LEVEL_DEFAULT));
    EXPECT_EQ(impersonation, static_cast<DWORD>(RPC_C_IMP_LEVEL_IMPERSONATE));
    EXPECT_EQ(capabilities, static_cast<DWORD>(EOAC_DYNAMIC_CLOAKING));
    return g_wmi->Take(L"CoInitializeSecurity");
  }
  static HRESULT WINAPI Initialize(LPVOID) { return g_wmi->Take(L"CoInitialize"); }
  static HRESULT WINAPI Blanket(IUnknown*, DWORD service, DWORD authorization, OLECHAR* principal,
                                DWORD level, DWORD impersonation, RPC_AUTH_IDENTITY_HANDLE handle,
                                DWORD capabilities) {
    EXPECT_EQ(service, static_cast<DWORD>(RPC_C_AUTHN_DEFAULT));
    EXPECT_EQ(authorization, static_cast<DWORD>(RPC_C_AUTHZ_NONE));
    EXPECT_EQ(principal, nullptr);
    EXPECT_EQ(capabilities, static_cast<DWORD>(EOAC_DYNAMIC_CLOAKING));
    const auto* identity = static_cast<SEC_WINNT_AUTH_IDENTITY_W*>(handle);
    auto text = [](unsigned short* chars, unsigned long length) {
      return chars != nullptr ? std::wstring(reinterpret_cast<wchar_t*>(chars), length) : L"(null)";
    };
    g_wmi->identities.push_back(identity == nullptr ? L"none"
                                                    : text(identity->Domain, identity->DomainLength) + L"|" +
                                                          text(identity->User, identity->UserLength) + L"|" +
                                                          text(identity->Password, identity->PasswordLength) +
                                                          L"|" + std::to_wstring(identity->Flags));
    return g_wmi->Take(L"CoSetProxyBlanket", std::to_wstring(level) + L"," + std::to_wstring(impersonation));
  }

  winex_test::ComEntriesScope entries;
};

class FakeObject final : public IWbemClassObjectStub {};

class FakeObjects final : public IEnumWbemClassObjectStub {
 public:
  HRESULT STDMETHODCALLTYPE Next(LONG timeout, ULONG count, IWbemClassObject** objects,
                                 ULONG* returned) override {
    EXPECT_EQ(timeout, static_cast<LONG>(WBEM_INFINITE));
    EXPECT_EQ(count, 1u);
    *returned = 0;
    if (next_ == g_wmi->fail_at) return g_wmi->next_failure;
    if (next_++ >= g_wmi->rows) return WBEM_S_FALSE;
    *objects = new FakeObject;
    *returned = 1;
    return WBEM_S_NO_ERROR;
  }

 private:
  std::size_t next_ = 0;
};

class FakeServices final : public IWbemServicesStub {
 public:
  HRESULT STDMETHODCALLTYPE ExecQuery(BSTR language, BSTR query, LONG flags, IWbemContext*,
                                      IEnumWbemClassObject** objects) override {
    EXPECT_EQ(winex_test::Text(language), L"WQL");
    EXPECT_EQ(flags, 0x120);
    const HRESULT result = g_wmi->Take(L"ExecQuery", winex_test::Text(query));
    if (SUCCEEDED(result)) *objects = new FakeObjects;
    return result;
  }
  HRESULT STDMETHODCALLTYPE CreateInstanceEnum(BSTR name, LONG flags, IWbemContext*,
                                               IEnumWbemClassObject** objects) override {
    EXPECT_EQ(flags, WBEM_FLAG_FORWARD_ONLY);
    const HRESULT result = g_wmi->Take(L"CreateInstanceEnum", winex_test::Text(name));
    if (SUCCEEDED(result)) *objects = new FakeObjects;
    return result;
  }
};

class FakeLocator final : public IWbemLocatorStub {
 public:
  HRESULT STDMETHODCALLTYPE ConnectServer(BSTR path, BSTR user, BSTR password, BSTR locale, LONG flags,
                                          BSTR authority, IWbemContext* context,
                                          IWbemServices** services) override {
    EXPECT_EQ(winex_test::Text(locale), L"MS_409");
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(authority, nullptr);
    EXPECT_EQ(context, nullptr);
    const std::wstring call = winex_test::Text(path) + L"|" +
                              (user != nullptr ? winex_test::Text(user) : L"(null)") + L"|" +
                              (password != nullptr ? winex_test::Text(password) : L"(null)");
    const HRESULT result = g_wmi->Take(L"ConnectServer", call);
    if (SUCCEEDED(result)) *services = new FakeServices;
    return result;
  }
};

HRESULT WINAPI FakeWmi::Create(REFCLSID clsid, LPUNKNOWN, DWORD context, REFIID iid, LPVOID* object) {
  EXPECT_EQ(clsid, CLSID_WbemLocator);
  EXPECT_EQ(context, static_cast<DWORD>(CLSCTX_INPROC_SERVER));
  EXPECT_EQ(iid, IID_IWbemLocator);
  const HRESULT result = g_wmi->Take(L"CoCreateInstance");
  if (SUCCEEDED(result)) *object = static_cast<IWbemLocator*>(new FakeLocator);
  return result;
}

TEST(WmiByFake, ConnectionSteps) {
  struct Case {
    std::vector<std::pair<std::wstring, HRESULT>> answers;
    std::wstring server, user, password;
    std::uint32_t code;  // 0: connected
    const wchar_t* text;
    std::vector<std::wstring> calls;
    std::vector<std::wstring> identities;
  };
  // clang-format off
  const Case cases[] = {
      // Security already set in the process.
      {{{L"CoInitializeSecurity", RPC_E_TOO_LATE}}, L"", L"", L"", 0, nullptr,
       {L"CoInitializeSecurity", L"CoCreateInstance", L"ConnectServer root\\cimv2|(null)|(null)",
        L"CoSetProxyBlanket 3,3"},
       {L"none"}},
      // COM not initialised on the thread: initialised, then security again.
      {{{L"CoInitializeSecurity", CO_E_NOTINITIALIZED}}, L"", L"", L"", 0, nullptr,
       {L"CoInitializeSecurity", L"CoInitialize", L"CoInitializeSecurity", L"CoCreateInstance",
        L"ConnectServer root\\cimv2|(null)|(null)", L"CoSetProxyBlanket 3,3"},
       {L"none"}},
      // COM missing on the thread, told only by the locator's creation.
      {{{L"CoCreateInstance", CO_E_NOTINITIALIZED}}, L"", L"", L"", 0, nullptr,
       {L"CoInitializeSecurity", L"CoCreateInstance", L"CoInitialize", L"CoCreateInstance",
        L"ConnectServer root\\cimv2|(null)|(null)", L"CoSetProxyBlanket 3,3"},
       {L"none"}},
      {{{L"CoInitializeSecurity", E_ACCESSDENIED}}, L"", L"", L"", Windows::kWmiSecurityFailed,
       L"'CoInitializeSecurity' failed.", {L"CoInitializeSecurity"}, {}},
      {{{L"CoCreateInstance", REGDB_E_CLASSNOTREG}}, L"", L"", L"", Windows::kWmiLocatorFailed,
       L"'CoCreateInstance' for 'CLSID_WbemLocator' failed.", {L"CoInitializeSecurity", L"CoCreateInstance"}, {}},
      // A local connection with credentials connects again without them; the blanket keeps the identity.
      {{{L"ConnectServer", WBEM_E_LOCAL_CREDENTIALS}}, L"", L"LAB\\svc", L"pw", 0, nullptr,
       {L"CoInitializeSecurity", L"CoCreateInstance", L"ConnectServer root\\cimv2|LAB\\svc|pw",
        L"ConnectServer root\\cimv2|(null)|(null)", L"CoSetProxyBlanket 3,3"},
       {L"LAB|svc|pw|2"}},
      {{{L"ConnectServer", WBEM_E_ACCESS_DENIED}}, L"host", L"svc", L"pw", Windows::kWmiConnectFailed,
       L"WMI 'ConnectServer' failed.",
       {L"CoInitializeSecurity", L"CoCreateInstance", L"ConnectServer \\\\host\\root\\cimv2|svc|pw"}, {}},
      {{{L"CoSetProxyBlanket", E_ACCESSDENIED}}, L"host", L"svc", L"pw", Windows::kWmiSecurityFailed,
       L"WMI 'CoSetProxyBlanket' failed.",
       {L"CoInitializeSecurity", L"CoCreateInstance", L"ConnectServer \\\\host\\root\\cimv2|svc|pw",
        L"CoSetProxyBlanket 3,3"},
       {L"(null)|svc|pw|2"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    FakeWmi wmi;
    for (const auto& [call, result] : c.answers) wmi.Answer(call, result);
    Windows::ComRef<IWbemServices> services;
    const Common::Error error =
        Windows::InitializeWMIServiceProvider(c.server, c.user, c.password, L"root\\cimv2", services, 3, 3);
    EXPECT_EQ(Common::Error::GetCode(error), c.code) << c.calls.back();
    EXPECT_EQ(static_cast<bool>(services), c.code == 0);
    if (c.text != nullptr) {
      EXPECT_EQ(Head(error), c.text);
      EXPECT_EQ(WindowsCause(error), static_cast<std::uint32_t>(c.answers.front().second));
    }
    EXPECT_EQ(wmi.calls, c.calls);
    EXPECT_EQ(wmi.identities, c.identities);
  }
}

TEST(WmiByFake, QueriesAndEnumeration) {
  FakeWmi wmi;
  Windows::ComRef<IWbemServices> services;
  ASSERT_FALSE(Windows::InitializeWMIServiceProvider(L"", L"", L"", L"root\\cimv2", services, 3, 3));
  Windows::WMIClass wmi_class(services.get(), L"Win32_Service");
  wmi_class.SetCredentials(L"LAB\\svc", L"pw");
  wmi_class.SetLevels(6, 2);
  wmi.calls.clear();
  wmi.identities.clear();

  // The whole class, to the end, through the blanket of the class's identity and levels.
  auto all = wmi_class.GetInstances();
  EXPECT_EQ(all->query(), L"SELECT * FROM Win32_Service");
  Windows::WmiInstance object;
  EXPECT_TRUE(all->Next(object));
  EXPECT_TRUE(all->Next(object));
  EXPECT_FALSE(all->Next(object));
  EXPECT_EQ(wmi.calls,
            (std::vector<std::wstring>{L"CreateInstanceEnum Win32_Service", L"CoSetProxyBlanket 6,2"}));
  EXPECT_EQ(wmi.identities, std::vector<std::wstring>{L"LAB|svc|pw|2"});

  // A failing query names its text.
  wmi.Answer(L"ExecQuery", WBEM_E_INVALID_CLASS);
  {
    const Common::Error error =
        Thrown([&] { Windows::WMIClass(services.get(), L"NoSuchClass").Select(L"Name='x'"); });
    EXPECT_EQ(Common::Error::GetCode(error), Windows::kWmiQueryFailed);
    EXPECT_EQ(Head(error), L"WMI 'ExecQuery' failed executing query.");
    EXPECT_STREQ(QueryField(error), L"SELECT * FROM NoSuchClass WHERE Name='x'");
    EXPECT_STREQ(error.Record()->kind->GetFieldNames(error.Record()), "Query,$module");
    EXPECT_EQ(WindowsCause(error), static_cast<std::uint32_t>(WBEM_E_INVALID_CLASS));
  }
  wmi.Answer(L"CreateInstanceEnum", WBEM_E_ACCESS_DENIED);
  {
    const Common::Error error = Thrown([&] { wmi_class.GetInstances(); });
    EXPECT_EQ(Common::Error::GetCode(error), Windows::kWmiInstancesFailed);
    EXPECT_STREQ(QueryField(error), L"SELECT * FROM Win32_Service");
  }
  // Credentials the results' proxies refuse.
  wmi.Answer(L"CoSetProxyBlanket", E_ACCESSDENIED);
  {
    const Common::Error error = Thrown([&] { wmi_class.Select(); });
    EXPECT_EQ(Common::Error::GetCode(error), Windows::kWmiQueryFailed);
    EXPECT_EQ(Head(error), L"Invalid credentials for WMI call are specified.");
    EXPECT_EQ(WindowsCause(error), static_cast<std::uint32_t>(E_ACCESSDENIED));
  }
}

std::vector<Common::Error> g_traced;
std::vector<int> g_levels;

TEST(WmiByFake, FailingStepIsTracedThenThrown) {
  FakeWmi wmi;
  wmi.fail_at = 1;
  Windows::ComRef<IWbemServices> services;
  ASSERT_FALSE(Windows::InitializeWMIServiceProvider(L"", L"", L"", L"root\\cimv2", services, 3, 3));
  auto objects = Windows::WMIClass(services.get(), L"Win32_Service").Select(L"Name='a'");
  Windows::WmiInstance object;
  EXPECT_TRUE(objects->Next(object));
  Common::SetTraceErrorHandler([](void*, int level, const Common::Error& error) {
    g_levels.push_back(level);
    g_traced.push_back(error);
  });
  const int threshold = Common::GetTraceThreshold();
  Common::SetTraceThreshold(0);
  {
    const Common::Error error = Thrown([&] { objects->Next(object); });
    EXPECT_EQ(Common::Error::GetCode(error), Windows::kWmiNextFailed);
    EXPECT_EQ(Head(error), L"Failed to enumerate the WMI class object.");
    EXPECT_STREQ(QueryField(error), L"SELECT * FROM Win32_Service WHERE Name='a'");
    EXPECT_EQ(WindowsCause(error), static_cast<std::uint32_t>(WBEM_E_FAILED));
  }
  Common::SetTraceThreshold(threshold);
  Common::SetTraceErrorHandler(nullptr);
  ASSERT_EQ(g_traced.size(), 1u);
  EXPECT_EQ(g_levels, std::vector<int>{1});
  EXPECT_EQ(Common::Error::GetCode(g_traced[0]), static_cast<std::uint32_t>(WBEM_E_FAILED));
  EXPECT_EQ(Head(g_traced[0]), L"Failed to enumerate the WMI class object.");
  EXPECT_EQ(WindowsCause(g_traced[0]), static_cast<std::uint32_t>(WBEM_E_FAILED));
  // No enumerator: at the end at once.
  Windows::WmiIterator empty({}, L"SELECT * FROM X");
  EXPECT_FALSE(empty.Next(object));
}

// ---- Firewall by fake

using Calls = std::vector<std::wstring>;
const std::wstring kPath = L"C:\\Program Files\\Agent\\agent.exe";

winex_test::FirewallRuleRecord RuleOf(const std::wstring& name, const std::wstring& application) {
  winex_test::FirewallRuleRecord rule;
  rule.name = name;
  rule.application = application;
  return rule;
}

TEST(FirewallByFake, AddsOutboundThenInbound) {
  winex_test::FakeFirewall firewall;
  EXPECT_EQ(Windows::Firewall::AddApplicationRule(kPath, L"AgentRule", 3, nullptr), S_OK);
  ASSERT_EQ(firewall.rules.size(), 2u);
  EXPECT_EQ(firewall.rules[0].direction, NET_FW_RULE_DIR_OUT);
  EXPECT_EQ(firewall.rules[1].direction, NET_FW_RULE_DIR_IN);
  for (const auto& rule : firewall.rules) {
    EXPECT_EQ(rule.name, L"AgentRule");
    EXPECT_EQ(rule.description, L"AgentRule");
    EXPECT_EQ(rule.application, kPath);
    EXPECT_EQ(rule.profiles, NET_FW_PROFILE2_ALL);
    EXPECT_EQ(rule.action, NET_FW_ACTION_ALLOW);
    EXPECT_EQ(rule.enabled, VARIANT_TRUE);
    EXPECT_EQ(rule.remote_addresses, L"*");  // none given: any
  }
  EXPECT_EQ(
      firewall.calls,
      (Calls{L"create policy",       L"get_Rules",     L"create rule", L"put_Name",    L"put_Description",
             L"put_ApplicationName", L"put_Profiles",  L"put_Action",  L"put_Enabled", L"put_Direction",
             L"put_RemoteAddresses", L"Add AgentRule", L"create rule", L"put_Name",    L"put_Description",
             L"put_ApplicationName", L"put_Profiles",  L"put_Action",  L"put_Enabled", L"put_Direction",
             L"put_RemoteAddresses", L"Add AgentRule"}));

  // Inbound only, with addresses.
  firewall.rules.clear();
  EXPECT_EQ(Windows::Firewall::AddApplicationRule(kPath, L"In", Windows::Firewall::kInbound, L"10.0.0.0/8"),
            S_OK);
  ASSERT_EQ(firewall.rules.size(), 1u);
  EXPECT_EQ(firewall.rules[0].direction, NET_FW_RULE_DIR_IN);
  EXPECT_EQ(firewall.rules[0].remote_addresses, L"10.0.0.0/8");
}

TEST(FirewallByFake, FailuresAddNoRule) {
  // A failed outbound rule: no inbound one.
  {
    winex_test::FakeFirewall firewall;
    firewall.Answer(L"Add", E_ACCESSDENIED);
    EXPECT_EQ(Windows::Firewall::AddApplicationRule(kPath, L"AgentRule", 3, nullptr), E_ACCESSDENIED);
    EXPECT_TRUE(firewall.rules.empty());
    EXPECT_EQ(std::count(firewall.calls.begin(), firewall.calls.end(), L"create rule"), 1);
  }
  // A property that cannot be set: nothing added, its HRESULT the result.
  for (const wchar_t* property :
       {L"put_Name", L"put_ApplicationName", L"put_Direction", L"put_RemoteAddresses"}) {
    winex_test::FakeFirewall firewall;
    firewall.Answer(property, E_INVALIDARG);
    EXPECT_EQ(Windows::Firewall::AddApplicationRule(kPath, L"AgentRule", 1, L"10.1.1.1"), E_INVALIDARG)
        << property;
    EXPECT_TRUE(firewall.rules.empty()) << property;
    EXPECT_EQ(std::count(firewall.calls.begin(), firewall.calls.end(), L"Add AgentRule"), 0) << property;
  }
  // The policy or its rules out of reach.
  for (const wchar_t* call : {L"create", L"get_Rules"}) {
    winex_test::FakeFirewall firewall;
    firewall.Answer(call, REGDB_E_CLASSNOTREG);
    EXPECT_EQ(Windows::Firewall::RemoveApplicationRule(kPath), REGDB_E_CLASSNOTREG) << call;
  }
}

TEST(FirewallByFake, RemovesTheProgramsRulesExactlyAsFarAsTheyCanBeRead) {
  winex_test::FakeFirewall firewall;
  // Without rules: the result is that of removing the rule named like the path.
  firewall.Answer(L"Remove", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Windows::Firewall::RemoveApplicationRule(kPath), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(firewall.calls, (Calls{L"create policy", L"get_Rules", L"get__NewEnum", L"Remove " + kPath}));

  firewall.calls.clear();
  firewall.rules = {RuleOf(L"First", kPath), RuleOf(L"Other", L"C:\\other.exe"),
                    RuleOf(L"Cased", L"c:\\program files\\agent\\AGENT.EXE"), RuleOf(L"Second", kPath)};
  auto unreadable = RuleOf(L"Broken", kPath);
  unreadable.unreadable = true;
  firewall.rules.push_back(unreadable);
  firewall.rules.push_back(RuleOf(L"AfterBroken", kPath));
  EXPECT_EQ(Windows::Firewall::RemoveApplicationRule(kPath), S_OK);
  EXPECT_EQ(firewall.calls, (Calls{L"create policy", L"get_Rules", L"get__NewEnum", L"get_Name", L"get_Name",
                                   L"Remove First", L"Remove Second", L"Remove " + kPath}));
  std::vector<std::wstring> left;
  for (const auto& rule : firewall.rules) left.push_back(rule.name);
  EXPECT_EQ(left, (std::vector<std::wstring>{L"Other", L"Cased", L"Broken", L"AfterBroken"}));

  // An enumeration the collection refuses removes only the rule named like the path.
  firewall.calls.clear();
  firewall.Answer(L"get__NewEnum", E_NOTIMPL);
  EXPECT_EQ(Windows::Firewall::RemoveApplicationRule(kPath), S_OK);
  EXPECT_EQ(firewall.calls, (Calls{L"create policy", L"get_Rules", L"get__NewEnum", L"Remove " + kPath}));
}

// Windows XP: the profiles' authorized applications.
BOOL WINAPI BeforeVista(LPOSVERSIONINFOEXW wanted, DWORD, DWORDLONG) { return wanted->dwMajorVersion < 6; }
struct OldMachine {
  OldMachine() : before(Windows::detail::g_machine_calls) {
    Windows::detail::g_machine_calls.VerifyVersionInfoW = &BeforeVista;
  }
  ~OldMachine() { Windows::detail::g_machine_calls = before; }
  Windows::MachineCalls before;
};

TEST(FirewallByFake, OlderSystemsUseTheProfiles) {
  OldMachine machine;
  winex_test::FakeFirewall firewall;
  // A disabled entry in each profile is enabled, keeping its name and addresses; flags play no part.
  for (int type = 0; type < 3; ++type) {
    firewall.profiles[type].push_back(
        {kPath, L"Old", L"192.168.0.1", NET_FW_SCOPE_CUSTOM, NET_FW_IP_VERSION_V4, VARIANT_FALSE});
  }
  EXPECT_EQ(Windows::Firewall::AddApplicationRule(kPath, L"New", 1, L"10.0.0.1"), S_OK);
  for (int type = 0; type < 3; ++type) {
    ASSERT_EQ(firewall.profiles[type].size(), 1u);
    const auto& entry = firewall.profiles[type].front();
    EXPECT_EQ(entry.enabled, VARIANT_TRUE);
    EXPECT_EQ(entry.name, L"Old");
    EXPECT_EQ(entry.remote_addresses, L"192.168.0.1");
  }
  EXPECT_EQ(std::count(firewall.calls.begin(), firewall.calls.end(), L"create manager"), 1);
  EXPECT_EQ(std::count(firewall.calls.begin(), firewall.calls.end(), L"create policy"), 0);

  // Removed from each profile; removing again finds nothing, which is no failure.
  EXPECT_EQ(Windows::Firewall::RemoveApplicationRule(kPath), S_OK);
  for (int type = 0; type < 3; ++type) EXPECT_TRUE(firewall.profiles[type].empty());
  EXPECT_EQ(Windows::Firewall::RemoveApplicationRule(kPath), S_OK);

  // A new entry: enabled, scope all, any IP version, any address.
  firewall.calls.clear();
  EXPECT_EQ(Windows::Firewall::AddApplicationRule(kPath, L"New", 3, nullptr), S_OK);
  for (int type = 0; type < 3; ++type) {
    ASSERT_EQ(firewall.profiles[type].size(), 1u);
    const auto& entry = firewall.profiles[type].front();
    EXPECT_EQ(entry.image, kPath);
    EXPECT_EQ(entry.name, L"New");
    EXPECT_EQ(entry.scope, NET_FW_SCOPE_ALL);
    EXPECT_EQ(entry.ip_version, NET_FW_IP_VERSION_ANY);
    EXPECT_EQ(entry.enabled, VARIANT_TRUE);
    EXPECT_EQ(entry.remote_addresses, L"*");
  }
  // The first failing profile ends the walk.
  firewall.calls.clear();
  firewall.Answer(L"GetProfileByType", E_ACCESSDENIED);
  EXPECT_EQ(Windows::Firewall::RemoveApplicationRule(kPath), E_ACCESSDENIED);
  EXPECT_EQ(firewall.calls, (Calls{L"create manager", L"GetProfileByType 0"}));
  // A failing step of a new entry adds nothing.
  firewall.profiles.clear();
  firewall.Answer(L"put_Scope", E_INVALIDARG);
  EXPECT_EQ(Windows::Firewall::AddApplicationRule(kPath, L"New", 1, nullptr), E_INVALIDARG);
  EXPECT_TRUE(firewall.profiles[0].empty());
}

TEST(FirewallByFake, ThreadInAnotherApartmentGoesOn) {
  winex_test::FakeFirewall firewall;
  std::thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(Windows::Firewall::AddApplicationRule(kPath, L"In", 1, nullptr), S_OK);
    CoUninitialize();
  }).join();
  EXPECT_EQ(firewall.rules.size(), 1u);
}

}  // namespace
