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

using ChildRun = native_testing::ChildOutput;

ChildRun Mulvet(const std::string& arguments, const std::string& input = "") {
  auto child = native_testing::StartChild("\"" + Folder() + "mulvet.exe\" " + arguments);
  EXPECT_TRUE(child.started);
  return native_testing::FinishChild(child, input);
}

constexpr char kUsage[] =
    "Management console of Logging system.\n\nUsage: mulvet <process> [command]\nWhere:\n <process>   ID "
    "(decimal) or name of a running process connected to Logging.dll\n command     Command to execute. If "
    "specified, mulvet executes command and exits.\n\nExample: mulvet 234\n";

class ProgramTest : public ::testing::Test {
 protected:
  // The peer runs until its standard input ends.
  static void SetUpTestSuite() {
    peer_ = native_testing::StartChild("\"" + Folder() + "native_logging_dll_peer.exe\"");
    ASSERT_TRUE(peer_.started);
    std::string text;
    char c;
    DWORD got = 0;
    while (text.find("ready ") == std::string::npos || text.back() != '\n') {
      if (!ReadFile(peer_.output, &c, 1, &got, nullptr) || got == 0) break;
      text.push_back(c);
    }
    peer_id_ = std::to_string(peer_.process.dwProcessId);
    ASSERT_NE(text.find("ready " + peer_id_), std::string::npos) << text;
  }
  static void TearDownTestSuite() { native_testing::FinishChild(peer_, ""); }
  static native_testing::Child peer_;
  static std::string peer_id_;
};
native_testing::Child ProgramTest::peer_;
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
      {"native_logging_dll_peer.exe list",
       "Error: unable to resolve process name: native_logging_dll_peer.exe\n"},
  };
  for (const auto& c : cases) {
    const ChildRun run = Mulvet(c.arguments);
    EXPECT_EQ(run.status, 1u) << c.arguments;
    EXPECT_EQ(run.out, c.out) << c.arguments;
  }
}

// Without logging.dll beside it (and no component key: the test holds the lock of those keys) the delayed
// binding says so and the console ends.
TEST(Program, WithoutTheLibrary) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string folder =
      std::string(temp) + "mulvet-alone-" + std::to_string(GetCurrentProcessId()) + "\\";
  CreateDirectoryA(folder.c_str(), nullptr);
  ASSERT_TRUE(CopyFileA((Folder() + "mulvet.exe").c_str(), (folder + "mulvet.exe").c_str(), FALSE));
  auto child = native_testing::StartChild("\"" + folder + "mulvet.exe\" . list");
  const ChildRun run = native_testing::FinishChild(child, "");
  DeleteFileA((folder + "mulvet.exe").c_str());
  RemoveDirectoryA(folder.c_str());
  EXPECT_EQ(run.status, 1u);
  EXPECT_NE(run.out.find("Failed to load logging.dll"), std::string::npos) << run.out;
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
  EXPECT_NE(run.out.find("cout                console    yes       INFORMATION\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("debugger            debugger   yes       INFORMATION\n"), std::string::npos)
      << run.out;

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
  EXPECT_NE(run.out.find("cout                console    yes       INFORMATION\n"), std::string::npos)
      << run.out;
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
