// The local text report against the test peer answering as a whole service (two owners' tasks with values,
// volumes, blobs and exit errors; user names, status words, shut-down time-outs), with the setup's answers
// through its table, and without a peer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/error_binary.h"
#include "schedule/lib/error_info.h"
#include "schedule/lib/local_report.h"
#include "schedule/schedule_report_api.h"
#include "schedule_test_support.h"
#include "testing/override.h"

namespace {

using namespace schedule_testing;
using namespace SchedulerVer3;

// Builds the report into a zeroed buffer and copies it by its length, not up to a zero, before
// handing the memory back. The copy has to come first, because buffer.data is gone after
// ScheduleFreeMemory.
std::string Report() {
  ScheduleBuffer buffer{};
  ScheduleCreateLocalReport(&buffer);
  std::string text(reinterpret_cast<const char*>(buffer.data), buffer.length);
  ScheduleFreeMemory(buffer.data);
  return text;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Gives an error in the hex form that the peer's Control line can carry. SerializeErrorBlock sets
// size along with the block, so size has meaning after that call, and the block is freed once its
// bytes are copied.
std::string ErrorHex(std::uint32_t code, const wchar_t* text) {
  std::uint32_t size = 0;
  unsigned char* block = SerializeErrorBlock(Common::MakeErrorWithMessage(COMMON_ERROR_SITE, code, text), size);
  const std::string hex = Hex(std::vector<unsigned char>(block, block + size));
  ScheduleFreeMemory(block);
  return hex;
}

class LocalReport : public ::testing::Test {
 protected:
  // Each ASSERT ends SetUp at the first failure; gtest then skips the test body but still runs
  // TearDown, with session_ null if the connect was not reached. "full 1" follows "clear" so that
  // it applies to a peer without leftovers.
  void SetUp() override {
    ASSERT_TRUE(Peer().Running());
    ASSERT_EQ(Peer().Control("clear"), "ok");
    ASSERT_EQ(Peer().Control("full 1"), "ok");
    ASSERT_EQ(ScheduleConnectLocal(&session_, nullptr, 1), 1);
  }
  void TearDown() override {
    ScheduleDisconnect(&session_, nullptr);
    Peer().Control("clear");
  }
  // The owner goes into the upper half of the id before the call, and the service writes the
  // complete id back: user 1 starts as 0x100000000 and its first task shows in the report as
  // "1-1". EXPECT is used because ASSERT cannot stand in a function that returns a value.
  std::uint64_t MakeTask(std::uint32_t user, const ScheduleTaskRecord& record) {
    std::uint64_t id = std::uint64_t{user} << 32;
    EXPECT_EQ(ScheduleCreateTask(&session_, &id, &record, nullptr), 1);
    return id;
  }
  ScheduleSession* session_ = nullptr;
};

TEST_F(LocalReport, SectionsOwnersAndTasksInOrder) {
  PeerProcess& peer = Peer();
  ASSERT_EQ(peer.Control("user 0 SYSTEM S-1-5-18"), "ok");
  ASSERT_EQ(peer.Control("user 1 WORK\\ann S-1-5-21-7-8-9-1001"), "ok");
  // These numbers come back in the expected text: 2 and 7 as the two capability words, 536870913
  // as flags 0x20000001, 11000 as the service build and 55 as the battery level.
  ASSERT_EQ(peer.Control("status 2 7 536870913 11000 1 55"), "ok");
  ASSERT_EQ(peer.Control("timeout 5 300"), "ok");
  // Time-out 16 fails with code 87 and a serialized error. The report must print the error from
  // the block, 0x90005, and still go on with 17 to 31.
  ASSERT_EQ(peer.Control("timeout 16 fail 87 " + ErrorHex(0x90005, L"No time-out")), "ok");

  ScheduleTaskRecord first{};
  first.flags = 0x400 | kFlagEnabled;  // ACCOUNT
  first.flags_ex = kExTaskFinish;
  // 16 bytes are the eight UTF-16 units of the name without a zero; the zeroed record supplies the
  // terminator. The same holds for the 22 bytes of the password below.
  std::memcpy(first.user, u"WORK\\ann", 16);
  std::memcpy(first.password, u"hidden-word", 22);
  const std::uint64_t a = MakeTask(1, first);
  ASSERT_EQ(ScheduleDrvSpaceAddVolume(&session_, a, L"D:\\", 4096, nullptr), 1);
  ASSERT_EQ(ScheduleDrvSpaceAddVolume(&session_, a, L"E:\\", 8, nullptr), 1);
  ASSERT_EQ(ScheduleSetTaskFinishedCriteria(&session_, a, 2, nullptr), 1);
  ASSERT_EQ(ScheduleSetTaskFinishedTaskGuid(&session_, a, "5D3C2B1A-0000-4000-8000-000000000001", nullptr, 0), 1);
  ASSERT_EQ(ScheduleSetIPRanges(&session_, a, "10.0.0.0-10.0.0.255", nullptr, 0), 1);
  ASSERT_EQ(ScheduleSetBinaryData(&session_, a, 3, "blob!", 5, nullptr), 1);
  std::uint32_t size = 0;
  unsigned char* exit = SerializeErrorBlock(Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x90033, L"Exited"), size);
  ASSERT_EQ(ScheduleSetExitError(&session_, exit, size, nullptr, a, 0), 1);
  ScheduleFreeMemory(exit);
  // An all-zero record is what the report calls an empty task. The number after the owner runs on
  // across owners, so this one is 0-2 although it is the first task of user 0.
  const std::uint64_t b = MakeTask(0, ScheduleTaskRecord{});
  ScheduleTaskRecord other{};
  other.flags = kFlagEnabled;
  // The flag is set but no networks are stored, so the report has to print an empty SSID list.
  // User 2 was not named to the peer either, which gives the "?" heading.
  other.flags_ex2 = kEx2WhenOnAllowedWifi;
  const std::uint64_t c = MakeTask(2, other);
  // A second task of user 1 after those of two other owners makes the report open a new heading
  // for user 1.
  const std::uint64_t d = MakeTask(1, ScheduleTaskRecord{});

  const std::string text = Report();
  std::size_t at = 0;
  for (const char* part :
       {"-------\r\nService\r\n-------\r\nInstalled: ", "\r\nStarted: ", "--------\r\nPlatform\r\n--------\r\n",
        "Computer OS: 2 (WINDOWS)\r\nWinVer: 0x", "------\r\nBuilds\r\n------\r\nLibrary build: 11482\r\n",
        "Service build: 11000\r\n", "--------\r\nToken\r\n--------\r\nToken privileges:", "Token groups:",
        "--------\r\nNetwork\r\n--------\r\n", "--------\r\nCurrents\r\n--------\r\nUser name: SYSTEM\r\n",
        "User SID: S-1-5-18\r\nTime: ", "ServiceStatus.Flags: 0x20000001 (AC SHUTDOWN)\r\nBatteryLevel: 55\r\n",
        "Shutdown timeouts: 0(none):0 1(test):0", " 5(authentication):300 ",
        " 16(?):Unable to get shutdown timeout: Error 0x90005: No time-out", "\r\n 17(?):0", " 31(?):0\r\n",
        "------------\r\nCapabilities\r\n------------\r\nCapabilities: 0x2 (SEVERAL_TIMES_A_DAY)\r\nCapabilities2: 0x7\r\n"
        "----------------\r\n",
        "CurUser 1 \"WORK\\ann\" (S-1-5-21-7-8-9-1001):\r\n----------\r\nTask   1-1  \r\n----------\r\nFlags: 0x401",
        "User: WORK\\ann\r\nPassword: yes\r\n",
        "Drive space volumes:\r\n  D:\\ delta=4096 curr=0 last=0\r\n  E:\\ delta=8 curr=0 last=0\r\n",
        "Exit: Error 0x90033: Exited", "Task finished parameters\r\n  Criteria: 2 (failure)\r\n"
        "  Task (policy) GUID: 5D3C2B1A-0000-4000-8000-000000000001\r\n  Seconds interval: 0\r\n"
        "  Policy flag: 0 (task)\r\n",
        "Binary data:\r\n  Blob of type 3 and size 5\r\n", "IP ranges: \"10.0.0.0-10.0.0.255\"\r\n"
        "  WHEN_NET_CONNECTED flag not set!\r\n----------------\r\n",
        "User 0 \"SYSTEM\" (S-1-5-18):\r\n----------\r\nTask   0-2  \r\n----------\r\nTask is empty\r\n"
        "Exit error was not set\r\n----------------\r\n",
        "User 2 \"?\" (?):\r\n----------\r\nTask   2-", "SSIDs of allowed WiFi networks: \"\"\r\n----------------\r\n",
        "CurUser 1 \"WORK\\ann\" (S-1-5-21-7-8-9-1001):\r\n----------\r\nTask   1-4  \r\n"}) {
    // Each part is looked for from the end of the one before, which checks the order while leaving
    // the text between them free, such as times and versions that differ by machine.
    const std::size_t found = text.find(part, at);
    ASSERT_NE(found, std::string::npos) << "after " << at << ": " << part << "\n" << text;
    at = found + std::strlen(part);
  }
  // 42 is the length of the expected ending: 24 characters for the first line and 18 for the rule,
  // line ends included.
  EXPECT_EQ(text.substr(text.size() - 42), "Exit error was not set\r\n----------------\r\n");
  EXPECT_EQ(text.find("hidden-word"), std::string::npos);
  // The tasks come as 1-1, 0-2, 2-3 and 1-4, so user 1 forms two separate runs.
  EXPECT_EQ(Count(text, "CurUser 1 "), 2u) << "once per run of one owner";
  EXPECT_EQ(Count(text, "Shutdown timeouts:"), 1u);
  EXPECT_EQ(text.find("Policy GUID"), std::string::npos) << "an empty policy GUID writes nothing";
  EXPECT_EQ(text.find("ReadNextTask error"), std::string::npos);
  static_cast<void>(b);
  static_cast<void>(c);
  static_cast<void>(d);
}

TEST_F(LocalReport, ServiceWithoutTasksEndsWithTheRule) {
  const std::string text = Report();
  const std::string end = "Capabilities2: 0x0\r\n----------------\r\n";
  // Without this check a shorter text would make the subtraction below wrap around and substr
  // throw.
  ASSERT_GT(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end) << text;
}

TEST_F(LocalReport, NullBufferMakesNoCall) {
  const std::uint32_t before = Peer().Count();
  ScheduleCreateLocalReport(nullptr);
  EXPECT_EQ(Peer().Count(), before);
}

// The five numbers are what the replaced setup calls return; the two texts are what the report
// must make of them.
struct SetupAnswers {
  int access, installed, relaxed, started, started_relaxed;
  const char* installed_line;
  const char* started_line;
};
// The replacement lambdas capture nothing and read their answers from here, so the loop has to
// fill it before each report.
SetupAnswers g_setup{};

TEST_F(LocalReport, InstalledAndStartedAnswers) {
  {
    native_testing::Override setup(
        detail::g_report_setup_calls,
        ReportSetupCalls{
            [] { return g_setup.access; },
            [](const wchar_t* program, const wchar_t* helper, const wchar_t* description, int relaxed) {
              // The arguments are wrapped in std::wstring so that the texts are compared and not
              // the pointers.
              EXPECT_EQ(std::wstring(program), ServiceProgramPath());
              EXPECT_EQ(std::wstring(helper), HelperProgramPath());
              EXPECT_EQ(std::wstring(description), L"Provides scheduling for tasks of Quenlor components.");
              return relaxed ? g_setup.relaxed : g_setup.installed;
            },
            [](int service_only) { return service_only ? g_setup.started : g_setup.started_relaxed; }});
    // In the second row the strict install check says 1, giving "Yes", while the strict start
    // check says 0 and the relaxed one 1, giving "Relaxed". In the first row access 0 outweighs
    // both install answers but leaves the start line alone.
    for (const SetupAnswers& answers : std::vector<SetupAnswers>{{0, 1, 1, 1, 1, "Access denied", "Yes"},
                                                                 {1, 1, 0, 0, 1, "Yes", "Relaxed"},
                                                                 {1, 0, 1, 0, 0, "Relaxed", "No"},
                                                                 {1, 0, 0, 0, 0, "No", "No"}}) {
      g_setup = answers;
      const std::string text = Report();
      EXPECT_NE(text.find(std::string("\r\nInstalled: ") + answers.installed_line +
                          "\r\nStarted: " + answers.started_line + "\r\n"),
                std::string::npos)
          << answers.installed_line;
    }
  }
  EXPECT_NE(ServiceProgramPath().find(L"\\Quenlor\\Telbrik2\\telbrik2.exe"), std::wstring::npos);
  // 13 is the length of the file name with its backslash.
  EXPECT_EQ(HelperProgramPath().substr(HelperProgramPath().size() - 13), L"\\gravmoth.exe");
}

// In 0xFFFF0A06 the low byte is 6, the next is 10, and bits 16 to 30 are 0x7FFF, or 32767; bit 31
// is left out. A version of 0 writes no WinVer line, and an unknown platform such as 9 prints "?".
TEST(LocalReportLines, WinVerShowsBits16To30AsTheBuild) {
  ScheduleBuffer buffer{};
  SchedulerUtilities::StringPrinter printer(&buffer);
  PlatformLines(printer, 2, 0xFFFF0A06);
  PlatformLines(printer, 3, 0);
  PlatformLines(printer, 9, 0x00010000);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data), buffer.length),
            "Computer OS: 2 (WINDOWS)\r\nWinVer: 0xFFFF0A06 (6.10 build 32767)\r\nComputer OS: 3 (LINUX)\r\n"
            "Computer OS: 9 (?)\r\nWinVer: 0x10000 (0.0 build 1)\r\n");
  ScheduleFreeMemory(buffer.data);
}

// Last: it stops the peer.
TEST(LocalReportWithoutService, ApiInitErrorAlone) {
  // A plain TEST is used because the fixture's SetUp demands a running peer, which is exactly what
  // this call takes away.
  StopPeer();
  const std::string text = Report();
  // rfind from position 0 can match just at the start, so this checks that the report begins with
  // the error.
  EXPECT_EQ(text.rfind("API init error: Error 0x", 0), 0u) << text;
  EXPECT_EQ(text.find("-------\r\nService"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

}  // namespace
