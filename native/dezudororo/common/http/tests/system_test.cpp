// The machine-wide settings of the HTTP client: the registry's proxy and CurlOptions values and the local
// machine's certificate stores. These change the whole prefix (lock wine_system).
#include <windows.h>
#include <sddl.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/assert.h"
#include "common/text.h"
#include "dezudororo/common/http/include/http/curl_transport.h"
#include "core/tests/winex_test_support.h"
#include "peer.h"
#include "winex/registry.h"
#include "winex/security.h"

namespace {

constexpr wchar_t kProxyKey[] = L"Software\\Quenlor\\Global\\HttpProxy";
constexpr wchar_t kOptionsKey[] = L"SOFTWARE\\Quenlor\\Tollvanis\\Settings\\CurlOptions";

struct Value {
  const wchar_t* name;
  std::optional<DWORD> number;
  const wchar_t* text = nullptr;
};

void WriteValues(const wchar_t* key_path, const std::vector<Value>& values) {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_path);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
  for (const Value& value : values) {
    if (value.number) {
      RegSetValueExW(key, value.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*value.number), sizeof(DWORD));
    } else {
      RegSetValueExW(key, value.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.text),
                     static_cast<DWORD>((wcslen(value.text) + 1) * sizeof(wchar_t)));
    }
  }
  RegCloseKey(key);
}

// The trace lines, as the process's trace hook receives them.
class CapturedTrace : public Common::TraceSink {
 public:
  CapturedTrace() { Common::SetTraceSink(this); }
  ~CapturedTrace() override { Common::SetTraceSink(nullptr); }
  void Message(void*, int level, std::uint32_t, std::uint32_t, const Common::WideChar* text) override {
    std::string narrow;
    Common::EncodeUtf8(narrow, text);
    lines.push_back(std::to_string(level) + "|" + narrow);
  }
  void Failure(void*, int level, const Common::Error& error) override {
    lines.push_back(std::to_string(level) + "|error " + std::to_string(Common::Error::GetCode(error)));
  }
  std::vector<std::string> lines;
};

class SystemTest : public testing::Test {
 protected:
  void TearDown() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProxyKey);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kOptionsKey);
  }
};

TEST_F(SystemTest, ProxyRecordFromTheRegistry) {
  struct Case {
    std::vector<Value> values;
    bool result;
    const char* proxy;  // what the options get through LoadDefaults
    const char* traced;
  };
  const Case cases[] = {
      {{{L"Host", std::nullopt, L"proxy.corp"}, {L"Port", 3128}}, false, "",
       "1|HTTP proxy is disabled by Quenlor settings"},
      {{{L"Enabled", 0}, {L"Host", std::nullopt, L"proxy.corp"}, {L"Port", 3128}}, false, "",
       "1|HTTP proxy is disabled by Quenlor settings"},
      {{{L"Enabled", 1}, {L"Host", std::nullopt, L"proxy.corp"}}, true, "proxy.corp:80",
       "1|Quenlor provided HTTP proxy settings proxy.corp:80"},
      {{{L"Enabled", 1}, {L"Host", std::nullopt, L"proxy.corp"}, {L"Port", 70000}}, true, "proxy.corp:4464",
       "1|Quenlor provided HTTP proxy settings proxy.corp:4464"},
      {{{L"Enabled", 1}, {L"Host", std::nullopt, L""}, {L"Port", 3128}}, false, "",
       "1|Quenlor provided HTTP proxy settings :3128"},
      {{{L"Enabled", std::nullopt, L"1"}, {L"Host", std::nullopt, L"p"}}, false, "",
       "1|HTTP proxy is disabled by Quenlor settings"},  // a value of the wrong type is unreadable
      {{{L"Enabled", 1}, {L"Host", std::nullopt, L"p"}, {L"Port", 8080}, {L"Login", std::nullopt, L"DOM\\u"},
        {L"Password", std::nullopt, L"s3cret"}},
       true, "p:8080", "1|Quenlor provided HTTP proxy settings p:8080"},
  };
  for (const Case& c : cases) {
    WriteValues(kProxyKey, c.values);
    CapturedTrace trace;
    Http::ProxySettings settings;
    EXPECT_EQ(settings.ReadFromRegistry(), c.result) << c.traced;
    EXPECT_NE(std::find(trace.lines.begin(), trace.lines.end(), c.traced), trace.lines.end()) << c.traced;
    for (const std::string& line : trace.lines) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    Http::Curl::GlobalOptions options;
    options.LoadDefaults();
    EXPECT_EQ(options.proxy(), c.proxy);
  }
  // The last case's record.
  Http::ProxySettings settings;
  ASSERT_TRUE(settings.ReadFromRegistry());
  EXPECT_EQ(settings.login, "DOM\\u");
  EXPECT_EQ(settings.password, "s3cret");
}

