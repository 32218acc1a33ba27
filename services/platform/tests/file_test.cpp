/*
 * Checks that ReplaceFile swaps in new content with exactly the requested mode and removes its
 * temporary file when a step fails. It also covers the errors of ReadFile and RestrictToOwner,
 * working on real files in a folder per process that is removed at the end.
 */
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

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
  // Under this umask a file created with 0640 would end up as 0600, so finding 0640 below proves
  // that the mode is set apart from creation.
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
  // The target is a folder with an entry in it, and a file cannot be renamed over a folder.
  auto failed = ReplaceFile(dir / "taken", "x", stdfs::perms::owner_read);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("rename " + (dir / "taken").string() + ": "))
      << failed.error().Message();
  // The two entries are settings.yaml and taken; a third would be a leftover temporary file.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir), stdfs::directory_iterator()), 2);
  EXPECT_TRUE(ReplaceFile(dir / "missing" / "file", "x", stdfs::perms::owner_read)
                  .error()
                  .Message()
                  .starts_with("open " + (dir / "missing" / "file").string()));
  stdfs::remove_all(dir);
}

TEST(ReplaceFile, ACallersTemporaryNameAndFailuresByStep) {
  const stdfs::path dir = stdfs::temp_directory_path() / ("platform-file-temp-" + std::to_string(::getpid()));
  stdfs::create_directories(dir);
  const stdfs::path file = dir / "key";
  // The temporary name is already occupied, which must not stop the replacement.
  std::ofstream(dir / "key.tmp") << "left by a run that stopped";
  ASSERT_TRUE(ReplaceFile(file, "new", kOwnerOnly, dir / "key.tmp"));
  EXPECT_EQ(ReadFile(file).value(), "new");
  EXPECT_FALSE(stdfs::exists(dir / "key.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  stdfs::create_directories(dir / "taken" / "inside");
  auto failed = ReplaceFile(dir / "taken", "x", kOwnerOnly, dir / "taken.tmp");
  ASSERT_FALSE(failed);
  // FileError carries the failed step and its errno, so callers need not parse the message.
  // Renaming a file over a folder gives EISDIR.
  const auto* step = As<FileError>(failed.error());
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(step->step, "rename");
  EXPECT_EQ(step->number, EISDIR);
  EXPECT_FALSE(stdfs::exists(dir / "taken.tmp"));

  auto missing = ReadFile(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));
  EXPECT_EQ(missing.error().Message(), "open " + (dir / "none").string() + ": No such file or directory");

  ::chmod(file.c_str(), 0644);
  // The file was just opened up to 0644, so 0600 afterwards comes from this call.
  ASSERT_TRUE(RestrictToOwner(file));
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(Is(RestrictToOwner(dir / "none").error(), ErrNotExist));
  stdfs::remove_all(dir);
}

}  // namespace
}  // namespace platform
