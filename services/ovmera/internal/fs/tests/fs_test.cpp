/*
 * Checks how a home folder, an executable's name and the special-folder root combine into the
 * paths of a process. Most tests set AGENT_HOME, call InitFromExecutable and then ask for paths;
 * those functions take no home, so they answer from process-wide state that the latest call left
 * behind. The fixture points the folder root at a temporary directory, which lets tests create
 * folders, links and files without touching real ones.
 */
#include "ovmera/internal/fs/fs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/file.h"

namespace ovmera::fs {
namespace {

namespace stdfs = std::filesystem;

// A temporary special-folder root: program files at R/opt, common files at R/opt/common, application data
// at R/var/lib.
class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. Tests within one
    // process share the name, so each relies on TearDown having emptied it.
    root_ = stdfs::temp_directory_path() / ("ovmera-fs-" + std::to_string(::getpid()));
    stdfs::create_directories(root_);
    r_ = root_.string();
    ::setenv("DIRLINK_FOLDER_ROOT", r_.c_str(), 1);
    ::unsetenv("AGENT_HOME");
  }
  void TearDown() override {
    ::unsetenv("DIRLINK_FOLDER_ROOT");
    ::unsetenv("AGENT_HOME");
    // Links made by a test are deleted as links; remove_all does not follow them.
    stdfs::remove_all(root_);
  }
  stdfs::path root_;
  std::string r_;
};

TEST_F(FsTest, ProgramFilesHomeWithTheAgentNames) {
  ::setenv("AGENT_HOME", (r_ + "/opt/Quenlor/Agent").c_str(), 1);
  ASSERT_TRUE(InitFromExecutable("/somewhere/ovmera.exe"));
  const std::string h = r_ + "/opt/Quenlor/Agent";
  // A home under R/opt keeps its relative part for the data: R/opt/Quenlor/Agent gives
  // R/var/lib/Quenlor/Agent.
  const std::string d = r_ + "/var/lib/Quenlor/Agent";
  EXPECT_EQ(HomeDir(), h);
  EXPECT_EQ(DataDir(), d);
  EXPECT_EQ(ServiceName(), "ovmera");
  EXPECT_EQ(ExecutableExt(), ".exe");
  // The calls run while this array is filled, so the pairs hold the names in force before
  // SetIpcName below.
  const std::pair<std::string, std::string> paths[] = {
      {Executable(), h + "/ovmera.exe"},
      {BinFile("quorvane"), h + "/bin/quorvane"},
      {LibDir(), h + "/lib/ovmera"},
      {UnitLibDir("morlent"), h + "/lib/morlent"},
      {ConfigFile(), d + "/etc/ovmera.yaml"},
      {UnitCfgDir("morlent"), d + "/etc/morlent"},
      {StateDir(), d + "/var/ovmera"},
      {DataFile("reg.yml"), d + "/var/ovmera/reg.yml"},
      {UnitStateDir("morlent"), d + "/var/morlent"},
      {LogFile("ovmera.log"), d + "/var/log/ovmera/ovmera.log"},
      {UnitLogDir("morlent"), d + "/var/log/morlent"},
      {TempFile("x"), d + "/var/run/ovmera/x"},
      {UnitTempDir("morlent"), d + "/var/run/morlent"},
      {ServiceInfoFile(), d + "/var/run/ovmera/ovmera.info"},
      {IpcPath(), "\\\\.\\pipe\\ovmera.sock"},
      {DefaultLogName(), "ovmera.log"},
      {LogFile("stdout"), ""},
      {LogFile(""), ""},
  };
  for (const auto& [got, want] : paths) EXPECT_EQ(got, want);
  SetIpcName("other.sock");
  EXPECT_EQ(IpcPath(), "\\\\.\\pipe\\other.sock");
}

