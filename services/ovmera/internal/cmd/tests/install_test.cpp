#include "ovmera/internal/cmd/detail/install.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ovmera/internal/cmd/detail/commands.h"
#include "ovmera/internal/fs/fs.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/os/registry.h"
#include "platform/os/removal.h"

namespace ovmera::cmd {
namespace {

namespace stdfs = std::filesystem;
namespace os = platform::os;

constexpr char kEnvKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// An installation under a temporary home (data in the home), the service manager's and registry's folders
// beside it.
class InstallFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = stdfs::temp_directory_path() / ("ovmera-cmd-install-" + std::to_string(::getpid()));
    home_ = root_ / "home";
    ::unsetenv("AGENT_HOME");
    ::setenv("DIRLINK_SERVICE_DIR", (root_ / "svc").c_str(), 1);
    ::setenv("DIRLINK_REGISTRY_DIR", (root_ / "reg").c_str(), 1);
    ASSERT_TRUE(fs::InitFromExecutable((home_ / "ovmera").string()));
    for (const char* dir : {"bin", "lib/ovmera", "etc", "var/run/ovmera", "var/ovmera"}) {
      stdfs::create_directories(home_ / dir);
    }
    std::ofstream(home_ / "ovmera") << "exe";
    std::ofstream(home_ / "bin" / "a") << "a";
  }
  void TearDown() override {
    os::SetRemoveFunc(os::RemoveAllNow);
    ::unsetenv("DIRLINK_SERVICE_DIR");
    ::unsetenv("DIRLINK_REGISTRY_DIR");
    stdfs::remove_all(root_);
  }
  void SetPath(os::RegistryType type, const std::string& data) {
    ASSERT_TRUE(os::WriteLocalMachineValue(kEnvKey, "Path", {.type = type, .data = data}));
  }

  stdfs::path root_, home_;
};

TEST_F(InstallFiles, RefusedDeletionsWaitForTheNextStartChildrenFirst) {
  SetPath(os::RegistryType::kString, "C:\\Windows;" + home_.string());
  const std::string exe = (home_ / "ovmera").string(), bin = (home_ / "bin").string();
  os::SetRemoveFunc([&](std::string_view path) -> platform::Result<void> {
    if (path == exe || path == bin) return platform::Failf("remove %s: Access is denied.", path);
    return os::RemoveAllNow(path);
  });
  uninstall command;
  command.flags.Path = home_.string();
  ::testing::internal::CaptureStdout();
  command.Exec();
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string h = home_.string();
  EXPECT_EQ(out, platform::Sprintf("uninstall from '%s/bin'\n"
                                   "uninstalling files:\n"
                                   " %s/ovmera ... OK (on reboot)\n"
                                   " %s/bin ... OK (on reboot)\n"
                                   " %s/lib ... OK\n"
                                   " %s/etc ... OK\n"
                                   " %s/var/run ... OK\n"
                                   "removing from search paths:\n"
                                   " %s ... OK\n"
                                   "uninstallation is successful, some changes will take effect after system "
                                   "reboot\n",
                                   h, h, h, h, h, h, h));
  EXPECT_EQ(platform::ReadFile(os::PendingDeletionsFile()).value(),
            platform::Sprintf("%s/ovmera\n%s/bin/a\n%s/bin\n", h, h, h));
  EXPECT_EQ(os::ReadLocalMachineValue(kEnvKey, "Path")->data, "C:\\Windows");
  EXPECT_TRUE(stdfs::exists(home_ / "var/ovmera"));
  ASSERT_TRUE(os::RunPendingDeletions());
  EXPECT_FALSE(stdfs::exists(home_ / "ovmera"));
  EXPECT_FALSE(stdfs::exists(home_ / "bin"));
}

TEST_F(InstallFiles, SearchPathKeepsTypeOrderAndOtherFolders) {
  const std::string h = home_.string();
  SetPath(os::RegistryType::kExpandableString, "%SystemRoot%\\system32;" + h + "/X;" + h + ";C:\\bin;" + h);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(removeFromPath(h));
  auto value = os::ReadLocalMachineValue(kEnvKey, "Path");
  EXPECT_EQ(value->type, os::RegistryType::kExpandableString);
  EXPECT_EQ(value->data, "%SystemRoot%\\system32;" + h + "/X;C:\\bin");
  ASSERT_TRUE(addToPath(h));
  ASSERT_TRUE(addToPath(h));  // listed once
  EXPECT_EQ(os::ReadLocalMachineValue(kEnvKey, "Path")->data,
            "%SystemRoot%\\system32;" + h + "/X;C:\\bin;" + h);
  SetPath(os::RegistryType::kString, "");
  ASSERT_TRUE(addToPath(h));
  EXPECT_EQ(os::ReadLocalMachineValue(kEnvKey, "Path")->data, h);
  ::testing::internal::GetCapturedStdout();

  stdfs::remove_all(root_ / "reg");
  ::testing::internal::CaptureStdout();
  postInstall();
  EXPECT_EQ(
      ::testing::internal::GetCapturedStdout(),
      platform::Sprintf("adding to search paths:\n %s ... get path value: The system cannot find the file "
                        "specified.\n",
                        h));
}

TEST_F(InstallFiles, CopyFileWritesDirectlyOrReplacesThroughATemporaryName) {
  const std::string src = (root_ / "src").string(), dst = (root_ / "dst").string();
  std::ofstream(src) << "new";
  ASSERT_TRUE(copyFile(src, dst));
  EXPECT_EQ(platform::ReadFile(dst).value(), "new");
  EXPECT_EQ(stdfs::status(dst).permissions() & stdfs::perms::all, static_cast<stdfs::perms>(0755));
  std::ofstream(src, std::ios::trunc) << "newer";
  ASSERT_TRUE(copyFile(src, dst));
  EXPECT_EQ(platform::ReadFile(dst).value(), "newer");
  for (const auto& e : stdfs::directory_iterator(root_)) {
    EXPECT_FALSE(e.path().filename().string().starts_with("dst.")) << e.path();  // no temporary left
  }
  auto missing = copyFile((root_ / "nope").string(), dst);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open " + (root_ / "nope").string() + ": No such file or directory");
}

}  // namespace
}  // namespace ovmera::cmd
