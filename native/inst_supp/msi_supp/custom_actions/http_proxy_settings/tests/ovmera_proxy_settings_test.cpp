// The agent core's proxy keys written and removed through the linked configuration functions, in a fresh
// agent home per test (OVMERA_HOME), read back with the library's own reader and as file text.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/text.h"
#include "common/text_format.h"
#include "ovmera_home.h"
#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/ovmera_proxy_settings/ovmera_proxy_settings.h"
#include "testing/override.h"
#include "zarn/errors.h"
#include "zarn/zarn.h"
#include "zarn/zarn_error.h"

namespace HttpProxy {
namespace {

namespace fs = std::filesystem;

class OvmeraProxy : public ::testing::Test {
 protected:
  fs::path file() const { return home_.file(); }
  void Write(const std::string& text) const {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string Text() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  static std::string Get(const char* key) { return inst_supp_test::GetOvmeraValue(key); }
  // The head's text and its cause's text, or "ok".
  template <typename Work>
  static std::string Failure(Work&& work) {
    try {
      work();
      return "ok";
    } catch (const Common::Error& error) {
      EXPECT_EQ(Common::Error::GetCode(error), 0xFFFFFFFFu);
      return Core::ConvertToUtf8(Common::Error::ToString(error));
    }
  }

  inst_supp_test::OvmeraHome home_;
  native_testing::Override<detail::OvmeraConfigCalls> calls_{detail::g_ovmera_config_calls};
};

TEST_F(OvmeraProxy, ProxyUrls) {
  struct Case {
    OvmeraHttpProxySettings settings;
    const char* url;
  } cases[] = {
      {{"P", 3128, "U", "W", ""}, "U:W@P:3128"},
      {{"P", 3128, "", "W", ""}, "P:3128"},
      {{"P", 3128, "U", "", ""}, "U@P:3128"},
      {{"P", 0, "", "", ""}, "P:0"},
      {{"P", 65535, "", "", ""}, "P:65535"},
      // Reserved characters of user information are percent-encoded; unreserved ones stay.
      {{"P", 8080, "a@b", "p:w/x", ""}, "a%40b:p%3Aw%2Fx@P:8080"},
      {{"P", 8080, "u.-_~", "100%", ""}, "u.-_~:100%25@P:8080"},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeOvmeraProxyUrl(c.settings), c.url) << c.url;
}

TEST_F(OvmeraProxy, ExclusionHosts) {
  const std::pair<const char*, const char*> cases[] = {
      {"H:443", "H"}, {"H", "H"}, {":x", ""}, {"[fe80::1]:443", "[fe80::1]"}, {"[fe80::1]", "[fe80::1]"},
      {"[broken:1", "[broken"},
  };
  for (const auto& [text, host] : cases) EXPECT_EQ(ExclusionHost(text), host) << text;
}

TEST_F(OvmeraProxy, SaveWritesBothUrlsAndTheExclusion) {
  SaveOvmeraHttpProxySettings({"P", 3128, "U", "W", "vexmor.lan:9877"});
  EXPECT_EQ(Get("ovmera/env/http-proxy"), "U:W@P:3128");
  EXPECT_EQ(Get("ovmera/env/https-proxy"), "U:W@P:3128");
  EXPECT_EQ(Get("ovmera/env/no-proxy"), "vexmor.lan");

  // An empty exclusion keeps the earlier no-proxy value; other keys of the file stay.
  Write(Text() + "tls:\n  verify: false\n");
  SaveOvmeraHttpProxySettings({"Q", 80, "", "", ""});
  EXPECT_EQ(Get("ovmera/env/http-proxy"), "Q:80");
  EXPECT_EQ(Get("ovmera/env/no-proxy"), "vexmor.lan");
  EXPECT_EQ(Get("ovmera/tls/verify"), "false");
}

TEST_F(OvmeraProxy, EmptyAddressWritesNothing) {
  SaveOvmeraHttpProxySettings({"", 3128, "U", "W", "H:1"});
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(OvmeraProxy, SyntaxErrorFailsAtTheFirstKeyAndChangesNothing) {
  const std::string broken = "env: [unclosed\n";
  Write(broken);
  const std::string failure = Failure([] { SaveOvmeraHttpProxySettings({"P", 3128, "", "", "H"}); });
  EXPECT_EQ(failure.rfind("Failed to save ovmera http proxy settings with error 'Failed to parse config at '", 0),
            0u)
      << failure;
  EXPECT_EQ(Text(), broken);
}

TEST_F(OvmeraProxy, DeleteNeedsTheEnvMap) {
  EXPECT_EQ(Failure([] { DeleteOvmeraHttpProxySettings(); }),
            "Failed to delete ovmera http proxy settings with error ''env' parameter is not found'");
  EXPECT_FALSE(fs::exists(file()));

  Write("other: 1\n");
  EXPECT_EQ(Failure([] { DeleteOvmeraHttpProxySettings(); }),
            "Failed to delete ovmera http proxy settings with error ''env' parameter is not found'");
  EXPECT_EQ(Text(), "other: 1\n");
}

TEST_F(OvmeraProxy, DeleteRemovesTheKeysAndToleratesMissingOnes) {
  SaveOvmeraHttpProxySettings({"P", 3128, "U", "W", "H"});
  Write(Text() + "log: debug\n");
  DeleteOvmeraHttpProxySettings();
  EXPECT_EQ(Get("ovmera/env/http-proxy"), "<missing>");
  EXPECT_EQ(Get("ovmera/env/https-proxy"), "<missing>");
  EXPECT_EQ(Get("ovmera/env/no-proxy"), "<missing>");
  EXPECT_EQ(Get("ovmera/log"), "debug");
  EXPECT_EQ(Failure([] { DeleteOvmeraHttpProxySettings(); }), "ok");
}

// Fails the second set call with a record of code 7; counts the calls.
int g_set_calls = 0;
zarn_error* FailSecondSet(const char* name, const char* value) {
  if (++g_set_calls == 2) return zarn::make_error_record(zarn::kInternalError, "disk full");
  return ::zarn_config_set_value(name, value);
}

TEST_F(OvmeraProxy, FailingSecondSaveKeepsTheFirstKey) {
  g_set_calls = 0;
  detail::g_ovmera_config_calls.set_value = FailSecondSet;
  EXPECT_EQ(Failure([] { SaveOvmeraHttpProxySettings({"P", 3128, "", "", "H"}); }),
            "Failed to save ovmera http proxy settings with error 'disk full'");
  EXPECT_EQ(g_set_calls, 2);
  EXPECT_EQ(Get("ovmera/env/http-proxy"), "P:3128");
  EXPECT_EQ(Get("ovmera/env/https-proxy"), "<missing>");
  EXPECT_EQ(Get("ovmera/env/no-proxy"), "<missing>");
}

TEST(ZarnThrowOnError, RecordsAreFreedAndFailuresThrown) {
  EXPECT_NO_THROW(Zarn::ThrowOnError(nullptr));
  EXPECT_NO_THROW(Zarn::ThrowOnError(zarn::make_error_record(zarn::kOk)));

  zarn_error* bare = zarn::make_error_record(zarn::kInvalidArgument, "x");
  std::free(bare->message);  // a record's texts may be null
  bare->message = nullptr;
  try {
    Zarn::ThrowOnError(bare);
    FAIL() << "no throw";
  } catch (const Zarn::Error& e) {
    EXPECT_STREQ(e.what(), "");
    EXPECT_EQ(e.rc, zarn::kInvalidArgument);
    const Zarn::Error copy = e;
    EXPECT_EQ(copy.rc, e.rc);
  }
}

}  // namespace
}  // namespace HttpProxy
