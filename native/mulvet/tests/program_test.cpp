// mulvet.exe as its users run it: a child of this test with redirected input and output, against a peer
// that serves its control pipe through logging.dll (native_logging_dll_peer), by id, by name and as ".".
// The console back end removes the escape sequences from redirected output.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "testing/child_run.h"

namespace {

std::string Folder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder = path;
  return folder.substr(0, folder.rfind('\\') + 1);
}

struct ChildRun {
  DWORD status = 0xDEAD;
  std::string out;
};

// Starts program with arguments; input is written to its standard input, which then ends. keep_input leaves
// the input open (the handle comes back in *input) for a peer that runs until its input ends.
ChildRun Start(const std::string& program, const std::string& arguments, const std::string& input,
          PROCESS_INFORMATION* keep = nullptr, HANDLE* keep_input = nullptr, HANDLE* keep_output = nullptr) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out_read, out_write, in_read, in_write;
  CreatePipe(&out_read, &out_write, &inherit, 0);
  CreatePipe(&in_read, &in_write, &inherit, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out_write;
  startup.hStdError = out_write;
  startup.hStdInput = in_read;
  std::string command = "\"" + Folder() + program + "\" " + arguments;
  PROCESS_INFORMATION process = {};
  ChildRun run;
  const BOOL started =
      CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  CloseHandle(out_write);
  CloseHandle(in_read);
  EXPECT_TRUE(started) << command;
  if (!started) return run;
  if (keep != nullptr) {
    *keep = process;
    *keep_input = in_write;
    *keep_output = out_read;
    return run;
  }
  DWORD written = 0;
  if (!input.empty()) WriteFile(in_write, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  CloseHandle(in_write);
  run.out = native_testing::ReadToEnd(out_read);
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &run.status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(out_read);
  return run;
}

ChildRun Mulvet(const std::string& arguments, const std::string& input = "") {
  return Start("mulvet.exe", arguments, input);
}

constexpr char kUsage[] =
    "Management console of Logging system.\n\nUsage: mulvet <process> [command]\nWhere:\n <process>   ID "
    "(decimal) or name of a running process connected to Logging.dll\n command     Command to execute. If "
    "specified, mulvet executes command and exits.\n\nExample: mulvet 234\n";

class ProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Start("native_logging_dll_peer.exe", "", "", &peer_, &peer_input_, &peer_output_);
    std::string text;
    char c;
    DWORD got = 0;
    while (text.find("ready ") == std::string::npos || text.back() != '\n') {
      if (!ReadFile(peer_output_, &c, 1, &got, nullptr) || got == 0) break;
      text.push_back(c);
    }
    peer_id_ = std::to_string(peer_.dwProcessId);
    ASSERT_NE(text.find("ready " + peer_id_), std::string::npos) << text;
  }
  static void TearDownTestSuite() {
    CloseHandle(peer_input_);
    WaitForSingleObject(peer_.hProcess, 10000);
    CloseHandle(peer_.hProcess);
    CloseHandle(peer_.hThread);
    CloseHandle(peer_output_);
  }
  static PROCESS_INFORMATION peer_;
  static HANDLE peer_input_;
  static HANDLE peer_output_;
  static std::string peer_id_;
};
PROCESS_INFORMATION ProgramTest::peer_{};
HANDLE ProgramTest::peer_input_ = nullptr;
HANDLE ProgramTest::peer_output_ = nullptr;
std::string ProgramTest::peer_id_;

TEST_F(ProgramTest, UsageAndUnresolvedNames) {
  struct Case {
    std::string arguments;
    std::string out;
  } cases[] = {
      {"", kUsage},
      {"-H", kUsage},
      {"/h list", kUsage},
      {"12ab", "Error: unable to resolve process name: 12ab\n"},
      {"No-Such-Program", "Error: unable to resolve process name: no-such-program\n"},
      {"native_logging_dll_peer.exe list", "Error: unable to resolve process name: native_logging_dll_peer.exe\n"},
  };
  for (const auto& c : cases) {
    const ChildRun run = Mulvet(c.arguments);
    EXPECT_EQ(run.status, 1u) << c.arguments;
    EXPECT_EQ(run.out, c.out) << c.arguments;
  }
}

TEST_F(ProgramTest, ProcessWithoutLogging) {
  const ChildRun run = Mulvet(std::to_string(GetCurrentProcessId()) + " list");
  EXPECT_EQ(run.status, 1u);
  EXPECT_EQ(run.out, "Error: unable to connect to named pipe: No such file or directory\n");
}

TEST_F(ProgramTest, OneShotCommandsById) {
  ChildRun run = Mulvet(peer_id_ + " LIST");
  EXPECT_EQ(run.status, 0u) << run.out;
  EXPECT_EQ(run.out.rfind("ID                  Type       Enabled   Level\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("cout                console    yes       INFORMATION\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("debugger            debugger   yes       INFORMATION\n"), std::string::npos) << run.out;

  run = Mulvet(peer_id_ + " stat");
  EXPECT_EQ(run.status, 0u);
  EXPECT_NE(run.out.find("ID                  Accessed        Events\n"), std::string::npos) << run.out;

  run = Mulvet(peer_id_ + " exit");
  EXPECT_EQ(run.status, 0u);
  EXPECT_EQ(run.out, "");

  // Refused by the console, and answered with an error by the peer.
  run = Mulvet(peer_id_ + " list main");
  EXPECT_EQ(run.status, 1u);
  EXPECT_EQ(run.out, "Error: invalid parameters\n");
  run = Mulvet(peer_id_ + " config no-such-channel");
  EXPECT_EQ(run.status, 1u);
  EXPECT_NE(run.out.find("Error:"), std::string::npos) << run.out;
}

TEST_F(ProgramTest, ByNameAndSelf) {
  ChildRun run = Mulvet("NATIVE_logging_dll_peer default");
  EXPECT_EQ(run.status, 0u) << run.out;
  EXPECT_EQ(run.out.rfind("Connecting to process " + peer_id_ + "\n", 0), 0u) << run.out;

  run = Mulvet(". list");
  EXPECT_EQ(run.status, 0u) << run.out;
  EXPECT_NE(run.out.find("cout                console    yes       INFORMATION\n"), std::string::npos) << run.out;
}

TEST_F(ProgramTest, Interactive) {
  // The banner goes through the run-time library's text-mode standard output.
  const std::string banner = "Connection established. Enter 'help' to get list of supported commands.\r\n";
  ChildRun run = Mulvet(peer_id_, "   \n\nEXIT\nlist\n");
  EXPECT_EQ(run.status, 0u);
  EXPECT_EQ(run.out, banner + "\n>\n>\n>");

  run = Mulvet(peer_id_, "bogus\nlist");  // a last line without its line feed is not run
  EXPECT_EQ(run.status, 0u);
  EXPECT_EQ(run.out, banner + "\n>Error: unsupported command\n\n>");
}

}  // namespace
