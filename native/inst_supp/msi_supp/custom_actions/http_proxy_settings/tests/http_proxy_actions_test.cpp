// The proxy actions' commands over the real registry (read back by reg.exe) and the agent core's file in a
// fresh agent home, with installer properties, CustomActionData and the feature query as fakes.
#include <windows.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/error.h"
#include "common/registry/helpers.h"
#include "common/registry/tools.h"
#include "inst_supp/tests/fake_ca_data.h"
#include "inst_supp/tests/fake_properties.h"
#include "ovmera_home.h"
#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/http_proxy_actions.h"
#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/ovmera_proxy_settings/ovmera_proxy_settings.h"
#include "core/tests/winex_test_support.h"
#include "zarn/zarn.h"

namespace HttpProxy {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using winex_test::RunReg;
using Values = std::map<std::wstring, std::wstring>;
using inst_supp_test::FakeCAData;
using inst_supp_test::FakeProperties;

class CapturedTracer final : public CustomActionFramework::TracerImpl {
 public:
  void WriteLine(const std::wstring& line) override { text += line + L"\n"; }
  std::wstring text;
};

// The feature query's answer, checked to ask for AgentsCoreComponents.
FeatureStateQuery FakeFeature(UINT result, INSTALLSTATE installed, INSTALLSTATE action) {
  return [=](const std::wstring& feature, INSTALLSTATE* installed_out, INSTALLSTATE* action_out) {
    EXPECT_EQ(feature, L"AgentsCoreComponents");
    *installed_out = installed;
    *action_out = action;
    return result;
  };
}

constexpr char kGlobal[] = "HKLM\\Software\\Quenlor\\Global\\HttpProxy";
constexpr char kVerrow[] = "HKLM\\SOFTWARE\\Quenlor\\Brimwald\\Configuration\\General\\Verrow\\ProxyServer";
constexpr char kSettings[] = "HKLM\\Software\\Quenlor\\Tollvanis\\Settings";

using inst_supp_test::GetOvmeraValue;

class ProxyActions : public ::testing::Test {
 protected:
  void SetUp() override { ClearRegistry(); }
  void TearDown() override { ClearRegistry(); }
  // Set up in process (reg.exe only reads back, one process fewer per step).
  static void ClearRegistry() {
    EXPECT_FALSE(Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, Wide(kGlobal)));
    EXPECT_FALSE(Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, Wide(kVerrow)));
    EXPECT_FALSE(Common::DeleteRegValueIfExists(HKEY_LOCAL_MACHINE, Wide(kSettings),
                                                L"HttpProxyUseForInternalCommunications"));
  }
  static void Add(const std::string& key, const wchar_t* value, std::uint32_t number) {
    EXPECT_FALSE(Common::WriteRegValue(HKEY_LOCAL_MACHINE, Wide(key), value, number, false));
  }
  static void Add(const std::string& key, const wchar_t* value, const wchar_t* text) {
    EXPECT_FALSE(Common::WriteRegValue(HKEY_LOCAL_MACHINE, Wide(key), value, std::wstring(text), false));
  }
  // The key below HKLM\.
  static std::wstring Wide(const std::string& key) { return std::wstring(key.begin() + 5, key.end()); }

  // The immediate command with the three readers, then the deferred one on what it handed over.
  void RunSave(const Values& properties, INSTALLSTATE action = INSTALLSTATE_LOCAL) {
    std::vector<std::unique_ptr<SettingsReader>> readers;
    readers.push_back(std::make_unique<CmdSettingsReader>(tracer_, std::make_shared<FakeProperties>(properties)));
    readers.push_back(std::make_unique<QuenlorSettingsReader>(tracer_));
    readers.push_back(std::make_unique<VerrowSettingsReader>(tracer_));
    SaveHttpProxySettingsPrepn(tracer_, std::move(readers), std::make_unique<CaDataSettingsWriter>(tracer_, data_),
                               data_, FakeFeature(0, INSTALLSTATE_ABSENT, action))
        .Execute();
    SaveHttpProxySettings(tracer_, std::make_unique<CaDataSettingsReader>(tracer_, data_), data_).Execute();
  }

  inst_supp_test::OvmeraHome home_;
  std::shared_ptr<CapturedTracer> tracer_ = std::make_shared<CapturedTracer>();
  std::shared_ptr<FakeCAData> data_ = std::make_shared<FakeCAData>();
};

