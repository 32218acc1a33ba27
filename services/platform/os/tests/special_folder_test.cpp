#include "platform/os/special_folder.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace platform::os {
namespace {

TEST(SpecialFolder, FHSPathsUnderTheOverridableRoot) {
  ::unsetenv("DIRLINK_FOLDER_ROOT");
  EXPECT_EQ(SpecialFolderPath(SpecialFolder::kCommonAppData).value(), "/var/lib");
  EXPECT_EQ(SpecialFolderPath(SpecialFolder::kProgramFiles).value(), "/opt");
  EXPECT_EQ(SpecialFolderPath(SpecialFolder::kProgramFilesCommon).value(), "/opt/common");

  ::setenv("DIRLINK_FOLDER_ROOT", "/tmp/root/", 1);
  EXPECT_EQ(SpecialFolderPath(SpecialFolder::kCommonAppData).value(), "/tmp/root/var/lib");
  ::unsetenv("DIRLINK_FOLDER_ROOT");
}

TEST(SpecialFolder, UnknownFolderFailsAsTheShellDoes) {
  auto r = SpecialFolderPath(static_cast<SpecialFolder>(5));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "SHGetFolderPath error 2147942487");
}

}  // namespace
}  // namespace platform::os