TEST_F(SystemTest, CaLocationFromTheRegistry) {
  {
    CapturedTrace trace;
    EXPECT_EQ(Http::GetCACertificatesLocation(), "");
    ASSERT_EQ(trace.lines.size(), 1u);
    EXPECT_EQ(trace.lines[0], "3|error " + std::to_string(0x2470002));
  }
  WriteValues(kOptionsKey, {{L"CACertificatesLocation", std::nullopt, L"C:\\certs\\ca.pem"}});
  CapturedTrace trace;
  EXPECT_EQ(Http::GetCACertificatesLocation(), "C:\\certs\\ca.pem");
  ASSERT_EQ(trace.lines.size(), 1u);
  EXPECT_EQ(trace.lines[0], "2|Curl CA certificates location: 'C:\\certs\\ca.pem'");
}

// A local machine store ("CA" unless named), writable, for the test's own certificate.
class CaStoreEntry {
 public:
  // client_auth_only: the certificate goes in with a usage property that lists client authentication only.
  CaStoreEntry(const Core::SizedBuffer& der, bool client_auth_only, const char* store_name = "CA") {
    store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, store_name);
    PCCERT_CONTEXT made = CertCreateCertificateContext(X509_ASN_ENCODING, der.data.get(), static_cast<DWORD>(der.size));
    if (store_ == nullptr || made == nullptr) return;
    char oid[] = szOID_PKIX_KP_CLIENT_AUTH;
    char* oids[] = {oid};
    CERT_ENHKEY_USAGE usage{1, oids};
    if (!client_auth_only || CertSetEnhancedKeyUsage(made, &usage)) {
      CertAddCertificateContextToStore(store_, made, CERT_STORE_ADD_REPLACE_EXISTING, &context_);
    }
    CertFreeCertificateContext(made);
    Commit();
  }
  ~CaStoreEntry() {
    if (context_ != nullptr) CertDeleteCertificateFromStore(context_);  // frees the context
    Commit();
    if (store_ != nullptr) CertCloseStore(store_, 0);
  }
  bool ok() const { return context_ != nullptr; }

 private:
  // Other handles on the store see the change only once it is written out.
  void Commit() {
    if (store_ != nullptr) CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
  }

  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT context_ = nullptr;
};

std::size_t Count(const std::vector<Core::SizedBuffer>& list, const Core::SizedBuffer& der) {
  return std::count_if(list.begin(), list.end(), [&](const Core::SizedBuffer& entry) {
    return entry.size == der.size && std::memcmp(entry.data.get(), der.data.get(), der.size) == 0;
  });
}
bool Contains(const std::vector<Core::SizedBuffer>& list, const Core::SizedBuffer& der) { return Count(list, der) > 0; }

std::uint64_t CurlResult(Http::Transport& transport) {
  try {
    transport.Get({.path = "/echo"});
    return 0;
  } catch (const Common::Error& error) {
    return error.Record()->kind->GetNumberField(error.Record(), "curlResult");
  }
}

