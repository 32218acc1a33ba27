// golvane.exe as a process: its two streams apart, line ends normalised, and its whole exit code, against the
// loopback peer and with its companion libraries missing.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend_peer.h"
#include "program_run.h"

namespace {

namespace fs = std::filesystem;

bool StartsWith(const std::string& text, const std::string& head) {
  return text.rfind(head, 0) == 0;
}

const char kUsage[] = "Usage: golvane [OPTION]\nRegisters agent to Management Server\n";

TEST(Program, UsageCases) {
  struct Case {
    const wchar_t* arguments;
    std::uint32_t code;
    const char* err;
  } cases[] = {
      {L"-h", 1, ""},
      {L"-o status -s vexmor -a 127.0.0.1:1", 1, ""},  // no request is made
      {L"-o check -s prell", 1, ""},
      {L"-o status -s ldap", 1, "Error: "},  // no agent core: its client's error
  };
  BackendPeer::Answer({});
  for (const Case& c : cases) {
    const ProgramRun run = Golvane(c.arguments);
    EXPECT_EQ(run.code, c.code) << c.arguments;
    EXPECT_NE(run.out.find(kUsage), std::string::npos) << c.arguments << run.out;
    if (*c.err == 0) {
      EXPECT_EQ(run.err, "") << c.arguments;
    } else {
      EXPECT_TRUE(StartsWith(run.err, c.err)) << c.arguments << run.err;
    }
  }
  EXPECT_TRUE(BackendPeer::Requests().empty());
}

TEST(Program, AgentDownNamesItsAddressAndPort) {
  const ProgramRun run = Golvane(L"-o register -s zazavir_izodoro -u admin -p secret");
  EXPECT_EQ(run.code, 2u) << run.out << run.err;
  EXPECT_TRUE(
      StartsWith(run.out,
                 "Error 0x2de0002: Registration has failed.Ensure that service zazavir_izodoro is running on "
                 "the machine with address localhost and listens on port 43240.\n"))
      << run.out;
  EXPECT_NE(run.out.find("| error "), std::string::npos) << run.out;  // the cause follows
}

// The program alone in a folder: no settings.dll, zarn.dll or resource.dll (the built-in texts serve).
TEST(Program, MissingCompanionLibraries) {
  const fs::path alone =
      fs::temp_directory_path() / ("golvane_alone_" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(alone);
  fs::copy_file(TestFolder() / L"golvane.exe", alone / L"golvane.exe", fs::copy_options::overwrite_existing);
  struct Case {
    const wchar_t* arguments;
    const char* head;
    const char* err;
  } cases[] = {
      {L"-o status -s brimwald",
       "Error 0x2de0004: Error while getting the current registration status.Ensure that service brimwald is "
       "running on the machine with address  and listens on port 80.\n",
       "Failed to load settings.dll"},
      {L"-o register -s ldap -u admin -p secret",
       "Error 0x2de0002: Registration has failed.Ensure that service ldap is running on the machine with "
       "address  "
       "and listens on port 80.\n",
       "Failed to load zarn.dll"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = RunProgram(alone / L"golvane.exe", c.arguments);
    EXPECT_EQ(run.code, 2u) << c.arguments;
    EXPECT_TRUE(StartsWith(run.out, c.head)) << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  fs::remove_all(alone);
}

TEST(Program, ManagementServerCheck) {
  const std::wstring address = L"127.0.0.1:" + std::to_wstring(BackendPeer::PlainPort());
  BackendPeer::Answer({{"POST /idp/token", {200, R"({"access_token":"t1"})"}},
                       {"GET /api/vexmor/status", {200, R"({"state":"ok"})"}}});
  ProgramRun run = Golvane(L"-o check -s vexmor --raw -a " + address);
  EXPECT_EQ(run.code, 0u) << run.out << run.err;
  EXPECT_EQ(run.out, "200;\n200;{\"state\":\"ok\"}\n");
  const std::vector<Json::Value> requests = BackendPeer::Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(BackendPeer::Header(requests[1], "Authorization"), "Bearer t1");

  const struct {
    int status;
    std::uint32_t code;
  } failures[] = {{409, 7}, {401, 4}, {503, 5}, {404, 3}};
  for (const auto& f : failures) {
    BackendPeer::Answer({{"POST /idp/token", {f.status, "refused"}}});
    run = Golvane(L"-o check -s vexmor --raw -a " + address);
    EXPECT_EQ(run.code, f.code) << f.status;
    EXPECT_EQ(run.out, std::to_string(f.status) + ";refused\n");
    EXPECT_EQ(BackendPeer::Requests().size(), 1u);  // no status request after a failed login
  }
}

// The transport's lines through logging.dll, channel "curl" into a file by the library's start-up commands: a
// login with its answer, then a transfer to a closed port.
TEST(Program, TransportLinesReachTheLogFile) {
  const fs::path log = fs::temp_directory_path() / ("golvane_curl_" + std::to_string(GetCurrentProcessId()));
  fs::remove(log);
  SetEnvironmentVariableW(L"LOGGING_INIT_CMD", (L"tune curl file file=" + log.wstring() +
                                                 L";level curl information").c_str());
  const std::string address = "127.0.0.1:" + std::to_string(BackendPeer::PlainPort());
  BackendPeer::Answer({{"POST /idp/token", {401, "refused"}}});
  const ProgramRun refused = Golvane(L"-o check -s vexmor -a " + std::wstring(address.begin(), address.end()));
  const ProgramRun closed = Golvane(L"-o check -s vexmor -a 127.0.0.1:1");
  SetEnvironmentVariableW(L"LOGGING_INIT_CMD", nullptr);
  EXPECT_EQ(refused.code, 4u) << refused.out << refused.err;
  EXPECT_EQ(closed.code, 2u) << closed.out << closed.err;

  std::ifstream in(log, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::erase(text, '\r');
  in.close();
  fs::remove(log);
  // A plain address gives the URL without a scheme, its port set apart.
  const std::string login = "POST 127.0.0.1/idp/token";
  std::size_t at = 0;
  for (const std::string& line : {"] +" + login + "\n", "] -" + login + ", code: 401, elapsed time ",
                                  "] +" + login + "\n", std::string("HTTP transfer error")}) {
    at = text.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << " not in\n" << text;
  }
  EXPECT_EQ(text.find("] -" + login, text.rfind("] +" + login)), std::string::npos) << text;  // no answer
}

TEST(Program, ChangeMachineIdIgnoresTheService) {
  const ProgramRun run = Golvane(L"-o change-machine-id -s vexmor -m NEW -i new");
  EXPECT_EQ(run.code, 6u);
  EXPECT_TRUE(StartsWith(run.err, "Change machine ID error: ")) << run.err;
}

}  // namespace