TEST_F(FsTest, HomesAndTheirDataFolders) {
  struct Case {
    std::string executable;
    std::string home;  // AGENT_HOME, empty: the executable's folder
    std::string data;
    std::string service, folder, pipe;
  };
  // Without AGENT_HOME the data folder is the executable's own. R/opt/common/X maps to
  // R/var/lib/X, so the common folder must be matched before R/opt, which would leave "common/X".
  // The ".." is resolved before the mapping, turning R/opt/Quenlor/../Q2 into R/opt/Q2.
  const Case cases[] = {
      {"/tools/agent", "", "/tools", "agent", "core", "core.sock"},
      {r_ + "/x/OVMERA.exe", "", r_ + "/x", "OVMERA", "core", "core.sock"},
      {"/a/ovmera", r_ + "/opt/common/X", r_ + "/var/lib/X", "ovmera", "ovmera", "ovmera.sock"},
      {"/a/ovmera", r_ + "/opt/Quenlor/../Q2", r_ + "/var/lib/Q2", "ovmera", "ovmera", "ovmera.sock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable + " " + c.home);
    if (c.home.empty()) {
      ::unsetenv("AGENT_HOME");
    } else {
      ::setenv("AGENT_HOME", c.home.c_str(), 1);
    }
    ASSERT_TRUE(InitFromExecutable(c.executable));
    EXPECT_EQ(DataDir(), c.data);
    EXPECT_EQ(ServiceName(), c.service);
    EXPECT_EQ(ServiceFolder(), c.folder);
    EXPECT_EQ(IpcName(), c.pipe);
  }
  // State of the loop's last row, still in force.
  EXPECT_EQ(ConfigFile(), r_ + "/var/lib/Q2/etc/ovmera.yaml");
  ::unsetenv("AGENT_HOME");
  ASSERT_TRUE(InitFromExecutable("/tools/agent.bin"));
  EXPECT_EQ(ConfigFile(), "/tools/etc/agent.yaml");
  ASSERT_TRUE(SetDefaultHome());
  EXPECT_EQ(HomeDir(), r_ + "/opt/Quenlor/Agent");
  EXPECT_EQ(DataDir(), r_ + "/var/lib/Quenlor/Agent");
}

TEST_F(FsTest, CheckedPaths) {
  ::setenv("AGENT_HOME", (r_ + "/home").c_str(), 1);
  ASSERT_TRUE(InitFromExecutable("/a/ovmera"));
  const std::string h = r_ + "/home";
  EXPECT_EQ(CheckedBinFile("sub/tool.exe").value(), h + "/bin/sub/tool.exe");
  // "bin2" begins with the text "bin", so a plain string prefix test would let this path through;
  // folders have to be compared whole.
  EXPECT_EQ(CheckedBinFile("../bin2/tool.exe").error().Message(),
            "file \"" + h + "/bin2/tool.exe\" is out of allowed directory");
  EXPECT_FALSE(CheckedBinFile("../../etc/passwd"));
  EXPECT_EQ(CheckedLogFile("a.log").value(), h + "/var/log/ovmera/a.log");
  EXPECT_FALSE(CheckedLogFile("../x.log"));
  EXPECT_EQ(CheckedLogFile("stdout").value(), "");
  // A leading slash does not make the name absolute: it is still joined below the log folder.
  EXPECT_EQ(LogFile("/abs.log"), h + "/var/log/ovmera/abs.log");
}

TEST_F(FsTest, RemoveSymlinksOnTheLogPath) {
  ::setenv("AGENT_HOME", (r_ + "/home").c_str(), 1);
  ASSERT_TRUE(InitFromExecutable("/a/ovmera"));
  const stdfs::path elsewhere = root_ / "elsewhere";
  stdfs::create_directories(elsewhere);
  stdfs::create_directories(DataRootDir());
  EXPECT_EQ(RemoveSymlinks(LogFile("ovmera.log")).value(), "");  // nothing there yet
  stdfs::create_directory_symlink(elsewhere, LogRootDir());
  EXPECT_EQ(RemoveSymlinks(LogFile("ovmera.log")).value(), LogRootDir());
  // symlink_status looks at the link itself; following it would describe the target, which must
  // survive.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(LogRootDir())));
  EXPECT_TRUE(stdfs::is_directory(elsewhere));
  stdfs::create_directories(LogDir());
  EXPECT_EQ(RemoveSymlinks(LogFile("ovmera.log")).value(), "");
  EXPECT_FALSE(RemoveSymlinks(elsewhere.string()));  // outside the data folder
}

TEST_F(FsTest, ApiGatewayConfig) {
  auto missing = GetApiGatewayConfig();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(platform::Is(missing.error(), platform::ErrNotExist)) << missing.error().Message();
  const stdfs::path file = root_ / "var/lib/Quenlor/ApiGateway/api_gateway.json";
  stdfs::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // next call.
  std::ofstream(file) << "{}";
  EXPECT_EQ(GetApiGatewayConfig().value(), file.string());
}

}  // namespace
}  // namespace ovmera::fs