TEST_F(SystemTest, VerificationValuesFromTheRegistry) {
  const std::wstring ca = Common::Utf8ToWide(HttpPeer::PkiPath("ca.pem").c_str());
  const std::wstring other = Common::Utf8ToWide(HttpPeer::PkiPath("other-ca.pem").c_str());
  struct Case {
    std::vector<Value> values;
    const char* host;
    std::uint64_t curl_result;
  };
  const Case cases[] = {
      {{{L"CACertificatesLocation", std::nullopt, ca.c_str()}}, "127.0.0.1", 0},
      // Host verification is on unless VerifyHost is a DWORD 0.
      {{{L"CACertificatesLocation", std::nullopt, ca.c_str()}}, "127.0.0.2", 60},
      {{{L"CACertificatesLocation", std::nullopt, ca.c_str()}, {L"VerifyHost", 0}}, "127.0.0.2", 0},
      {{{L"CACertificatesLocation", std::nullopt, ca.c_str()}, {L"VerifyHost", 5}}, "127.0.0.2", 60},
      {{{L"CACertificatesLocation", std::nullopt, ca.c_str()}, {L"VerifyHost", std::nullopt, L"0"}}, "127.0.0.2", 60},
      // Peer verification likewise, with VerifyPeer.
      {{{L"CACertificatesLocation", std::nullopt, other.c_str()}}, "127.0.0.1", 60},
      {{{L"CACertificatesLocation", std::nullopt, other.c_str()}, {L"VerifyPeer", 0}}, "127.0.0.1", 0},
      {{{L"CACertificatesLocation", std::nullopt, other.c_str()}, {L"VerifyPeer", 1}}, "127.0.0.1", 60},
      {{{L"VerifyPeer", 0}, {L"VerifyHost", 0}}, "127.0.0.2", 0},
  };
  for (const Case& c : cases) {
    WriteValues(kOptionsKey, c.values);
    auto options = std::make_shared<Http::Curl::GlobalOptions>();
    options->LoadDefaults();
    Http::Curl::TransportFactory factory(options);
    auto transport = factory.CreateTransport({c.host, HttpPeer::g_ports[2], true}, Http::BasicCredentials{});
    EXPECT_EQ(CurlResult(*transport), c.curl_result) << c.host << " " << c.values.size() << " values";
  }
}

TEST_F(SystemTest, RegistryProxyLoginThroughTinyproxy) {
  for (const auto& [password, status] : {std::pair{L"s3cret", 200}, std::pair{L"wrong", 401}}) {
    WriteValues(kProxyKey, {{L"Enabled", 1}, {L"Host", std::nullopt, L"127.0.0.1"},
                            {L"Port", static_cast<DWORD>(HttpPeer::g_ports[3])},
                            {L"Login", std::nullopt, L"proxy.user"}, {L"Password", std::nullopt, password}});
    auto options = std::make_shared<Http::Curl::GlobalOptions>();
    options->LoadDefaults();
    EXPECT_EQ(options->proxy(), "127.0.0.1:" + std::to_string(HttpPeer::g_ports[3]));
    Http::Curl::TransportFactory factory(options);
    auto transport =
        factory.CreateTransport({"http://127.0.0.2", HttpPeer::g_ports[0], false}, Http::BasicCredentials{});
    const Http::TransportResult result = transport->Get({.path = "/echo"});
    EXPECT_EQ(result.status, status);
    const std::string body(result.body.begin(), result.body.end());
    if (status == 200) EXPECT_NE(body.find("(tinyproxy/"), std::string::npos) << body;
  }
}

TEST_F(SystemTest, SystemProviderTrustsTheStoresCertificates) {
  const Core::SizedBuffer ca = HttpPeer::Der("ca");
  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  options->SetCaDataProvider(Http::Curl::EnumSystemCACertificates);
  Http::Curl::TransportFactory factory(options);
  const Http::ServerAddress server{"127.0.0.1", HttpPeer::g_ports[2], true};
  EXPECT_FALSE(Contains(Http::Curl::EnumSystemCACertificates(), ca));
  EXPECT_EQ(CurlResult(*factory.CreateTransport(server, Http::BasicCredentials{})), 60u);
  {
    CaStoreEntry entry(ca, false);
    ASSERT_TRUE(entry.ok());
    EXPECT_TRUE(Contains(Http::Curl::EnumSystemCACertificates(), ca));
    options->SetCaDataProvider(Http::Curl::EnumSystemCACertificates);  // loads the stores again
    EXPECT_EQ(CurlResult(*factory.CreateTransport(server, Http::BasicCredentials{})), 0u);
  }
  EXPECT_FALSE(Contains(Http::Curl::EnumSystemCACertificates(), ca));
  {
    // The usage property decides even though the certificate's own extension (none) would allow it.
    CaStoreEntry entry(ca, true);
    ASSERT_TRUE(entry.ok());
    EXPECT_FALSE(Contains(Http::Curl::EnumSystemCACertificates(), ca));
  }
  EXPECT_FALSE(Contains(Http::Curl::EnumSystemCACertificates(), ca));
}

