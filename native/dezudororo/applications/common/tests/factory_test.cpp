/*
 * Checks how an LDAP factory picks its server path, binds entries, reads naming contexts, searches
 * and hands objects to entry builders. The machine calls, the ADSI calls and the path name object
 * are replaced by fakes, so a request made on the factory ends in a FakeDirectory that records the
 * paths, users and searches it saw. The fixture also wraps the controller lookup to record its
 * flags, and its destructor checks that COM objects, search handles and network buffers have been
 * given back. The fakes must be in place before CreateLdapFactory runs, because the controller is
 * already looked up there.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <lm.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/tests/fake_machine/fake_machine.h"
#include "dezudororo/applications/common/tests/fake_directory.h"
#include "dezudororo/applications/common/tests/fake_pathname.h"
#include "dezudororo/applications/common/tests/trace_capture.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/ldap/factory.h"
#include "testing/override.h"
#include "testing/thrown.h"

namespace AppBackup {
namespace {

using app_backup_test::ChainCodes;
using native_testing::Thrown;

// Flags of the controller lookups in call order; the length of the list is the number of lookups.
std::vector<ULONG> g_dc_flags;
decltype(Windows::detail::g_machine_calls.DsGetDcNameW) g_dc_lookup = nullptr;

// Notes the flags and passes the call on to the entry that was in the table before, so the answer
// still comes from the fake machine.
DWORD WINAPI RecordingDcName(LPCWSTR computer, LPCWSTR domain, GUID* guid, LPCWSTR site, ULONG flags,
                             PDOMAIN_CONTROLLER_INFOW* out) {
  g_dc_flags.push_back(flags);
  return g_dc_lookup(computer, domain, guid, site, flags, out);
}

// Gives a test a domain member with one controller, dc1, and a directory holding RootDSE and a
// Users container. Tests change machine_ and directory_ afterwards to script other answers.
class FactoryTest : public testing::Test {
 protected:
  FactoryTest() {
    g_dc_flags.clear();
    machine_.dns_domain = L"corp.example";
    machine_.domain_controller = L"\\\\dc1.corp.example";
    // Must be read before the table entry is replaced; otherwise RecordingDcName would forward to
    // itself without end.
    g_dc_lookup = Windows::detail::g_machine_calls.DsGetDcNameW;
    Windows::detail::g_machine_calls.DsGetDcNameW = &RecordingDcName;
    directory_.Add(L"RootDSE");
    directory_.Add(L"CN=Users,DC=corp");
  }
  // Runs while the members are still alive, after the locals of the test body are gone, so a
  // factory or entry that kept a reference shows up here as a nonzero count. This covers the
  // failure paths of the tests as well.
  ~FactoryTest() override {
    EXPECT_EQ(directory_.alive, 0);
    EXPECT_EQ(directory_.open_searches, 0);
    EXPECT_EQ(machine_.open_buffers, 0);
  }

  winex_test::FakeMachine
      machine_;  // puts Windows::detail::g_machine_calls back, the recording entry included
  // With this answer there is no extended ADSI error text, so messages and chains depend on the
  // HRESULT alone.
  native_testing::Override<decltype(Adsi::detail::g_adsi_calls.ADsGetLastError)> last_error_{
      Adsi::detail::g_adsi_calls.ADsGetLastError,
      [](LPDWORD, LPWSTR, DWORD, LPWSTR, DWORD) -> HRESULT { return E_NOTIMPL; }};
  app_backup_test::PathnameScope pathnames_;
  app_backup_test::FakeDirectory directory_;
};

TEST_F(FactoryTest, ServerPathResolution) {
  constexpr ULONG kFlags = 0x40020010;
  struct Case {
    const wchar_t* domain;
    std::wstring controller;  // DsGetDcNameW's answer for the machine's domain
    std::wstring dns_domain;  // the machine's primary DNS domain
    std::wstring path;
    std::vector<ULONG> lookups;
  };
  for (const Case& c :
       {Case{
            L"corp.example", L"\\\\dc1.corp.example", L"corp.example", L"LDAP://dc1.corp.example/", {kFlags}},
        Case{L"", L"//dc2.corp.example", L"corp.example", L"LDAP://dc2.corp.example/", {kFlags}},
        // An unknown domain: the controller of the primary DNS domain, else the name itself.
        Case{L"other.example",
             L"\\\\dc1.corp.example",
             L"corp.example",
             L"LDAP://dc1.corp.example/",
             {kFlags, kFlags}},
        Case{L"other.example", L"", L"", L"LDAP://other.example/", {kFlags}}}) {
    machine_.domain_controller = c.controller;
    machine_.dns_domain = c.dns_domain;
    g_dc_flags.clear();
    // Emptied so that index 0 below is the first bind of this case and not one left by the case
    // before.
    directory_.opened.clear();
    const auto factory = CreateLdapFactory(c.domain);
    factory->GetEntry(L"CN=Users,DC=corp");
    EXPECT_EQ(directory_.opened.at(0), c.path + L"CN=Users,DC=corp") << c.domain;
    EXPECT_EQ(g_dc_flags, c.lookups) << c.domain;
  }
}

// On a domain controller the given domain name is used as the host directly, so the lookup count
// stays 0. The bind also has to carry the user name passed to the factory.
TEST(FactoryOnADomainController, NoLookup) {
  winex_test::FakeMachine machine(winex_test::FakeMachine::Kind::kDomainController);
  app_backup_test::PathnameScope pathnames;
  app_backup_test::FakeDirectory directory;
  directory.Add(L"DC=corp,DC=example");
  const auto factory = CreateLdapFactory({L"CORP\\admin", L"secret"}, L"corp.example");
  EXPECT_TRUE(factory->GetEntry(L"DC=corp,DC=example")->IsExist());
  EXPECT_EQ(machine.Count("DsGetDcNameW"), 0);
  EXPECT_EQ(directory.opened.back(), L"LDAP://corp.example/DC=corp,DC=example");
  EXPECT_EQ(directory.users.back(), L"CORP\\admin");
}

// A domain member with the production tables: only the lookup is scripted, and its record (made by the
// network API's own allocator) goes back through the bound free call.
TEST(FactoryOnADomainMember, FreesTheControllerRecordThroughTheBoundCall) {
  native_testing::Override lookup{
      Windows::detail::g_machine_calls.DsGetDcNameW,
      [](LPCWSTR, LPCWSTR, GUID*, LPCWSTR, ULONG, PDOMAIN_CONTROLLER_INFOW* out) -> DWORD {
        // An array rather than a pointer, so that sizeof kName counts the terminator in bytes.
        static constexpr wchar_t kName[] = L"\\\\dc9.corp.example";
        void* block = nullptr;
        // One block holds the record and the name behind it, so a single free call releases both.
        if (NetApiBufferAllocate(sizeof(DOMAIN_CONTROLLER_INFOW) + sizeof kName, &block) != NERR_Success) {
          return ERROR_NOT_ENOUGH_MEMORY;
        }
        auto* info = static_cast<PDOMAIN_CONTROLLER_INFOW>(block);
        *info = {};
        // info + 1 is the first byte after the record, where the extra sizeof kName bytes were
        // reserved.
        info->DomainControllerName = reinterpret_cast<LPWSTR>(info + 1);
        std::memcpy(info->DomainControllerName, kName, sizeof kName);
        *out = info;
        return ERROR_SUCCESS;
      }};
  native_testing::Override last_error{
      Adsi::detail::g_adsi_calls.ADsGetLastError,
      [](LPDWORD, LPWSTR, DWORD, LPWSTR, DWORD) -> HRESULT { return E_NOTIMPL; }};
  app_backup_test::PathnameScope pathnames;
  app_backup_test::FakeDirectory directory;
  directory.Add(L"CN=Users,DC=corp");
  CreateLdapFactory(L"corp.example")->GetEntry(L"CN=Users,DC=corp");
  EXPECT_EQ(directory.opened.at(0), L"LDAP://dc9.corp.example/CN=Users,DC=corp");
}

// When the bind made by GetEntry fails in this way, the factory looks the controller up again with
// one more flag bit, 0x40020011 instead of 0x40020010. Later entries use the new controller.
TEST_F(FactoryTest, AFailedProbeLocatesTheControllerAgain) {
  directory_.Add(L"CN=Servers,DC=corp");
  directory_.open_failures[L"CN=Gone,DC=corp"] = static_cast<HRESULT>(0x8007203A);
  const auto factory = CreateLdapFactory(L"corp.example");
  // Changed after the factory has found dc1, so dc2 can appear in a path only through a second
  // lookup.
  machine_.domain_controller = L"\\\\dc2.corp.example";
  const auto first = factory->GetEntry(L"CN=Gone,DC=corp");
  EXPECT_EQ(g_dc_flags, (std::vector<ULONG>{0x40020010, 0x40020011}));
  directory_.opened.clear();
  factory->GetEntry(L"CN=Servers,DC=corp");
  EXPECT_EQ(directory_.opened.back(), L"LDAP://dc2.corp.example/CN=Servers,DC=corp");
  // The entry made before keeps its path.
  EXPECT_EQ(Common::Error::GetCode(Thrown([&] { first->IsExist(); })), kLdapBindFailedCode);
  EXPECT_EQ(directory_.opened.back(), L"LDAP://dc1.corp.example/CN=Gone,DC=corp");
}

// A naming context is read as an attribute of RootDSE. One that is absent gives an empty string,
// while a value outside the enumeration is an error, tested above the range with 4 and below it
// with -1.
TEST_F(FactoryTest, NamingContexts) {
  VARIANT configuration;
  configuration.vt = VT_BSTR;
  configuration.bstrVal = SysAllocString(L"CN=Configuration,DC=corp");
  // Copies the VARIANT bit by bit, so the directory now owns the BSTR and frees it in its
  // destructor; it must not be freed here too.
  directory_.objects[L"RootDSE"].values[L"configurationNamingContext"] = configuration;
  const auto factory = CreateLdapFactory(L"corp.example");
  EXPECT_EQ(factory->GetContextDn(LdapContext::Configuration), L"CN=Configuration,DC=corp");
  EXPECT_EQ(factory->GetContextDn(LdapContext::Schema), L"");
  const Common::Error invalid = Thrown([&] { factory->GetContextDn(static_cast<LdapContext>(4)); });
  EXPECT_EQ(Common::Error::GetCode(invalid), kLdapContextInvalidCode);
  EXPECT_EQ(Common::Error::ToString(invalid), L"An invalid LDAP context.");
  EXPECT_EQ(Common::Error::GetCode(Thrown([&] { factory->GetContextDn(static_cast<LdapContext>(-1)); })),
            kLdapContextInvalidCode);
}

// Covers a full search, a limited one, an empty one and then the failures in turn. The script is
// changed between the steps and has to be reset each time, or the failure of one step would hide
// the next.
TEST_F(FactoryTest, Searches) {
  const std::wstring base = L"CN=Microsoft Exchange/Org,CN=Services,DC=corp";
  directory_.Add(base);
  for (int i = 0; i < 7; ++i) {
    directory_.search_results[L"(objectClass=server)"].push_back(L"CN=S" + std::to_wstring(i) + L",DC=corp");
  }
  const auto factory = CreateLdapFactory(L"corp.example");
  // The old element shows that results replace the contents of the vector and are not appended.
  std::vector<std::wstring> dns{L"stale"};
  factory->SearchEntries(base, L"(objectClass=server)", 0, dns);
  EXPECT_EQ(dns, directory_.search_results[L"(objectClass=server)"]);
  // A slash inside a DN would be read as a path separator, so it is escaped in the path. The fake
  // bind removes the escape again, which is why the object is found under the plain base.
  EXPECT_EQ(directory_.opened.back(),
            L"LDAP://dc1.corp.example/CN=Microsoft Exchange\\/Org,CN=Services,DC=corp");
  // The pairs are the search preferences in the order they were set: 5=2 is the scope and 2=0 the
  // limit, where 0 stands for no limit and returns the seven names.
  EXPECT_EQ(directory_.searches.back(), base + L"|(objectClass=server)|5=2;2=0;|distinguishedName;");
  factory->SearchEntries(base, L"(objectClass=server)", 5, dns);
  EXPECT_EQ(dns.size(), 5u);
  factory->SearchEntries(base, L"(cn=nothing)", 5, dns);
  EXPECT_TRUE(dns.empty());

  directory_.search_wrong_type = true;
  EXPECT_EQ(
      Common::Error::ToString(Thrown([&] { factory->SearchEntries(base, L"(objectClass=server)", 0, dns); })),
      L"An unknown result type is obtained after LDAP search. Scope: '" + base +
          L"'; Filter: '(objectClass=server)'.");
  directory_.search_wrong_type = false;
  // The calls fail at different depths: before a handle exists for the first two, and with a
  // handle open and a row already read for GetNextRow. The error is the same, and the fixture
  // checks that the handle was closed.
  for (const char* call : {"SetSearchPreference", "ExecuteSearch", "GetNextRow"}) {
    directory_.search_failures = {{call, E_FAIL}};
    const Common::Error failed =
        Thrown([&] { factory->SearchEntries(base, L"(objectClass=server)", 0, dns); });
    EXPECT_EQ(ChainCodes(failed),
              (std::vector<std::uint32_t>{kLdapSearchFailedCode, kAdsiErrorCode, Common::kSystemErrorCode}))
        << call;
    // The HRESULT is printed as a signed decimal; E_FAIL is 0x80004005, hence -2147467259.
    EXPECT_EQ(Common::Error::ToString(failed), L"Cannot perform LDAP search. HRESULT: -2147467259; Scope: '" +
                                                   base + L"'; Filter: '(objectClass=server)'.");
  }
  directory_.search_failures.clear();
  // The base was added above, but a scripted bind failure goes before the object lookup. This
  // HRESULT puts kCredentialsRequiredCode on top of the usual bind error.
  directory_.open_failures[base] = static_cast<HRESULT>(0x8007052E);
  const Common::Error refused =
      Thrown([&] { factory->SearchEntries(base, L"(objectClass=server)", 0, dns); });
  EXPECT_EQ(ChainCodes(refused), (std::vector<std::uint32_t>{kCredentialsRequiredCode, kLdapBindFailedCode,
                                                             kAdsiErrorCode, Common::kSystemErrorCode}));
}

// Keeps the build state the factory passes on, so the test can look at what a real builder would
// receive.
struct RecordingBuilder : LdapEntryBuilder {
  std::shared_ptr<LdapEntryBuildState> state;
};
// Makes nothing but RecordingBuilder objects, which is what permits the static_cast on the
// builders returned below.
struct RecordingMaker : LdapEntryBuilderMaker {
  std::unique_ptr<LdapEntryBuilder> Make(std::shared_ptr<LdapEntryBuildState> state) const override {
    auto builder = std::make_unique<RecordingBuilder>();
    builder->state = std::move(state);
    return builder;
  }
};

// A created entry carries both its container and the new object, with existing at 0. An edited one
// has the object, no container and existing at 1.
TEST_F(FactoryTest, ObjectsHandedToBuilders) {
  directory_.Add(L"OU=Sales,DC=corp");
  directory_.Add(L"CN=Box,OU=Sales,DC=corp");
  const auto factory = CreateLdapFactory(L"corp.example");
  const RecordingMaker maker;
  {
    auto made = factory->CreateEntryImpl(L"OU=Sales,DC=corp", L"CN=New\\, Box", L"user", 7, maker);
    const LdapEntryBuildState& state = *static_cast<RecordingBuilder&>(*made).state;
    EXPECT_TRUE(state.object);
    EXPECT_TRUE(state.container);
    EXPECT_EQ(state.flag, 7);
    EXPECT_EQ(state.relative_name, L"CN=New\\, Box");
    // The full name is the relative name, a comma and the container's DN. The escaped comma within
    // the relative name stays escaped.
    EXPECT_EQ(state.distinguished_name, L"CN=New\\, Box,OU=Sales,DC=corp");
    EXPECT_EQ(*state.server_path, L"LDAP://dc1.corp.example/");
    EXPECT_EQ(state.existing, 0u);
    EXPECT_EQ(directory_.created, std::vector<std::wstring>{L"user|CN=New\\, Box"});
    // The last bind is the container: the new object comes from its Create call and is not bound
    // by path.
    EXPECT_EQ(directory_.opened.back(), L"LDAP://dc1.corp.example/OU=Sales,DC=corp");

    auto edited = factory->EditEntryImpl(L"CN=Box,OU=Sales,DC=corp", maker);
    const LdapEntryBuildState& edit = *static_cast<RecordingBuilder&>(*edited).state;
    EXPECT_TRUE(edit.object);
    EXPECT_FALSE(edit.container);
    EXPECT_EQ(edit.distinguished_name, L"CN=Box,OU=Sales,DC=corp");
    EXPECT_EQ(edit.existing, 1u);
    EXPECT_EQ(edit.flag, 0);
  }
  // This DN was never added, so the bind answers the fake's HRESULT for an unknown object, and the
  // factory turns that into a message naming the DN.
  EXPECT_EQ(Common::Error::ToString(Thrown([&] { factory->EditEntryImpl(L"CN=Gone,DC=corp", maker); })),
            L"An LDAP binding error. Cannot find object 'CN=Gone,DC=corp'.");
  // Fails the Create call of the container while the bind still succeeds. Denied access is
  // reported as a need for credentials, here above a COM error instead of a bind error.
  directory_.objects[L"OU=Sales,DC=corp"].failures["Create"] = E_ACCESSDENIED;
  EXPECT_EQ(
      ChainCodes(Thrown([&] { factory->CreateEntryImpl(L"OU=Sales,DC=corp", L"CN=X", L"user", 0, maker); })),
      (std::vector<std::uint32_t>{kCredentialsRequiredCode, kComErrorCode, kAdsiErrorCode,
                                  Common::kSystemErrorCode}));
  directory_.objects[L"OU=Sales,DC=corp"].failures.clear();
  // With the scripted failure cleared, the error can come only from the relative name, which
  // starts with SN= instead of CN=.
  EXPECT_EQ(Common::Error::GetCode(
                Thrown([&] { factory->CreateEntryImpl(L"OU=Sales,DC=corp", L"SN=X", L"user", 0, maker); })),
            kLdapSyntaxCode);
}

}  // namespace
}  // namespace AppBackup
