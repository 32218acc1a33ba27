#include <windows.h>

#include <sddl.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_capture.h"
#include "testing/override.h"
#include "zarn/config.h"
#include "zarn/detail/config_calls.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::take;

// A fresh home folder per test, set as the process-wide home.
class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    home_ = fs::path(temp) / ("zarn-config-" + std::to_string(::GetCurrentProcessId()) + "-" +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    zarn_set_home(home_.string().c_str());
  }
  void TearDown() override {
    zarn_set_home("");
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  fs::path reg() const { return home_ / "var" / "ovmera" / "reg.yml"; }
  fs::path ovmera() const { return home_ / "etc" / "ovmera.yaml"; }

  void write(const fs::path& file, const std::string& text) const {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  // The value, or "<code>:<message>" of the failure.
  static std::string get(const char* name) {
    char buffer[512];
    uint64_t length = 0;
    if (zarn_error* e = zarn_config_get_value(name, buffer, sizeof buffer, &length)) {
      auto r = take(e);
      return std::to_string(r.result_code) + ":" + r.text;
    }
    EXPECT_EQ(length, std::strlen(buffer) + 1);
    return buffer;
  }
  static std::string outcome(zarn_error* e) {
    if (e == nullptr) return "ok";
    auto r = take(e);
    return std::to_string(r.result_code) + ":" + r.text;
  }

  fs::path home_;
};

TEST_F(ConfigFiles, NamesSelectFilesAndKeys) {
  write(reg(),
        "registration:\n  server: https://cloud\n  zeromqgateway:\n    addresses: [a0, a1]\nid: agent-1\n");
  write(home_ / "var" / "run" / "ovmera" / "ovmera.info", "location: http://127.0.0.1:9877\npid: 12\n");
  EXPECT_EQ(get("reg/id"), "agent-1");
  EXPECT_EQ(get("reg//registration//server"), "https://cloud");
  EXPECT_EQ(get("reg/registration/zeromqgateway/addresses[1]"), "a1");
  EXPECT_EQ(get("reg/registration/zeromqgateway/addresses[ +1]"), "a1");
  EXPECT_EQ(get("reg/registration/zeromqgateway/addresses[x]"), "a0");
  EXPECT_EQ(get("reg/registration/[3]/server"), "https://cloud");  // a subscript without a name is skipped
  EXPECT_EQ(get("info/location"), "http://127.0.0.1:9877");
  EXPECT_EQ(read_location(), "http://127.0.0.1:9877");
  EXPECT_EQ(get("reg/registration/zeromqgateway/addresses[2]"),
            "6:'registration/zeromqgateway/addresses[2]' parameter is not found");
  EXPECT_EQ(get(""), "6:config name is empty");
  EXPECT_EQ(get("Reg/id"), "6:'Reg/id' config name is incorrect");
  EXPECT_THAT(get("reg"), ::testing::StartsWith("7:"));  // a mapping is no text
  EXPECT_THAT(get("reg/"), ::testing::StartsWith("7:"));
  EXPECT_THAT(get("reg/registration/server/x"), ::testing::HasSubstr("operator[] call on a scalar"));

  // A trailing backslash of the home names the same files.
  zarn_set_home((home_.string() + "\\").c_str());
  EXPECT_EQ(get("reg/id"), "agent-1");
  zarn_set_home("");
  ::SetEnvironmentVariableA("OVMERA_HOME", home_.string().c_str());
  EXPECT_EQ(home_folder(), home_.string());
  EXPECT_EQ(get("reg/id"), "agent-1");
  ::SetEnvironmentVariableA("OVMERA_HOME", nullptr);
  EXPECT_THAT(home_folder(), ::testing::EndsWith("\\Quenlor\\Agent"));
  EXPECT_NE(home_folder(), "\\Quenlor\\Agent");
}

TEST_F(ConfigFiles, TextOutputAndNullArguments) {
  write(reg(), "id: abc\n");
  char buffer[4] = {'#', '#', '#', '#'};
  uint64_t length = 0;
  auto small = take(zarn_config_get_value("reg/id", buffer, 3, &length));
  EXPECT_EQ(small.result_code, 11);
  EXPECT_EQ(small.text, "Passed buffer is too small");
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(zarn_config_get_value("reg/id", buffer, 4, &length), nullptr);
  EXPECT_EQ(std::string(buffer, 4), std::string("abc\0", 4));
  EXPECT_EQ(outcome(zarn_config_get_value(nullptr, buffer, 4, &length)),
            "1:A null pointer was passed as an argument");
  EXPECT_EQ(outcome(zarn_config_get_value("reg/id", nullptr, 4, &length))[0], '1');
  EXPECT_EQ(outcome(zarn_config_get_value("reg/id", buffer, 4, nullptr))[0], '1');
  EXPECT_EQ(outcome(zarn_config_set_value(nullptr, "x"))[0], '1');
  EXPECT_EQ(outcome(zarn_config_delete_value(nullptr))[0], '1');
  EXPECT_EQ(outcome(zarn_config_set_value("reg/id", nullptr)), "ok");
  EXPECT_EQ(get("reg/id"), "");
}

TEST_F(ConfigFiles, SetWithoutFilesMakesFoldersAndTheKeyOnly) {
  EXPECT_EQ(get("reg/id"), "6:'id' parameter is not found");
  EXPECT_FALSE(fs::exists(reg()));
  EXPECT_EQ(outcome(zarn_config_set_value("reg/id", "agent-7")), "ok");
  EXPECT_EQ(read(reg()), "id: agent-7\n");
  EXPECT_EQ(outcome(zarn_config_set_value("reg/registration/zeromqgateway/addresses[0]", "tcp://g:1")), "ok");
  EXPECT_EQ(outcome(zarn_config_set_value("reg/registration/zeromqgateway/addresses[1]", "tcp://g:2")), "ok");
  EXPECT_EQ(get("reg/registration/zeromqgateway/addresses[1]"), "tcp://g:2");
  for (const auto& entry : fs::directory_iterator(reg().parent_path()))
    EXPECT_EQ(entry.path().filename(), "reg.yml");  // no temporary file left
}

TEST_F(ConfigFiles, WholeDocumentNames) {
  write(reg(), "id: a\nresource: r\n");
  EXPECT_EQ(outcome(zarn_config_set_value("reg/", "plain")), "ok");
  EXPECT_EQ(read(reg()), "plain\n");
  EXPECT_EQ(get("reg"), "plain");
  EXPECT_EQ(outcome(zarn_config_delete_value("reg")), "ok");
  EXPECT_TRUE(fs::exists(reg()));
  EXPECT_EQ(read(reg()), "");
}

TEST_F(ConfigFiles, Deleting) {
  write(reg(), "registration:\n  server: s\n  zeromqgateway:\n    addresses: [a0, a1]\nid: a\n");
  EXPECT_EQ(outcome(zarn_config_delete_value("reg/registration/nothere")), "ok");
  EXPECT_EQ(outcome(zarn_config_delete_value("reg/nothing/server")), "6:'nothing' parameter is not found");
  EXPECT_EQ(outcome(zarn_config_delete_value("reg/registration/zeromqgateway/addresses[5]")),
            "6:'registration/zeromqgateway/addresses[5]' parameter is not found");
  EXPECT_EQ(outcome(zarn_config_delete_value("reg/registration/zeromqgateway/addresses[0]")), "ok");
  EXPECT_EQ(get("reg/registration/zeromqgateway/addresses[0]"), "a1");
  EXPECT_EQ(outcome(zarn_config_delete_value("reg/registration/server")), "ok");
  EXPECT_EQ(get("reg/registration/server"), "6:'registration/server' parameter is not found");
  EXPECT_EQ(get("reg/id"), "a");
}

TEST_F(ConfigFiles, BooleansNullsAndSyntaxErrors) {
  for (const char* yes : {"Yes", "YES", "yes", "on", "TRUE", "y"}) {
    write(ovmera(), std::string("tls:\n  insecure-skip-verify: ") + yes + "\n");
    OvmeraConfig config;
    config.load();
    EXPECT_FALSE(config.verify) << yes;
    EXPECT_TRUE(config.verify_host && config.verify_peer);
  }
  write(ovmera(), "tls:\n  insecure-skip-verify: yEs\n");
  OvmeraConfig odd;
  EXPECT_THROW(odd.load(), std::exception);

  write(reg(), "id:\nregistration:\n  server: s\n");
  EXPECT_THAT(get("reg/id"), ::testing::StartsWith("7:"));
  RegConfig with_null;
  EXPECT_THROW(with_null.load(), std::exception);
  EXPECT_EQ(with_null.server, "s");  // members read before the null keep their new values

  write(reg(), "id: [unclosed\n");
  EXPECT_THAT(get("reg/id"),
              ::testing::StartsWith("6:Failed to parse config at '" + reg().string() + "' with error: "));
}

TEST_F(ConfigFiles, RecordsLoadAndSave) {
  write(ovmera(), "tls:\n  insecure-skip-verify: true\n  insecure-skip-verify-peer: false\nother: 1\n");
  OvmeraConfig config;
  config.load();
  EXPECT_FALSE(config.verify);
  EXPECT_TRUE(config.verify_peer);
  config.http_proxy = "http://proxy:3128";
  config.save();
  OvmeraConfig again;
  again.load();
  EXPECT_FALSE(again.verify);
  EXPECT_TRUE(again.verify_host && again.verify_peer);
  EXPECT_EQ(again.http_proxy, "http://proxy:3128");
  EXPECT_EQ(get("ovmera/tls/insecure-skip-verify"), "true");
  EXPECT_EQ(get("ovmera/tls/insecure-skip-verify-host"), "false");
  EXPECT_EQ(get("ovmera/other"), "1");

  RegConfig missing;
  missing.server = "kept";
  missing.load();  // no file: the record stays
  EXPECT_EQ(missing.server, "kept");

  write(reg(), "registration:\n  zeromqgateway:\n    addresses: [x0, x1, x2]\nresource: res-1\n");
  RegConfig reg_config;
  reg_config.load();
  EXPECT_THAT(reg_config.gateway_addresses, ::testing::ElementsAre("x0", "x1", "x2"));
  reg_config.is_cloud = true;
  reg_config.server = "https://cloud";
  reg_config.gateway_addresses = {"y0"};
  reg_config.oauth_client_secret = "s3";
  reg_config.agent_id = "agent-9";
  reg_config.save();
  RegConfig loaded;
  loaded.load();
  EXPECT_TRUE(loaded.is_cloud);
  EXPECT_EQ(loaded.server, "https://cloud");
  EXPECT_THAT(loaded.gateway_addresses, ::testing::ElementsAre("y0", "x1", "x2"));  // the rest stays
  EXPECT_EQ(loaded.oauth_client_secret, "s3");
  EXPECT_EQ(loaded.agent_id, "agent-9");
  EXPECT_EQ(get("reg/resource"), "res-1");
  EXPECT_EQ(get("reg/oauth/idp/addr"), "");  // empty texts are written as empty values
}

TEST_F(ConfigFiles, AFileHeldOpenByAnotherFailsAndStaysIntact) {
  const std::string original = "id: a\noauth:\n  client:\n    secret: s\n";
  write(reg(), original);
  HANDLE held = ::CreateFileW(reg().wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_THAT(outcome(zarn_config_set_value("reg/id", "b")),
              ::testing::StartsWith("7:can't open config at '"));
  EXPECT_THAT(get("reg/id"), ::testing::StartsWith("7:"));
  ::CloseHandle(held);
  EXPECT_EQ(read(reg()), original);
  EXPECT_EQ(get("reg/id"), "a");
}

// What the configuration code creates gets the private access list; Wine keeps none, so the calls are seen.
struct Created {
  std::wstring path;
  std::wstring sddl;
};
std::vector<Created> g_created;

std::wstring sddl_of(LPSECURITY_ATTRIBUTES security) {
  if (security == nullptr) return L"(none)";
  LPWSTR text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(security->lpSecurityDescriptor, SDDL_REVISION_1,
                                                              DACL_SECURITY_INFORMATION, &text, nullptr))
    return L"(unreadable)";
  std::wstring out(text);
  ::LocalFree(text);
  return out;
}

BOOL WINAPI recording_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
  g_created.push_back({path, sddl_of(security)});
  return ::CreateDirectoryW(path, security);
}