TEST_F(SystemTest, TheSameCaInBothStoresLoads) {
  const Core::SizedBuffer ca = HttpPeer::Der("ca");
  CaStoreEntry in_ca(ca, false, "CA");
  CaStoreEntry in_root(ca, false, "ROOT");
  ASSERT_TRUE(in_ca.ok() && in_root.ok());
  EXPECT_EQ(Count(Http::Curl::EnumSystemCACertificates(), ca), 2u);
  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  options->SetCaDataProvider(Http::Curl::EnumSystemCACertificates);
  Http::Curl::TransportFactory factory(options);
  EXPECT_EQ(CurlResult(*factory.CreateTransport({"127.0.0.1", HttpPeer::g_ports[2], true}, Http::BasicCredentials{})),
            0u);
}

std::wstring TextValue(const wchar_t* name) {
  wchar_t buffer[256] = {};
  DWORD size = sizeof(buffer);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kProxyKey, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != 0)
    return L"<none>";
  return buffer;
}

std::optional<DWORD> NumberValue(const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kProxyKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != 0) {
    return std::nullopt;
  }
  return value;
}

TEST(ProxyRecord, RemoveSpacesKeepsOtherWhiteSpace) {
  EXPECT_EQ(Http::RemoveSpaces(" a b\tc  "), "ab\tc");
  EXPECT_EQ(Http::RemoveSpaces("   "), "");
}

TEST_F(SystemTest, ProxyRecordSavedAndReadBack) {
  Http::ProxySettings saved;
  saved.host = " proxy .corp ";
  saved.port = 3128;
  saved.login = "DOM\\u";
  saved.password = "s3cret";
  {
    CapturedTrace trace;
    ASSERT_TRUE(saved.SaveToRegistry());
    EXPECT_EQ(trace.lines,
              (std::vector<std::string>{"1|Saved Quenlor HTTP proxy settings  proxy .corp :3128"}));
  }
  EXPECT_EQ(NumberValue(L"Enabled"), 1u);
  EXPECT_EQ(TextValue(L"Host"), L"proxy.corp");
  EXPECT_EQ(NumberValue(L"Port"), 3128u);
  const std::string listed = winex_test::RunReg("query \"HKLM\\Software\\Quenlor\\Global\\HttpProxy\"");
  EXPECT_NE(listed.find("proxy.corp"), std::string::npos) << listed;
  EXPECT_NE(listed.find("REG_DWORD"), std::string::npos) << listed;
  Http::ProxySettings read;
  ASSERT_TRUE(read.ReadFromRegistry());
  EXPECT_EQ(read.host, "proxy.corp");
  EXPECT_EQ(read.port, 3128);
  EXPECT_EQ(read.login, "DOM\\u");
  EXPECT_EQ(read.password, "s3cret");

  // A save over the record with an empty host disables the proxy.
  Http::ProxySettings empty;
  ASSERT_TRUE(empty.SaveToRegistry());
  EXPECT_EQ(NumberValue(L"Enabled"), 0u);
  EXPECT_EQ(TextValue(L"Host"), L"");
  EXPECT_EQ(NumberValue(L"Port"), 80u);
  EXPECT_EQ(TextValue(L"Password"), L"");
  Http::ProxySettings disabled;
  EXPECT_FALSE(disabled.ReadFromRegistry());
}

TEST_F(SystemTest, ProxyRecordDeletedWithAndWithoutItsKey) {
  Http::ProxySettings saved;
  saved.host = "p";
  ASSERT_TRUE(saved.SaveToRegistry());
  EXPECT_TRUE(Http::ProxySettings::DeleteFromRegistry());
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProxyKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(Http::ProxySettings::DeleteFromRegistry());
}

