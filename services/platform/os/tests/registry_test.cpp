#include "platform/os/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/os/special_folder.h"

namespace platform::os {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("registry-" + std::to_string(::getpid()));
    ::setenv("DIRLINK_REGISTRY_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("DIRLINK_REGISTRY_DIR");
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(RegistryTest, ValuesKeepTheirType) {
  ASSERT_TRUE(WriteLocalMachineValue("SOFTWARE\\Quenlor\\Installer", "TargetDir",
                                     {.data = "C:\\Program Files\\Q\\"}));
  ASSERT_TRUE(WriteLocalMachineValue("SOFTWARE\\Quenlor\\Installer", "Home",
                                     {.type = RegistryType::kExpandableString, .data = "%ProgramFiles%\\Q"}));
  auto dir = ReadLocalMachineValue("SOFTWARE\\Quenlor\\Installer", "TargetDir");
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->type, RegistryType::kString);
  EXPECT_EQ(dir->data, "C:\\Program Files\\Q\\");
  auto home = ReadLocalMachineValue("SOFTWARE\\Quenlor\\Installer", "Home");
  ASSERT_TRUE(home);
  EXPECT_EQ(home->type, RegistryType::kExpandableString);
  EXPECT_EQ(home->data, "%ProgramFiles%\\Q");
}

TEST_F(RegistryTest, MissingKeysAndValuesAndBadNames) {
  ASSERT_TRUE(WriteLocalMachineValue("SOFTWARE\\A", "v", {.data = "x"}));
  EXPECT_TRUE(Is(ReadLocalMachineValue("SOFTWARE\\A", "w").error(), ErrRegistryNotFound));
  EXPECT_TRUE(Is(ReadLocalMachineValue("SOFTWARE\\B", "v").error(), ErrRegistryNotFound));
  for (const char* key : {"SOFTWARE\\..\\A", "", "SOFTWARE\\\\A", "a/b"}) {
    auto r = ReadLocalMachineValue(key, "v");
    ASSERT_FALSE(r) << key;
    EXPECT_FALSE(Is(r.error(), ErrRegistryNotFound)) << key;
  }
  EXPECT_FALSE(ReadLocalMachineValue("SOFTWARE\\A", "../v"));
}

TEST(DataFolderOf, ProgramFilesMapToApplicationData) {
  ::setenv("DIRLINK_FOLDER_ROOT", "/r", 1);
  struct Case {
    const char* home;
    const char* data;
  };
  const Case cases[] = {
      {"/r/opt/Quenlor/Agent", "/r/var/lib/Quenlor/Agent"},
      {"/r/OPT/quenlor/./agent/", "/r/var/lib/quenlor/agent"},
      {"/r/opt/common/X", "/r/var/lib/X"},
      {"/r/opt", "/r/var/lib"},
      {"/r/optional/X", "/r/optional/X"},
      {"/srv/agent", "/srv/agent"},
  };
  for (const auto& c : cases) EXPECT_EQ(DataFolderOf(c.home).value(), c.data) << c.home;
  ::unsetenv("DIRLINK_FOLDER_ROOT");
}

}  // namespace
}  // namespace platform::os
