// The identifier change's parts in-process: identifier rules, the command runner and sc control over a
// stand-in program (tool_peer.exe), and the cache sweeps on a temporary tree.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/pause.h"
#include "golvane/change_machine.h"
#include "testing/override.h"

namespace {

namespace fs = std::filesystem;
using namespace ChangeMachine;

std::wstring BesideTest(const std::wstring& name) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return (fs::path(path).parent_path() / name).wstring();
}

std::vector<std::wstring> g_resolved;
std::wstring ResolveToPeer(const std::wstring& name) {
  g_resolved.push_back(name);
  return BesideTest(L"tool_peer.exe");
}

std::vector<std::uint32_t> g_sleeps;
void RecordSleep(DWORD milliseconds) {
  g_sleeps.push_back(milliseconds);
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stand-in in place of sc and taskkill, with what it answers.
class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("golvane_cm_" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(folder_);
    log_ = folder_ / "log.txt";
    SetEnvironmentVariableW(L"GOLVANE_PEER_LOG", log_.wstring().c_str());
    g_resolved.clear();
    g_sleeps.clear();
  }
  void TearDown() override {
    for (const wchar_t* name :
         {L"GOLVANE_PEER_LOG", L"GOLVANE_PEER_OUTPUT", L"GOLVANE_PEER_ERROR", L"GOLVANE_PEER_EXIT"}) {
      SetEnvironmentVariableW(name, nullptr);
    }
    fs::remove_all(folder_);
  }
  static void Answer(const char* output, int exit_code = 0, const char* error = "") {
    SetEnvironmentVariableA("GOLVANE_PEER_OUTPUT", output);
    SetEnvironmentVariableA("GOLVANE_PEER_ERROR", error);
    SetEnvironmentVariableA("GOLVANE_PEER_EXIT", std::to_string(exit_code).c_str());
  }
  std::string Log() const { return ReadAll(log_); }
  native_testing::Override<detail::ProgramResolver> resolve_{detail::g_program_calls.resolve_program,
                                                             &ResolveToPeer};
  native_testing::Override<void (*)(DWORD)> pause_{Common::detail::g_pause, &RecordSleep};
  fs::path folder_;
  fs::path log_;
};

std::string What(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(nothing thrown)";
}

TEST(Identifiers, ResolutionAndForm) {
  struct Case {
    std::string machine, instance, expected_machine, error;
  } cases[] = {
      {"0a1b2c3d-0000-4000-8000-00000000abcd", "11111111-2222-3333-4444-555555555555",
       "0A1B2C3D-0000-4000-8000-00000000ABCD", ""},
      {"{0a1b2c3d-0000-4000-8000-00000000abcd}", "new", "{0A1B2C3D-0000-4000-8000-00000000ABCD}", ""},
      {"NEW", "new", "", "Machine ID: invalid GUID format: NEW"},
      {"", "new", "", "Machine ID: invalid GUID format: "},
      {"bad", "worse", "", "Machine ID: invalid GUID format: BAD"},
      {"new", "<New>", "", "Instance ID: invalid GUID format: <NEW>"},
      {"0a1b2c3d 0000 4000 8000 00000000abcd", "new", "",
       "Machine ID: invalid GUID format: 0A1B2C3D 0000 4000 8000 00000000ABCD"},
      {"0a1b2c3d-0000-4000-8000-00000000abcg", "new", "",
       "Machine ID: invalid GUID format: 0A1B2C3D-0000-4000-8000-00000000ABCG"},
      {"{0a1b2c3d-0000-4000-8000-00000000abcd", "new", "",
       "Machine ID: invalid GUID format: {0A1B2C3D-0000-4000-8000-00000000ABCD"},
      {"0a1b2c3d-0000-4000-8000-00000000abcd", "0A1B2C3D-0000-4000-8000-00000000ABCD", "",
       "Machine ID and Instance ID are identical. They should be different!"},
  };
  for (const Case& c : cases) {
    std::string machine = c.machine, instance = c.instance;
    const std::string error = What([&] { CheckIds(machine, instance); });
    if (c.error.empty()) {
      EXPECT_EQ(error, "(nothing thrown)") << c.machine;
      EXPECT_EQ(machine, c.expected_machine);
      EXPECT_TRUE(IsIdentifierText(instance)) << instance;
    } else {
      EXPECT_EQ(error, c.error) << c.machine;
    }
  }
}

TEST(Identifiers, NewGivesTwoDifferentRandomOnes) {
  std::string machine = "new", instance = "<new>";
  CheckIds(machine, instance);
  EXPECT_NE(machine, instance);
  for (const std::string& id : {machine, instance}) {
    ASSERT_TRUE(IsIdentifierText(id)) << id;
    EXPECT_EQ(id[14], '4') << id;                                          // version 4
    EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;  // variant 10
    EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos) << id;
  }
}

TEST_F(PeerTest, CommandsRunAsGivenAndFailuresQuoteTheOutput) {
  Answer("out ", 0, "err");
  EXPECT_EQ(ProcessLauncher().Execute(L"sc query ovmera").output, "out err");
  EXPECT_EQ(Log(), "sc query ovmera\n");  // the command line itself, not the resolved path
  EXPECT_EQ(g_resolved, std::vector<std::wstring>{L"sc"});

  Answer("", 1060);
  EXPECT_EQ(What([] { ProcessLauncher().Execute(L"sc query tuvrek-kestrune"); }),
            "Command 'sc query tuvrek-kestrune' failed with following output: ''");
  EXPECT_EQ(
      What([] { ServiceController().ControlService(kStop, kOvmera); }),
      "Can't stop ovmera service with error: Command 'sc stop ovmera' failed with following output: ''");
}