HANDLE WINAPI recording_create_file(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                    DWORD disposition, DWORD flags, HANDLE templ) {
  if (disposition != OPEN_EXISTING) g_created.push_back({path, sddl_of(security)});
  return ::CreateFileW(path, access, share, security, disposition, flags, templ);
}

TEST_F(ConfigFiles, NewFoldersAndFilesAreForSystemAndAdministratorsOnly) {
  g_created.clear();
  {
    native_testing::Override calls(detail::g_config_calls);
    detail::g_config_calls.create_directory = recording_create_directory;
    detail::g_config_calls.create_file = recording_create_file;
    EXPECT_EQ(outcome(zarn_config_set_value("reg/oauth/client/secret", "s")), "ok");
  }
  ASSERT_EQ(g_created.size(), 3u);  // var, var\ovmera, the new file
  EXPECT_EQ(g_created[0].path, (home_ / "var").wstring());
  EXPECT_EQ(g_created[1].path, (home_ / "var" / "ovmera").wstring());
  EXPECT_THAT(g_created[2].path, ::testing::StartsWith(reg().wstring() + L"."));
  for (const auto& c : g_created) {
    EXPECT_NE(c.sddl.find(L"(A;OICI;FA;;;SY)"), std::wstring::npos);
    EXPECT_NE(c.sddl.find(L"(A;OICI;FA;;;BA)"), std::wstring::npos);
    EXPECT_EQ(c.sddl.find(L"WD"), std::wstring::npos);
    EXPECT_EQ(c.sddl.rfind(L"D:P", 0), 0u);
  }
  EXPECT_EQ(read(reg()), "oauth:\n  client:\n    secret: s\n");
}

}  // namespace
}  // namespace zarn
