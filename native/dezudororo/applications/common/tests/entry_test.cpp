#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dezudororo/applications/common/tests/fake_directory.h"
#include "dezudororo/applications/common/tests/fake_pathname.h"
#include "dezudororo/applications/common/tests/trace_capture.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/ldap/entry.h"
#include "testing/thrown.h"

namespace AppBackup {
namespace {

using app_backup_test::ChainCodes;
using app_backup_test::FakeObject;
using native_testing::Thrown;

constexpr wchar_t kDn[] = L"CN=Exchange/Org,CN=Services,DC=corp";

VARIANT Number(VARTYPE type, long long value) {
  VARIANT variant;
  VariantInit(&variant);
  variant.vt = type;
  variant.llVal = value;
  if (type == VT_I4 || type == VT_UI4 || type == VT_BOOL) {
    variant.llVal = 0;
    variant.lVal = static_cast<long>(value);
  }
  return variant;
}

VARIANT Bytes(const std::vector<std::uint8_t>& bytes) {
  VARIANT variant;
  VariantInit(&variant);
  variant.vt = VT_ARRAY | VT_UI1;
  variant.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  std::memcpy(variant.parray->pvData, bytes.data(), bytes.size());
  return variant;
}

VARIANT Dispatch(IDispatch* object) {
  VARIANT variant;
  VariantInit(&variant);
  variant.vt = VT_DISPATCH;
  variant.pdispVal = object;
  return variant;
}

class EntryTest : public testing::Test {
 protected:
  EntryTest() {
    directory_.Add(kDn);
    directory_.Add(L"CN=Child1,CN=Services,DC=corp");
    directory_.Add(L"CN=Child2,CN=Services,DC=corp");
  }
  ~EntryTest() override { EXPECT_EQ(directory_.alive, 0) << "directory objects not released"; }

  std::shared_ptr<LdapEntry> Entry(const std::wstring& dn = kDn, const std::wstring& user = L"") {
    return MakeLdapEntryWin({user, user.empty() ? L"" : L"secret-password"}, dn,
                            std::make_shared<const std::wstring>(L"LDAP://dc1.corp/"));
  }
  FakeObject& Object() { return directory_.objects[kDn]; }

