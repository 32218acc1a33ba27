#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/os/pipe.h"

namespace platform::os {
namespace {

namespace stdfs = std::filesystem;

TEST(Pipe, NamesMapToSocketsInThePipeFolder) {
  ::unsetenv("DIRLINK_PIPE_DIR");
  EXPECT_EQ(PipeSocketPath(R"(\\.\pipe\ovmera.sock)"), "/run/dirlink/ovmera.sock");
  ::setenv("DIRLINK_PIPE_DIR", "/tmp/pipes", 1);
  EXPECT_EQ(PipeSocketPath("ovmera.sock"), "/tmp/pipes/ovmera.sock");
  ::unsetenv("DIRLINK_PIPE_DIR");
}

TEST(Pipe, FolderIsMadeOwnerWritableAndRefusedWhenOthersCanWrite) {
  const stdfs::path root = stdfs::temp_directory_path() / ("pipe-folder-" + std::to_string(::getpid()));
  stdfs::remove_all(root);
  const stdfs::path folder = root / "run" / "dirlink";
  ::setenv("DIRLINK_PIPE_DIR", folder.c_str(), 1);
  ASSERT_TRUE(EnsurePipeFolder());
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u);
  EXPECT_TRUE(EnsurePipeFolder());  // an existing sound folder is kept

  ::chmod(folder.c_str(), 0777);
  auto open = EnsurePipeFolder();
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().Message(), "pipe folder " + folder.string() + " can be written by others");

  stdfs::remove(folder);
  stdfs::create_directory_symlink(root, folder);
  EXPECT_FALSE(EnsurePipeFolder());
  ::unsetenv("DIRLINK_PIPE_DIR");
  stdfs::remove_all(root);
}

}  // namespace
}  // namespace platform::os
