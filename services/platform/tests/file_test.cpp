#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/file.h"

namespace platform {
namespace {

namespace stdfs = std::filesystem;

TEST(ReplaceFile, ReplacesWithExactlyTheModeAndLeavesNothingBehindOnFailure) {
  const stdfs::path dir = stdfs::temp_directory_path() / ("platform-file-" + std::to_string(::getpid()));
  stdfs::create_directories(dir);
  const stdfs::path file = dir / "settings.yaml";
  std::ofstream(file) << "old content that is longer than the new\n";
  ::chmod(file.c_str(), 0644);
  const mode_t umask = ::umask(0077);
  ASSERT_TRUE(ReplaceFile(file, "new\n",
                          stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read));
  ::umask(umask);
  EXPECT_EQ(ReadFile(file).value(), "new\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A target that cannot be renamed over: the new file goes again.
  stdfs::create_directories(dir / "taken" / "inside");
  auto failed = ReplaceFile(dir / "taken", "x", stdfs::perms::owner_read);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("rename " + (dir / "taken").string() + ": "))
      << failed.error().Message();
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir), stdfs::directory_iterator()), 2);
  EXPECT_TRUE(ReplaceFile(dir / "missing" / "file", "x", stdfs::perms::owner_read)
                  .error()
                  .Message()
                  .starts_with("open " + (dir / "missing" / "file").string()));
  stdfs::remove_all(dir);
}

}  // namespace
}  // namespace platform
