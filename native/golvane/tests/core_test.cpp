// golvane against the real agent core, started by the Linux peer host with the fake management server:
// golvane.exe with the real zarn.dll for the roads its sign-on reaches here, and the agent-core back end over
// the real zarn.dll for registration, status and removal.
#include <windows.h>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "golvane/ovmera_api.h"
#include "program_run.h"

namespace {

namespace fs = std::filesystem;

std::string Environment(const char* name) {
  char value[4096];
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length == 0 || length >= sizeof value ? std::string() : std::string(value, length);
}

std::wstring Wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

const char kUsage[] = "Usage: golvane [OPTION]\nRegisters agent to Management Server\n";

class RealCore : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Environment("ZARN_TEST_LOCATION").empty()) << "run through the peer host";
    // No Wine program serves the agent core's pipe: the connection takes the information file's location.
    SetEnvironmentVariableA("OVMERA_HOME", Environment("ZARN_TEST_HOME").c_str());
  }
  void TearDown() override { SetEnvironmentVariableA("OVMERA_HOME", nullptr); }
};

// The sign-on names the process's account through the system's NTLM provider, which under Wine answers the
// challenge only with the user's logon cached by winbindd (cached_logon.sh, below): without it the agent core
// refuses the connect, and so does a stopped agent core (its information file gone, or naming a port where
// nothing listens). Each time: the usage, the library's error on standard error, exit code 1.
TEST_F(RealCore, ConnectFailuresEndWithTheUsage) {
  const fs::path stopped =
      fs::temp_directory_path() / ("golvane_core_stopped_" + std::to_string(GetCurrentProcessId()));
  const fs::path stale =
      fs::temp_directory_path() / ("golvane_core_stale_" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(stopped);
  fs::create_directories(stale / "var" / "run" / "ovmera");
  std::ofstream(stale / "var" / "run" / "ovmera" / "ovmera.info") << "location: http://127.0.0.1:1\npid: 1\n";
  const std::string sign_on =
      "Error: Windows sign-on failed: InitializeSecurityContextW returned 0x80090308\n";
  const struct {
    std::string home;
    const wchar_t* arguments;
    std::string error;   // the head of standard error
    const char* logged;  // the library's line before the usage
  } cases[] = {
      {Environment("ZARN_TEST_HOME"), L"-o status -s ldap", sign_on, "Incorrect credentials (rc=5)"},
      {Environment("ZARN_TEST_HOME"), L"-o status -s ldap --raw", sign_on, "Incorrect credentials (rc=5)"},
      {Environment("ZARN_TEST_HOME"), L"-o register -s ldap -a http://127.0.0.1:1 --token abc", sign_on,
       "Incorrect credentials (rc=5)"},
      {stopped.string(), L"-o status -s ldap", "Error: ", "Connection error (rc=3)"},
      {stale.string(), L"-o unregister -s ldap", "Error: ", "Connection error (rc=3)"},
  };
  for (const auto& c : cases) {
    SetEnvironmentVariableA("OVMERA_HOME", c.home.c_str());
    const ProgramRun run = Golvane(c.arguments);
    EXPECT_EQ(run.code, 1u) << c.home << "\n" << run.out << run.err;
    EXPECT_EQ(run.out.rfind(std::string("level=err; message=zarn error: ") + c.logged + "\n" + kUsage, 0), 0u)
        << run.out;
    EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << run.err;
  }
  fs::remove_all(stopped);
  fs::remove_all(stale);
}

// The fake management server's answer to one request (its control server).
void Answer(const std::string& key, int status, const std::string& body) {
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  char* escaped = curl_easy_escape(curl, key.c_str(), static_cast<int>(key.size()));
  const std::string url = Environment("ZARN_TEST_MGMT_CONTROL") +
                          "/answer?server=plain&status=" + std::to_string(status) + "&key=" + escaped;
  curl_free(escaped);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  const CURLcode result = curl_easy_perform(curl);
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_cleanup(curl);
  ASSERT_EQ(result, CURLE_OK);
  ASSERT_EQ(code, 204);
}

// zarn.dll's basic connect with the test administrator, in place of the sign-on's connect.
using ConnectBasic = zarn_error* (*)(const char* login, const char* password, zarn_client* client);
using ServerId = zarn_error* (*)(zarn_client client, char* buffer, uint64_t size, uint64_t* length);

FARPROC ZarnEntry(const char* name) {
  return GetProcAddress(LoadLibraryW(L"zarn.dll"), name);
}

zarn_error* ConnectAsAdministrator(zarn_client* client) {
  const auto connect =
      reinterpret_cast<ConnectBasic>(reinterpret_cast<void*>(ZarnEntry("zarn_connect_basic")));
  return connect(Environment("ZARN_TEST_ADMIN").c_str(), Environment("ZARN_TEST_ADMIN_PASSWORD").c_str(),
                 client);
}

// The management server's answers to one registration with the token and its removal; the agent core's
// server identifier through a connect of its own.
void AnswerRegistrationAndRemoval() {
  Zarn::ClientHolder other = Zarn::ConnectOvmeraSso();
  const auto server_id =
      reinterpret_cast<ServerId>(reinterpret_cast<void*>(ZarnEntry("zarn_client_get_server_id")));
  const std::string id = RegistrationRestApi::FetchZarnString(other.get(), server_id);
  ASSERT_FALSE(id.empty());
  const std::string registrations = "/api/agent_manager/v2/agent_registrations";
  Answer("POST /idp/token", 200, R"({"token_type":"Bearer","access_token":"T1"})");
  Answer("POST " + registrations, 200,
         R"({"oauth":{"client_id":"client-9","client_secret":"secret-9"},"registration_id":"r-1",)"
         R"("tenant":{"id":"t-1","name":"Tenant"},"services":[]})");
  Answer("PUT " + registrations + "/r-1", 204, "");
  Answer("GET /api/account_server/v2/roles_config", 200, "roles:\n  admin: [reader]\n");
  Answer("DELETE /api/agent_manager/v2/agents/" + id + "?force=true", 200, "{}");
}

// The back end's calls into the real zarn.dll and the real agent core, only its connect made with a login:
// golvane's sign-on needs the cached logon (above). Status of an unregistered machine, register with
// a token, status, removal with the token, status again.
TEST_F(RealCore, AgentCoreBackEndRegistersAndRemoves) {
  Zarn::Functions& library = Zarn::Library();
  const Zarn::Functions saved = library;
  library = Zarn::DllFunctions();
  library.connect_sso = &ConnectAsAdministrator;
  struct Restore {
    Zarn::Functions& library;
    const Zarn::Functions& saved;
    ~Restore() { library = saved; }
  } restore{library, saved};

  RegistrationRestApi::OvmeraApi api;
  // An unregistered machine: the agent core names no server.
  const std::string none = "{\n\t\"address\" : \"\",\n\t\"port\" : 80\n}\n";
  const RegistrationResult unregistered = api.QueryRegistration();
  EXPECT_EQ(unregistered.status, 200);
  EXPECT_EQ(unregistered.body, none);

  ASSERT_NO_FATAL_FAILURE(AnswerRegistrationAndRemoval());

  RegistrationOptions options;
  options.address = Environment("ZARN_TEST_MGMT");
  options.token = "abc";
  options.tenant = "t-1";
  const RegistrationResult registered = api.RegisterOnPremise(options);
  EXPECT_EQ(registered.status, 200) << registered.body;

  const RegistrationResult status = api.QueryRegistration();
  ASSERT_EQ(status.status, 200) << status.body;
  Json::Value object;
  std::istringstream text(status.body);
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &object, nullptr)) << status.body;
  EXPECT_EQ(object["address"].asString(), options.address);
  const std::string port = options.address.substr(options.address.rfind(':') + 1);
  EXPECT_EQ(object["port"].asUInt(), static_cast<unsigned>(std::stoul(port)));

  const RegistrationResult removed = api.RemoveRegistration(options);
  EXPECT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(api.QueryRegistration().body, none);
}