// Refuses to write one value of the record.
struct RefusingWrites : Windows::LayerNT {
  static inline std::wstring refused;
  static inline std::vector<std::wstring> written;
  LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                      DWORD size) override {
    if (refused == name) return ERROR_ACCESS_DENIED;
    written.emplace_back(name);
    return LayerNT::RegSetValueExW(key, name, reserved, type, data, size);
  }
};

TEST_F(SystemTest, ProxyRecordWithAFailingWriteIsNotSaved) {
  for (const wchar_t* refused : {L"Host", L"Password", L"Enabled"}) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProxyKey);
    RefusingWrites::refused = refused;
    RefusingWrites::written.clear();
    Http::ProxySettings settings;
    settings.host = "proxy.corp";
    CapturedTrace trace;
    bool saved = true;
    {
      winex_test::LayerScope<RefusingWrites> refusing;
      saved = settings.SaveToRegistry();
    }
    EXPECT_FALSE(saved) << refused;
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"1|Failed to save Quenlor HTTP proxy settings"}));
    // Nothing after the refused value, and never "Enabled": the record stays disabled.
    EXPECT_EQ(std::find(RefusingWrites::written.begin(), RefusingWrites::written.end(), L"Enabled"),
              RefusingWrites::written.end());
    EXPECT_EQ(NumberValue(L"Enabled"), std::nullopt);
    Http::ProxySettings read;
    EXPECT_FALSE(read.ReadFromRegistry());
  }
}

// The key's access list as the registry keeps it: SID texts and masks, and whether it is protected from the
// parent's entries.
struct KeyAccess {
  bool protected_list = false;
  std::vector<std::pair<std::wstring, DWORD>> entries;
};

KeyAccess ReadKeyAccess(const std::wstring& path) {
  KeyAccess access;
  std::unique_ptr<Windows::SecurityAttributes> read;
  if (Windows::Registry(HKEY_LOCAL_MACHINE, 1).GetSecurityInformation(path, read) || read->acl == nullptr) {
    return access;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(read->head.lpSecurityDescriptor, &control, &revision);
  access.protected_list = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; i < read->acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(read->acl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    wchar_t* text = nullptr;
    ConvertSidToStringSidW(&allowed->SidStart, &text);
    access.entries.emplace_back(text != nullptr ? text : L"?", allowed->Mask);
    LocalFree(text);
  }
  return access;
}

LONG WINAPI RefuseKeySecurity(HKEY, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR) {
  return ERROR_ACCESS_DENIED;
}

TEST_F(SystemTest, ProxyKeyIsOpenToSystemAndAdministratorsAlone) {
  Http::ProxySettings settings;
  settings.host = "proxy.corp";
  settings.password = "s3cret";
  // Over a key that already grants everyone access.
  WriteValues(kProxyKey, {});
  Windows::SecurityAttributes open(L"S-1-1-0", KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE, nullptr);
  ASSERT_EQ(open.status, 0u);
  ASSERT_FALSE(Windows::Registry(HKEY_LOCAL_MACHINE, 1).SetSecurityInformation(kProxyKey, open, true));
  EXPECT_TRUE(settings.SaveToRegistry());
  const KeyAccess access = ReadKeyAccess(kProxyKey);
  EXPECT_TRUE(access.protected_list);
  EXPECT_EQ(access.entries, (std::vector<std::pair<std::wstring, DWORD>>{{L"S-1-5-18", KEY_ALL_ACCESS},
                                                                         {L"S-1-5-32-544", KEY_ALL_ACCESS}}));

  // Refused (scripted: the test machine's calls do not fail): nothing is written, the password least of all.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProxyKey);
  const Windows::AclCalls saved = Windows::detail::g_acl_calls;
  Windows::detail::g_acl_calls.RegSetKeySecurity = &RefuseKeySecurity;
  CapturedTrace trace;
  EXPECT_FALSE(settings.SaveToRegistry());
  Windows::detail::g_acl_calls = saved;
  EXPECT_EQ(trace.lines, (std::vector<std::string>{"1|Failed to save Quenlor HTTP proxy settings"}));
  EXPECT_EQ(TextValue(L"Password"), L"<none>");
  EXPECT_EQ(NumberValue(L"Enabled"), std::nullopt);
}

}  // namespace
