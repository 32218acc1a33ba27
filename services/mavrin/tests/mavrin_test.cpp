#include "mavrin/mavrin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/os/registry.h"

namespace mavrin {
namespace {

namespace stdfs = std::filesystem;

class MavrinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = stdfs::temp_directory_path() / ("mavrin-" + std::to_string(::getpid()));
    stdfs::create_directories(root_);
    ::setenv("DIRLINK_FOLDER_ROOT", root_.c_str(), 1);
    ::setenv("DIRLINK_REGISTRY_DIR", (root_ / "registry").c_str(), 1);
    ::unsetenv("MAVRIN");
  }
  void TearDown() override {
    ::unsetenv("DIRLINK_FOLDER_ROOT");
    ::unsetenv("DIRLINK_REGISTRY_DIR");
    ::unsetenv("MAVRIN");
    stdfs::remove_all(root_);
  }
  stdfs::path root_;
};

TEST_F(MavrinTest, KindsMapToTheVendorFolders) {
  ASSERT_TRUE(platform::os::WriteLocalMachineValue("SOFTWARE\\Quenlor\\Installer", "TargetDir",
                                                   {.data = root_.string() + "\\install"}));
  const std::string system = root_.string() + "/var/lib";
  EXPECT_EQ(systemFolder(), system);
  EXPECT_EQ(installationFolder(), root_.string() + "/install");
  const auto locate = Path("Quenlor", "CurlCaCertificates");
  struct Case {
    const char* kind;
    std::string path;
  };
  const Case cases[] = {
      {"log", system + "/Quenlor/CurlCaCertificates/Logs/f"},
      {"data", system + "/Quenlor/CurlCaCertificates/f"},
      {"runtime", system + "/Quenlor/CurlCaCertificates/f"},
      {"binary", root_.string() + "/install/CurlCaCertificates/f"},
      {"config", root_.string() + "/install/CurlCaCertificates/f"},
      {"other", "./f"},
  };
  for (const auto& c : cases) {
    auto path = locate(c.kind, "f");
    ASSERT_TRUE(path) << c.kind << ": " << path.error().Message();
    EXPECT_EQ(*path, c.path) << c.kind;
    EXPECT_TRUE(stdfs::is_directory(stdfs::path(*path).parent_path())) << c.kind;
  }
  struct stat info {};
  ASSERT_EQ(::stat((system + "/Quenlor").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755 & ~::umask(::umask(0)));
}

TEST_F(MavrinTest, MissingRegistryValueAndTheOverride) {
  EXPECT_EQ(installationFolder(), "");
  const std::string one = (root_ / "one").string();
  ::setenv("MAVRIN", one.c_str(), 1);
  const auto locate = Path("V", "A");
  for (const char* kind : {"log", "data", "binary", "config", "runtime", "other"}) {
    EXPECT_EQ(locate(kind, "x.pem").value(), one + "/x.pem") << kind;
  }
  ::setenv("MAVRIN", "/proc/self/no/such", 1);
  auto bad = locate("data", "x");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("location.Path: ")) << bad.error().Message();
}

}  // namespace
}  // namespace mavrin
