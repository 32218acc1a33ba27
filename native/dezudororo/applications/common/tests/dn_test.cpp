#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dezudororo/applications/common/tests/fake_pathname.h"
#include "dezudororo/applications/common/tests/trace_capture.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/errors.h"
#include "dezudororo/applications/include/common/ldap/adsi.h"
#include "dezudororo/applications/include/common/ldap/dn.h"
#include "testing/override.h"
#include "testing/thrown.h"

namespace AppBackup {
namespace {

using app_backup_test::ChainCodes;
using app_backup_test::NumberField;
using native_testing::Thrown;

// What ADsGetLastError answers: its HRESULT, the extended error, the text and the provider.
struct LastError {
  HRESULT result = E_NOTIMPL;
  DWORD error = 0;
  std::wstring text;
  std::wstring provider;
};
LastError g_last;

HRESULT WINAPI FakeGetLastError(LPDWORD error, LPWSTR text, DWORD text_length, LPWSTR provider,
                                DWORD provider_length) {
  EXPECT_EQ(text_length, 2048u);
  EXPECT_EQ(provider_length, 2048u);
  if (FAILED(g_last.result)) return g_last.result;
  *error = g_last.error;
  wcscpy_s(text, text_length, g_last.text.c_str());
  wcscpy_s(provider, provider_length, g_last.provider.c_str());
  return S_OK;
}

class DnTest : public testing::Test {
 protected:
  DnTest() { g_last = LastError{}; }
  ~DnTest() override { EXPECT_EQ(pathnames_.alive, 0) << "Pathname objects not released"; }
  app_backup_test::PathnameScope pathnames_;
  native_testing::Override<decltype(Adsi::detail::g_adsi_calls.ADsGetLastError)> last_error_{
      Adsi::detail::g_adsi_calls.ADsGetLastError, &FakeGetLastError};
};

TEST_F(DnTest, ParsedRootFirstAndFormattedBack) {
  const LdapDnType dn = ParseDnText(L"CN=a,OU=b,DC=c");
  ASSERT_EQ(dn.size(), 3u);
  EXPECT_EQ(dn[0].GetAttribute(), kRdnDc);
  EXPECT_EQ(dn[0].GetValue(), L"c");
  EXPECT_EQ(dn[1].GetAttribute(), kRdnOu);
  EXPECT_EQ(dn[2].GetAttribute(), kRdnCn);
  EXPECT_EQ(dn[2].GetValue(), L"a");
  EXPECT_EQ(dn.GetString(), L"CN=a,OU=b,DC=c");

  const LdapDnType lower = ParseDnText(L"cn=a,dc=c");
  EXPECT_EQ(lower.GetString(), L"CN=a,DC=c");

  const LdapDnType escaped = ParseDnText(L"CN=Smith\\, John,OU=Sales,DC=corp");
  EXPECT_EQ(escaped.back().GetValue(), L"Smith, John");
  EXPECT_EQ(escaped.back().GetString(), L"CN=Smith\\, John");
  EXPECT_EQ(escaped.GetString(), L"CN=Smith\\, John,OU=Sales,DC=corp");

  const LdapDnType equals = ParseDnText(L"CN=a\\= b,DC=c");
  EXPECT_EQ(equals.back().GetValue(), L"a= b");

  EXPECT_EQ(GetLastRdnValue(L"CN=Server1,CN=Servers,DC=x"), L"Server1");
  EXPECT_EQ(GetLastRdnValue(L""), L"");
  EXPECT_TRUE(ParseDnText(L"").empty());
  const std::vector<LdapDnType> many = ParseDnTexts({L"DC=x", L"UID=u,O=org,C=de,ST=s,L=l,STREET=m,DC=x"});
  ASSERT_EQ(many.size(), 2u);
  EXPECT_EQ(many[1].size(), 7u);
  EXPECT_EQ(many[1].GetString(), L"UID=u,O=org,C=de,ST=s,L=l,STREET=m,DC=x");
}

TEST_F(DnTest, RefusedTexts) {
  for (const wchar_t* text : {L"CN=a,SN=b", L"CN=a= b", L"CN=a,DC=x\\", L"CN", L"CN=a,=b", L"CN=,DC=x"}) {
    EXPECT_EQ(Common::Error::GetCode(Thrown([&] { ParseDnText(text); })), kLdapSyntaxCode) << text;
  }
  EXPECT_EQ(Common::Error::GetCode(Thrown([] { LdapRdnType(kRdnCn, L""); })), kLdapSyntaxCode);
  EXPECT_EQ(Common::Error::ToString(Thrown([] { LdapRdnType(kRdnCn, L""); })),
            L"An invalid syntax of the LDAP string.");
  EXPECT_EQ(Common::Error::GetCode(Thrown([] { LdapRdnType(9, L"x").GetString(); })),
            kApplicationBackupFailedCode);
  EXPECT_EQ(Common::Error::GetCode(Thrown([] { LdapRdnType(-1, L"x").GetString(); })),
            kApplicationBackupFailedCode);
}

TEST_F(DnTest, PathnameFailuresCarryTheAdsiChain) {
  pathnames_.fail_set = E_UNEXPECTED;
  const Common::Error set = Thrown([] { ParseDnText(L"CN=a"); });
  EXPECT_EQ(ChainCodes(set),
            (std::vector<std::uint32_t>{kComErrorCode, kAdsiErrorCode, Common::kSystemErrorCode}));
  pathnames_.fail_set = S_OK;
  pathnames_.fail_create = REGDB_E_CLASSNOTREG;
  const Common::Error create = Thrown([] { GetPathManager(); });
  EXPECT_EQ(ChainCodes(create),
            (std::vector<std::uint32_t>{kComErrorCode, kAdsiErrorCode, Common::kSystemErrorCode}));
  EXPECT_EQ(NumberField(Common::Error::GetInner(create), "Code"), 0x80040154u);
}

TEST_F(DnTest, AdsiErrorChain) {
  // An authentication result: the credentials error over the operation's over the ADSI record.
  const Common::Error logon =
      Thrown([] { CheckComResult(COMMON_ERROR_SITE, static_cast<HRESULT>(0x8007052E)); });
  ASSERT_EQ(ChainCodes(logon), (std::vector<std::uint32_t>{kCredentialsRequiredCode, kComErrorCode,
                                                           kAdsiErrorCode, Common::kSystemErrorCode}));
  EXPECT_EQ(Common::Error::ToString(logon), L"Credentials are required to continue the operation.");
  EXPECT_EQ(Common::Error::ToString(Common::Error::GetInner(logon)), L"A generic COM error has occurred.");
  const Common::Error record = Common::Error::Find(logon, kAdsiErrorCode);
  EXPECT_EQ(NumberField(record, "Code"), 0x8007052Eu);
  EXPECT_EQ(NumberField(record, "ExtendedCode"), 0u);
  EXPECT_STREQ(record.Record()->kind->GetFieldNames(record.Record()), "Code,ExtendedCode,$module");
  EXPECT_EQ(native_testing::WindowsErrorOf(logon), 0x8007052Eu);
  // The record is copied whole when a chain is rebuilt over it.
  Common::Error copy = record;
  Common::Error::SetCause(copy, Common::Error());
  EXPECT_EQ(NumberField(copy, "ExtendedCode"), 0u);
  EXPECT_EQ(Common::Error::ToString(copy), Common::Error::ToString(record));

  // The extended error alone makes the credentials wrapper, and it is the nested value.
  g_last = {S_OK, ERROR_ACCESS_DENIED, L"Access is denied.", L"LDAP Provider"};
  const Common::Error denied = Thrown([] { CheckComResult(COMMON_ERROR_SITE, E_FAIL); });
  EXPECT_EQ(Common::Error::GetCode(denied), kCredentialsRequiredCode);
  const Common::Error denied_record = Common::Error::Find(denied, kAdsiErrorCode);
  EXPECT_EQ(NumberField(denied_record, "Code"), 0x80004005u);
  EXPECT_EQ(NumberField(denied_record, "ExtendedCode"), 0x80070005u);
  EXPECT_EQ(Common::Error::ToString(denied_record),
            L"The following error has occurred in the Active Directory Service Interfaces API: 'Access is "
            L"denied.'. "
            L"HRESULT: -2147467259; Extended error code: -2147024891; Provider: 'LDAP Provider'.");
  EXPECT_EQ(native_testing::WindowsErrorOf(denied), 0x80070005u);

  // Extended 0x8007000D: the HRESULT is nested instead.
  g_last = {S_OK, ERROR_INVALID_DATA, L"", L""};
  const Common::Error invalid = Thrown([] { CheckComResult(COMMON_ERROR_SITE, E_ADS_BAD_PARAMETER); });
  EXPECT_EQ(ChainCodes(invalid),
            (std::vector<std::uint32_t>{kComErrorCode, kAdsiErrorCode, Common::kSystemErrorCode}));
  EXPECT_EQ(NumberField(Common::Error::GetInner(invalid), "ExtendedCode"), 0x8007000Du);
  EXPECT_EQ(native_testing::WindowsErrorOf(invalid), static_cast<std::uint32_t>(E_ADS_BAD_PARAMETER));
  EXPECT_FALSE(Thrown([] { CheckComResult(COMMON_ERROR_SITE, S_FALSE); }));
}

}  // namespace
}  // namespace AppBackup