// The agent core's log as written so far (its Linux path through Wine's Z: drive).
std::string CoreLog() {
  std::ifstream in("Z:" + Environment("ZARN_TEST_CORE_LOG"), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether text holds the core's line of a client sign-on answered for the account of sid.
bool NamesSignOn(const std::string& text, const std::string& sid) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("'POST /idp/clients', StatusCode:[200]") != std::string::npos &&
        line.find("\"subject\":\"" + sid + "\"") != std::string::npos)
      return true;
  }
  return false;
}

// With the user's logon cached by the winbind fixture (cached_logon.sh), Wine's NTLM provider answers the
// challenge through Samba's helper: golvane.exe signs on as the user for status, register and unregister
// against the real agent core, whose debug lines name the account of each sign-on.
TEST_F(RealCore, CachedLogonSignsOnAsTheUser) {
  if (Environment("ZARN_TEST_CACHED_LOGON").empty())
    GTEST_SKIP() << "needs the logon cached by cached_logon.sh";
  const std::string sid = Environment("ZARN_TEST_USER_SID");
  ASSERT_FALSE(sid.empty());
  const std::string management = Environment("ZARN_TEST_MGMT");
  const std::string none = "200;{\n\t\"address\" : \"\",\n\t\"port\" : 80\n}\n\n";
  const std::string success = "Success.\n200\n\n";
  // Each run's own sign-on, found in the lines the core wrote meanwhile.
  const auto run = [&](const std::wstring& arguments) {
    const std::size_t logged = CoreLog().size();
    const ProgramRun ran = Golvane(arguments);
    EXPECT_EQ(ran.code, 0u) << ran.out << ran.err;
    EXPECT_EQ(ran.err, "");
    EXPECT_TRUE(NamesSignOn(CoreLog().substr(logged), sid))
        << Environment("ZARN_TEST_CACHED_LOGON") << " as " << sid << "\n"
        << CoreLog().substr(logged);
    return ran.out;
  };

  EXPECT_EQ(run(L"-o status -s ldap --raw"), none);
  ASSERT_NO_FATAL_FAILURE(AnswerRegistrationAndRemoval());
  EXPECT_EQ(run(L"-o register -s ldap -a " + Wide(management) + L" --token abc --tenant t-1"), success);
  const std::string status = run(L"-o status -s ldap --raw");
  ASSERT_EQ(status.rfind("200;", 0), 0u) << status;
  Json::Value object;
  std::istringstream text(status.substr(4));
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &object, nullptr)) << status;
  EXPECT_EQ(object["address"].asString(), management);
  EXPECT_EQ(object["port"].asUInt(),
            static_cast<unsigned>(std::stoul(management.substr(management.rfind(':') + 1))));
  EXPECT_EQ(run(L"-o unregister -s ldap -a " + Wide(management) + L" --token abc"), success);
  EXPECT_EQ(run(L"-o status -s ldap --raw"), none);
}

}  // namespace