TEST_F(ProxyActions, PrecedenceOfTheSources) {
  struct Case {
    const char* name;
    Values properties;
    bool global;  // an enabled global key G:81
    const char* verrow_enabled;  // null: no Verrow key; else its "Enabled" with V:82
    const char* host;  // the stored host, null: every proxy removed
  } cases[] = {
      {"disabled wins", {{L"HTTP_PROXY_DISABLED", L"1"}, {L"HTTP_PROXY_ADDRESS", L"C"}}, true, "1", nullptr},
      {"command line", {{L"HTTP_PROXY_ADDRESS", L"C"}, {L"HTTP_PROXY_PORT", L"80"}}, true, "1", "C"},
      {"global key", {}, true, "1", "G"},
      {"verrow", {}, false, "1", "V"},
      {"verrow disabled", {}, false, "0", nullptr},
      {"none", {}, false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearRegistry();
    // An earlier agent-core proxy, so that the removal shows.
    SaveOvmeraHttpProxySettings({"old", 1, "", "", ""});
    if (c.global) {
      Add(kGlobal, L"Enabled", 1u);
      Add(kGlobal, L"Host", L"G");
      Add(kGlobal, L"Port", 81u);
    }
    if (c.verrow_enabled != nullptr) {
      Add(kVerrow, L"Enabled", static_cast<std::uint32_t>(std::stoul(c.verrow_enabled)));
      Add(kVerrow, L"ServerName", L"V");
      Add(kVerrow, L"ServerPort", 82u);
    }
    data_->values.clear();
    RunSave(c.properties);
    const std::string global = RunReg(std::string("query \"") + kGlobal + "\"");
    if (c.host == nullptr) {
      EXPECT_EQ(data_->values[L"HTTP_PROXY_DISABLED"], L"1");
      EXPECT_THAT(global, Not(HasSubstr("Host")));
      EXPECT_THAT(RunReg(std::string("query \"") + kVerrow + "\""), Not(HasSubstr("ServerName")));
      EXPECT_EQ(GetOvmeraValue("ovmera/env/http-proxy"), "<missing>");
    } else {
      EXPECT_EQ(data_->values[L"HTTP_PROXY_DISABLED"], L"0");
      EXPECT_THAT(global, HasSubstr(std::string("REG_SZ    ") + c.host));
      EXPECT_THAT(GetOvmeraValue("ovmera/env/http-proxy"), HasSubstr(std::string(c.host) + ":"));
    }
  }
}

TEST_F(ProxyActions, VerrowProxyIsNotForInternalUse) {
  Add(kVerrow, L"Enabled", 1u);
  Add(kVerrow, L"ServerName", L"V");
  Add(kVerrow, L"ServerPort", 0u);
  Add((std::string(kVerrow) + "\\Credentials").c_str(), L"UserName", L"vu");
  Add((std::string(kVerrow) + "\\Credentials").c_str(), L"Password", L"vp");
  RunSave({{L"REGISTRATION_ADDRESS", L"ignored:1"}});
  SCOPED_TRACE(winex_test::Narrow(tracer_->text));
  EXPECT_THAT(RunReg(std::string("query \"") + kSettings + "\" /v HttpProxyUseForInternalCommunications"),
              HasSubstr("0x0"));
  EXPECT_EQ(GetOvmeraValue("ovmera/env/http-proxy"), "vu:vp@V:80");
  // The record's registration address is empty for this source: no no-proxy value.
  EXPECT_EQ(GetOvmeraValue("ovmera/env/no-proxy"), "<missing>");
}

TEST_F(ProxyActions, CommandLineValues) {
  struct Case {
    Values properties;
    HttpProxySettings expected;
  } cases[] = {
      {{{L"HTTP_PROXY_ADDRESS", L"P"}, {L"HTTP_PROXY_PASSWORD", L"plain"},
        {L"HTTP_PROXY_PASSWORD_ENCODED", L"ZW5jb2RlZA=="}},
       {"P", 80, "", "plain", false, ""}},
      {{{L"HTTP_PROXY_ADDRESS", L"P"}, {L"HTTP_PROXY_PASSWORD_ENCODED", L"ZW5j\r\nb2RlZA=="}},
       {"P", 80, "", "encoded", false, ""}},
      {{{L"HTTP_PROXY_ADDRESS", L"P"}, {L"HTTP_PROXY_PASSWORD_ENCODED", L"ZW5j*b2RlZA=="}}, {"P", 80, "", "", false, ""}},
      {{{L"HTTP_PROXY_ADDRESS", L"P"}, {L"HTTP_PROXY_PORT", L"8080"}, {L"HTTP_PROXY_LOGIN", L"u"},
        {L"HTTP_PROXY_USE_FOR_INTERNAL_COMMUNICATIONS", L"1"}, {L"REGISTRATION_ADDRESS", L"R:9"}},
       {"P", 8080, "u", "", true, "R:9"}},
      {{{L"HTTP_PROXY_ADDRESS", L"P"}, {L"HTTP_PROXY_USE_FOR_INTERNAL_COMMUNICATIONS", L"true"}},
       {"P", 80, "", "", false, ""}},
  };
  for (const Case& c : cases) {
    HttpProxySettings read;
    read.Port = 1;
    EXPECT_TRUE(CmdSettingsReader(tracer_, std::make_shared<FakeProperties>(c.properties)).Read(read));
    EXPECT_EQ(read.Address, c.expected.Address);
    EXPECT_EQ(read.Port, c.expected.Port);
    EXPECT_EQ(read.Login, c.expected.Login);
    EXPECT_EQ(read.Password, c.expected.Password);
    EXPECT_EQ(read.UseForInternalCommunications, c.expected.UseForInternalCommunications);
    EXPECT_EQ(read.RegistrationAddress, c.expected.RegistrationAddress);
  }
  // No address: untouched and false.
  HttpProxySettings untouched;
  untouched.Login = "kept";
  EXPECT_FALSE(CmdSettingsReader(tracer_, std::make_shared<FakeProperties>(Values{{L"HTTP_PROXY_PORT", L"1"}}))
                   .Read(untouched));
  EXPECT_EQ(untouched.Login, "kept");
  // Ports that are no port fail, naming the property.
  for (const wchar_t* port : {L"70000", L"x", L"0", L"80a"}) {
    HttpProxySettings read;
    try {
      CmdSettingsReader(tracer_, std::make_shared<FakeProperties>(
                                     Values{{L"HTTP_PROXY_ADDRESS", L"P"}, {L"HTTP_PROXY_PORT", port}}))
          .Read(read);
      ADD_FAILURE() << "accepted";
    } catch (const Common::Error& error) {
      EXPECT_THAT(Common::Error::ToString(error), HasSubstr(L"HTTP_PROXY_PORT"));
    }
  }
}

TEST_F(ProxyActions, StoredProxyAndTheAgentCoreExclusion) {
  RunSave({{L"HTTP_PROXY_ADDRESS", L" pro xy "}, {L"HTTP_PROXY_PORT", L"3128"}, {L"HTTP_PROXY_LOGIN", L"U"},
           {L"HTTP_PROXY_PASSWORD", L"Secr3t!"}, {L"REGISTRATION_ADDRESS", L"vexmor.lan:9877"}});
  const std::string global = RunReg(std::string("query \"") + kGlobal + "\"");
  EXPECT_THAT(global, HasSubstr("REG_SZ    proxy"));
  EXPECT_THAT(global, HasSubstr("0xc38"));
  EXPECT_THAT(RunReg(std::string("query \"") + kSettings + "\" /v HttpProxyUseForInternalCommunications"),
              HasSubstr("0x0"));
  EXPECT_EQ(GetOvmeraValue("ovmera/env/no-proxy"), "vexmor.lan");
  EXPECT_EQ(GetOvmeraValue("ovmera/env/https-proxy"), "U:Secr3t%21@ pro xy :3128");
  EXPECT_THAT(tracer_->text, HasSubstr(L"Saving http proxy settings to registry. Address =  pro xy , Port = 3128, "
                                       L"Login = U"));
  EXPECT_THAT(tracer_->text, Not(HasSubstr(L"Secr3t")));

  // The agent core left out of the installation: its file is not touched.
  fs::remove_all(home_.path() / "etc");
  RunSave({{L"HTTP_PROXY_ADDRESS", L"P"}}, INSTALLSTATE_UNKNOWN);
  EXPECT_FALSE(fs::exists(home_.path() / "etc" / "ovmera.yaml"));
}

TEST_F(ProxyActions, AgentCoreFeatureState) {
  struct Case {
    UINT result;
    INSTALLSTATE action;
    const char* answer;  // "1", "0" or "throws"
  } cases[] = {
      {ERROR_SUCCESS, INSTALLSTATE_LOCAL, "1"},
      {ERROR_SUCCESS, INSTALLSTATE_UNKNOWN, "0"},
      {ERROR_UNKNOWN_FEATURE, INSTALLSTATE_UNKNOWN, "1"},
      {ERROR_INVALID_HANDLE, INSTALLSTATE_LOCAL, "throws"},
  };
  for (const Case& c : cases) {
    SaveHttpProxySettingsPrepn command(tracer_, {}, std::make_unique<CaDataSettingsWriter>(tracer_, data_), data_,
                                       FakeFeature(c.result, INSTALLSTATE_LOCAL, c.action));
    try {
      EXPECT_STREQ(command.IsOvmeraWillBePresent() ? "1" : "0", c.answer);
    } catch (const Common::Error& error) {
      EXPECT_STREQ("throws", c.answer);
      EXPECT_EQ(Common::Error::GetCode(error), 0x450001u);
      EXPECT_EQ(Common::Error::ToString(error), L"Failed to get state of 'AgentsCoreComponents' feature.");
    }
  }
  EXPECT_THAT(tracer_->text, HasSubstr(L"installed = 3, action = -1"));
}

TEST_F(ProxyActions, DeleteTriesEveryStore) {
  Add(kGlobal, L"Enabled", 1u);
  Add(kSettings, L"HttpProxyUseForInternalCommunications", 1u);
  Add(kVerrow, L"Enabled", 1u);
  // No agent-core file: its removal fails, logged, after the other two.
  DeleteHttpProxySettings(tracer_).Execute();
  EXPECT_THAT(RunReg(std::string("query \"") + kGlobal + "\""), Not(HasSubstr("Enabled")));
  EXPECT_THAT(RunReg(std::string("query \"") + kVerrow + "\""), Not(HasSubstr("Enabled")));
  EXPECT_THAT(RunReg(std::string("query \"") + kSettings + "\""), Not(HasSubstr("HttpProxyUse")));
  EXPECT_THAT(tracer_->text, HasSubstr(L"Quenlor http proxy settings deleted successfully."));
  EXPECT_THAT(tracer_->text, HasSubstr(L"Verrow http proxy settings deleted successfully."));
  EXPECT_THAT(tracer_->text, HasSubstr(L"Failed to delete Ovmera http proxy settings."));
  EXPECT_THAT(tracer_->text, HasSubstr(L"'env' parameter is not found"));

  // With the file, every removal succeeds.
  SaveOvmeraHttpProxySettings({"P", 1, "", "", ""});
  tracer_->text.clear();
  DeleteHttpProxySettings(tracer_).Execute();
  EXPECT_THAT(tracer_->text, HasSubstr(L"Ovmera http proxy settings deleted successfully."));
  EXPECT_EQ(GetOvmeraValue("ovmera/env/http-proxy"), "<missing>");
}

}  // namespace
}  // namespace HttpProxy