TEST_F(PeerTest, OnlyStoppedInTheQueryMeansStopped) {
  ServiceController services;
  Answer("SERVICE_NAME: ovmera\r\n        STATE              : 3  STOP_PENDING\r\n");
  EXPECT_TRUE(services.IsRunning(kOvmera));
  Answer("        STATE              : 1  STOPPED\r\n");
  EXPECT_FALSE(services.IsRunning(kOvmera));
  Answer("stopped");
  EXPECT_TRUE(services.IsRunning(kOvmera));
}

TEST_F(PeerTest, TheHostIsKilledAfterTheBrimwaldStop) {
  Answer("STATE : 1 STOPPED");
  ServiceController services;
  services.StopService(kBrimwald);
  EXPECT_EQ(Log(), "sc stop brimwald\ntaskkill /FI \"IMAGENAME eq hollmarn.exe\" /F /T\nsc query brimwald\n");
  EXPECT_EQ(services.StoppedServices(), std::vector<std::int32_t>{kBrimwald});
  EXPECT_TRUE(g_sleeps.empty());
}

TEST_F(PeerTest, AServiceThatNeverStopsIsCheckedOneHundredAndTwentyTimes) {
  Answer("STATE : 4 RUNNING");
  EXPECT_EQ(What([] { ServiceController().StopService(kOvmera); }),
            "Can't stop 'ovmera' service, please stop it manually.");
  EXPECT_EQ(g_sleeps, std::vector<std::uint32_t>(120, 1000));
  const std::string log = Log();
  std::size_t queries = 0;
  for (std::size_t at = log.find("sc query ovmera"); at != std::string::npos;
       at = log.find("sc query ovmera", at + 1)) {
    ++queries;
  }
  EXPECT_EQ(queries, 120u);
}

TEST_F(PeerTest, StoppedServicesAreSkippedAtTheStopAndAllStartedAtTheEnd) {
  Answer("STATE : 1 STOPPED");
  ServiceController services;
  services.StopServices();
  services.StartServices();
  EXPECT_EQ(Log(),
            "sc query tuvrek-kestrune\nsc query brimwald\nsc query ovmera\n"
            "sc start ovmera\nsc start brimwald\nsc start tuvrek-kestrune\n");
  EXPECT_TRUE(services.StoppedServices().empty());
}

TEST(Programs, ToolsStartFromTheSystemFolder) {
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_EQ(detail::SystemProgram(L"sc"), std::wstring(system) + L"\\sc.exe");
}

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("golvane_cache_" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  void Touch(const fs::path& path) { std::ofstream(root_ / path) << "x"; }
  fs::path root_;
};

TEST_F(CacheTest, ArchivesCacheEntriesGoOthersStay) {
  Touch("archives_cache");
  Touch("archives_cache.db-wal");
  Touch("my_archives_cache.db");
  Touch("Archives_cache.db");
  fs::create_directory(root_ / "archives_cache_x");
  RemoveEntriesStartingWith(root_);
  EXPECT_FALSE(fs::exists(root_ / "archives_cache"));
  EXPECT_FALSE(fs::exists(root_ / "archives_cache.db-wal"));
  EXPECT_FALSE(fs::exists(root_ / "archives_cache_x"));
  EXPECT_TRUE(fs::exists(root_ / "my_archives_cache.db"));
  EXPECT_TRUE(fs::exists(root_ / "Archives_cache.db"));

  fs::create_directory(root_ / "archives_cache_y");
  Touch("archives_cache_y/inner");
  EXPECT_THROW(RemoveEntriesStartingWith(root_), fs::filesystem_error);
  RemoveEntriesStartingWith(root_ / "missing");  // no folder, nothing to do
}

TEST_F(CacheTest, FolderEntriesAllGoButNotIntoSubfolders) {
  Touch("a.pem");
  Touch("b.key");
  RemoveFolderEntries(root_);
  EXPECT_TRUE(fs::is_empty(root_));
  fs::create_directory(root_ / "sub");
  Touch("sub/c.pem");
  EXPECT_THROW(RemoveFolderEntries(root_), fs::filesystem_error);
  EXPECT_TRUE(fs::exists(root_ / "sub" / "c.pem"));
}

TEST(CacheTexts, DeletingLineAndDatabasePath) {
  EXPECT_EQ(DeletingLine(L"C:\\R&D\\a\"b.db"), "Deleting file: \"C:\\R&&D\\a&\"b.db\"\n");
  EXPECT_EQ(DmlPathFromProtocol("sqlite://C:\\data\\dml.db#mode=rw#x"), "C:\\data\\dml.db");
  EXPECT_EQ(DmlPathFromProtocol("sqlite://C:\\data\\dml.db"), "C:\\data\\dml.db");
  EXPECT_EQ(DmlPathFromProtocol("a://b://c"), "b://c");
}

}  // namespace