  native_testing::Override<decltype(Adsi::detail::g_adsi_calls.ADsGetLastError)> last_error_{
      Adsi::detail::g_adsi_calls.ADsGetLastError,
      [](LPDWORD, LPWSTR, DWORD, LPWSTR, DWORD) -> HRESULT { return E_NOTIMPL; }};
  app_backup_test::PathnameScope pathnames_;
  app_backup_test::FakeDirectory directory_;
};

TEST_F(EntryTest, BindsAndTheirErrors) {
  EXPECT_TRUE(Entry(kDn, L"CORP\\admin")->IsExist());
  EXPECT_EQ(directory_.opened.back(), L"LDAP://dc1.corp/CN=Exchange\\/Org,CN=Services,DC=corp");
  EXPECT_EQ(directory_.users.back(), L"CORP\\admin");
  EXPECT_FALSE(Entry(L"CN=Deleted,DC=corp")->IsExist());
  EXPECT_EQ(directory_.users.back(), L"(none)");

  struct Case {
    HRESULT bind;
    std::uint32_t code;
    std::wstring text;
  };
  for (const Case& c : {Case{static_cast<HRESULT>(0x8007054B), kLdapDomainMissingCode,
                             std::wstring(L"An LDAP binding error. Cannot find domain '") + kDn + L"'."},
                        Case{static_cast<HRESULT>(0x8007203A), kLdapBindFailedCode,
                             std::wstring(L"Generic LDAP binding error: '") + kDn + L"'. Code: -2147016646."},
                        Case{static_cast<HRESULT>(0x8007052E), kCredentialsRequiredCode,
                             L"Credentials are required to continue the operation."}}) {
    directory_.open_failures[kDn] = c.bind;
    std::wstring value = L"kept";
    const Common::Error error =
        Thrown([&] { Entry(kDn, L"CORP\\admin")->GetStringParameter(L"name", value); });
    EXPECT_EQ(Common::Error::GetCode(error), c.code);
    EXPECT_EQ(Common::Error::ToString(error), c.text);
    EXPECT_EQ(Common::FormatErrorChain(error).find(L"secret-password"), std::wstring::npos);
    EXPECT_EQ(Common::Error::GetCode(Common::Error::Find(error, kAdsiErrorCode)), kAdsiErrorCode);
    EXPECT_EQ(value, L"kept");
    EXPECT_EQ(Common::Error::GetCode(Thrown([&] { Entry()->IsExist(); })), c.code);
  }
  directory_.open_failures.clear();
  const Common::Error missing = Thrown([&] { Entry(L"CN=Deleted,DC=corp")->GetObjectCategory(); });
  EXPECT_EQ(Common::Error::ToString(missing),
            L"An LDAP binding error. Cannot find object 'CN=Deleted,DC=corp'.");
}

TEST_F(EntryTest, TypedGettersAndTheirVariants) {
  Object().values[L"flag"] = Number(VT_BOOL, VARIANT_TRUE);
  Object().values[L"count"] = Number(VT_I4, 3);
  Object().values[L"minus"] = Number(VT_I4, -1);
  Object().values[L"unsigned"] = Number(VT_UI4, 0xFFFFFFFF);
  Object().values[L"big"] = Number(VT_I8, 0x123456789);
  Object().values[L"negative"] = Number(VT_I8, -5);
  Object().values[L"ubig"] = Number(VT_UI8, static_cast<long long>(0xFFFFFFFFFFFFFFFFull));
  Object().values[L"usn"] =
      Dispatch(new app_backup_test::FakeLargeInteger(2, static_cast<long>(0x80000000u)));
  Object().values[L"lowusn"] = Dispatch(new app_backup_test::FakeLargeInteger(-1, 0));
  Object().values[L"empty"] = Number(VT_EMPTY, 0);
  VARIANT text;
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocStringLen(L"a\0b", 3);
  Object().values[L"name"] = text;
  std::vector<std::uint8_t> image(16);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(0xA0 + i);
  Object().values[L"objectGUID"] = Bytes(image);
  Object().values[L"shortGUID"] = Bytes(std::vector<std::uint8_t>(15, 1));
  const auto entry = Entry();

  bool flag = false;
  EXPECT_TRUE(entry->GetBooleanParameter(L"flag", flag));
  EXPECT_TRUE(flag);
  std::uint32_t dword = 9;
  EXPECT_TRUE(entry->GetDwordParameter(L"count", dword));
  EXPECT_EQ(dword, 3u);
  EXPECT_TRUE(entry->GetDwordParameter(L"unsigned", dword));
  EXPECT_EQ(dword, 0xFFFFFFFFu);
  std::uint64_t qword = 0;
  EXPECT_TRUE(entry->GetQwordParameter(L"big", qword));
  EXPECT_EQ(qword, 0x123456789ull);
  EXPECT_TRUE(entry->GetQwordParameter(L"ubig", qword));
  EXPECT_EQ(qword, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_TRUE(entry->GetQwordParameter(L"usn", qword));
  EXPECT_EQ(qword, 0x280000000ull);
  std::wstring name;
  EXPECT_TRUE(entry->GetStringParameter(L"name", name));
  EXPECT_EQ(name, std::wstring(L"a\0b", 3));
  GUID guid{};
  EXPECT_TRUE(entry->GetGuidParameter(L"objectGUID", guid));
  EXPECT_EQ(std::memcmp(&guid, image.data(), 16), 0);

  // Absent or empty: false, the out value kept.
  flag = false;
  EXPECT_FALSE(entry->GetBooleanParameter(L"absent", flag));
  EXPECT_FALSE(entry->GetBooleanParameter(L"empty", flag));
  EXPECT_FALSE(flag);
  EXPECT_EQ(entry->GetObjectCategory(), L"");

  struct Mismatch {
    std::function<void()> read;
    std::wstring text;
  };
  const std::wstring dn = kDn;
  for (const Mismatch& c :
       std::vector<Mismatch>{{[&] { entry->GetBooleanParameter(L"count", flag); },
                              L"Type Boolean of property 'count' does not match the type of entry '" + dn +
                                  L"'. Correct type is 3."},
                             {[&] { entry->GetDwordParameter(L"minus", dword); },
                              L"Type Double Word of property 'minus' does not match the type of entry '" +
                                  dn + L"'. Correct type is 3."},
                             {[&] { entry->GetQwordParameter(L"negative", qword); },
                              L"Type Quad Word of property 'negative' does not match the type of entry '" +
                                  dn + L"'. Correct type is 20."},
                             {[&] { entry->GetQwordParameter(L"lowusn", qword); },
                              L"Type Quad Word of property 'lowusn' does not match the type of entry '" + dn +
                                  L"'. Correct type is 9."},
                             {[&] { entry->GetStringParameter(L"count", name); },
                              L"Type String of property 'count' does not match the type of entry '" + dn +
                                  L"'. Correct type is 3."},
                             {[&] { entry->GetGuidParameter(L"shortGUID", guid); },
                              L"Type GUID of property 'shortGUID' does not match the type of entry '" + dn +
                                  L"'. Correct type is 8209."}}) {
    const Common::Error error = Thrown(c.read);
    EXPECT_EQ(Common::Error::GetCode(error), kLdapTypeMismatchCode);
    EXPECT_EQ(Common::Error::ToString(error), c.text);
  }
  EXPECT_EQ(dword, 0xFFFFFFFFu);

  Object().failures["Get"] = E_ACCESSDENIED;
  const Common::Error denied = Thrown([&] { entry->GetStringParameter(L"name", name); });
  EXPECT_EQ(ChainCodes(denied),
            (std::vector<std::uint32_t>{kCredentialsRequiredCode, kLdapPropertyReadFailedCode, kAdsiErrorCode,
                                        Common::kSystemErrorCode}));
  EXPECT_EQ(Common::Error::ToString(Common::Error::GetInner(denied)),
            L"Cannot get property 'name' of type String from entry '" + dn + L"'. HRESULT: -2147024891.");
}

TEST_F(EntryTest, RangedStringLists) {
  const auto entry = Entry();
  std::vector<std::wstring> values{L"stale"};
  EXPECT_FALSE(entry->GetStringListParameter(L"member", values));
  EXPECT_TRUE(values.empty());

  struct Case {
    std::size_t count;
    std::vector<std::wstring> ranges;
  };
  for (const Case& c :
       {Case{2500, {L"member;range=0-999", L"member;range=1000-1999", L"member;range=2000-2999"}},
        Case{1000, {L"member;range=0-999", L"member;range=1000-1999"}},
        Case{2000, {L"member;range=0-999", L"member;range=1000-1999", L"member;range=2000-2999"}},
        Case{1, {L"member;range=0-999"}}, Case{999, {L"member;range=0-999"}}}) {
    std::vector<std::wstring> members;
    for (std::size_t i = 0; i < c.count; ++i)
      members.push_back(L"CN=User" + std::to_wstring(i) + L",DC=corp");
    Object().strings[L"member"] = members;
    directory_.ranges.clear();
    EXPECT_TRUE(entry->GetStringListParameter(L"member", values)) << c.count;
    EXPECT_EQ(values, members) << c.count;
    EXPECT_EQ(directory_.ranges, c.ranges) << c.count;
  }
  std::vector<LdapDnType> dns;
  Object().strings[L"member"] = {L"CN=a,DC=corp", L"CN=b,DC=corp"};
  EXPECT_TRUE(entry->GetDnListParameter(L"member", dns));
  ASSERT_EQ(dns.size(), 2u);
  EXPECT_EQ(dns[1].back().GetValue(), L"b");
  Object().values[L"count"] = Number(VT_I4, 3);
  EXPECT_EQ(Common::Error::ToString(Thrown([&] { entry->GetStringListParameter(L"count", values); })),
            std::wstring(L"Type String List of property 'count' does not match the type of entry '") + kDn +
                L"'. Correct type is 3.");
  Object().failures["GetInfoEx"] = E_FAIL;
  EXPECT_EQ(Common::Error::GetCode(Thrown([&] { entry->GetStringListParameter(L"member", values); })),
            kLdapPropertyReadFailedCode);
}

TEST_F(EntryTest, ChildrenAndTheirFailures) {
  Object().children = {L"CN=Child1,CN=Services,DC=corp", L"CN=Child2,CN=Services,DC=corp"};
  const auto entry = Entry();
  std::vector<std::wstring> children{L"stale"};
  entry->GetChildren(children);
  EXPECT_EQ(children, Object().children);
  std::vector<LdapDnType> dns;
  entry->GetChildrenAsDns(dns);
  ASSERT_EQ(dns.size(), 2u);
  EXPECT_EQ(dns[0].back().GetValue(), L"Child1");

  const auto empty = Entry(L"CN=Child1,CN=Services,DC=corp");
  entry->GetChildren(children);
  empty->GetChildren(children);
  EXPECT_TRUE(children.empty());
  children = {L"kept"};
  directory_.objects[L"CN=Child1,CN=Services,DC=corp"].failures["get__NewEnum"] = E_ADS_PROPERTY_NOT_FOUND;
  empty->GetChildren(children);
  EXPECT_EQ(children, std::vector<std::wstring>{L"kept"});

  struct Case {
    const char* call;
    std::uint32_t code;
  };
  for (const Case& c : {Case{"get__NewEnum", kLdapEnumStartFailedCode}, Case{"Next", kLdapEnumFailedCode}}) {
    Object().failures = {{c.call, E_FAIL}};
    EXPECT_EQ(Common::Error::GetCode(Thrown([&] { entry->GetChildren(children); })), c.code) << c.call;
  }
  Object().failures.clear();
  directory_.objects[L"CN=Child2,CN=Services,DC=corp"].failures["Get"] = E_FAIL;
  EXPECT_EQ(Common::Error::ToString(Thrown([&] { entry->GetChildren(children); })),
            std::wstring(L"Cannot get a distinguished name of the LDAP item: '") + kDn +
                L"'. HRESULT: -2147467259.");
  directory_.objects[L"CN=Child2,CN=Services,DC=corp"].failures.clear();
  Object().extra_items.push_back(Number(VT_I4, 1));
  EXPECT_EQ(Common::Error::ToString(Thrown([&] { entry->GetChildren(children); })),
            std::wstring(L"An unknown item type is found while enumerating the LDAP container: '") + kDn +
                L"'. Variant type code: 3.");
  EXPECT_EQ(children, std::vector<std::wstring>{L"kept"});
}

TEST_F(EntryTest, SecurityDescriptorAsSddl) {
  // An owner, a group, a DACL and a SACL (Wine's advapi32 has no object entries in SDDL).
  const std::wstring sddl = L"O:BAG:BAD:(A;;CCDCLCSWRPWPRCWDWOGA;;;SY)(A;;RP;;;AU)S:(AU;SA;WDWO;;;WD)";
  PSECURITY_DESCRIPTOR made = nullptr;
  ULONG size = 0;
  ASSERT_TRUE(
      ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &made, &size));
  const auto* bytes = static_cast<const std::uint8_t*>(made);
  Object().values[L"nTSecurityDescriptor"] =
      Dispatch(new app_backup_test::FakeDescriptor(std::vector<std::uint8_t>(bytes, bytes + size)));
  LocalFree(made);
  const auto entry = Entry();
  std::wstring read;
  ASSERT_TRUE(entry->GetSecurityDescriptorParameter(L"nTSecurityDescriptor", read));
  EXPECT_EQ(read, sddl);
  EXPECT_FALSE(entry->GetSecurityDescriptorParameter(L"absent", read));
  EXPECT_EQ(read, sddl);
  directory_.utility_failure = REGDB_E_CLASSNOTREG;
  const Common::Error error =
      Thrown([&] { entry->GetSecurityDescriptorParameter(L"nTSecurityDescriptor", read); });
  EXPECT_EQ(ChainCodes(error),
            (std::vector<std::uint32_t>{kComErrorCode, kAdsiErrorCode, Common::kSystemErrorCode}));
}

}  // namespace
}  // namespace AppBackup
