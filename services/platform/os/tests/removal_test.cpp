#include "platform/os/removal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/file.h"
#include "platform/format.h"

namespace platform::os {
namespace {

namespace stdfs = std::filesystem;

class RemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = stdfs::temp_directory_path() / ("removal-" + std::to_string(::getpid()));
    stdfs::create_directories(root_ / "registry");
    ::setenv("DIRLINK_REGISTRY_DIR", (root_ / "registry").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("DIRLINK_REGISTRY_DIR");
    stdfs::remove_all(root_);
  }
  stdfs::path root_;
};

TEST_F(RemovalTest, RefusingRemoverIsReplacedAndRestored) {
  const stdfs::path kept = root_ / "kept";
  std::ofstream(kept) << "x";
  auto previous = SetRemoveFunc([&](std::string_view path) -> Result<void> {
    if (path == kept.string()) return Failf("remove %s: Access is denied.", path);
    return RemoveAllNow(path);
  });
  auto refused = RemoveAll(kept.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "remove " + kept.string() + ": Access is denied.");
  EXPECT_TRUE(RemoveAll((root_ / "missing").string()));
  SetRemoveFunc(previous);
  EXPECT_TRUE(stdfs::exists(kept));
  EXPECT_TRUE(RemoveAll(kept.string()));
  EXPECT_FALSE(stdfs::exists(kept));
}

TEST_F(RemovalTest, PendingDeletionsRunInOrderAndEmptyTheList) {
  stdfs::create_directories(root_ / "d" / "sub");
  std::ofstream(root_ / "d" / "sub" / "f") << "x";
  for (const auto& p : {root_ / "d" / "sub" / "f", root_ / "d" / "sub", root_ / "d"}) {
    ASSERT_TRUE(DeleteAtNextStart(p.string()));
  }
  EXPECT_EQ(ReadFile(PendingDeletionsFile()).value(),
            Sprintf("%s/d/sub/f\n%s/d/sub\n%s/d\n", root_.string(), root_.string(), root_.string()));
  ASSERT_TRUE(RunPendingDeletions());
  EXPECT_FALSE(stdfs::exists(root_ / "d"));
  EXPECT_FALSE(stdfs::exists(PendingDeletionsFile()));
  EXPECT_TRUE(RunPendingDeletions());  // nothing pending
}

TEST_F(RemovalTest, PendingDeletionTriesEveryPathAndReportsTheFirstFailure) {
  stdfs::create_directories(root_ / "full");
  std::ofstream(root_ / "full" / "f") << "x";
  std::ofstream(root_ / "g") << "x";
  ASSERT_TRUE(DeleteAtNextStart((root_ / "full").string()));  // not empty when its turn comes
  ASSERT_TRUE(DeleteAtNextStart((root_ / "g").string()));
  auto r = RunPendingDeletions();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("delete " + (root_ / "full").string()), std::string::npos);
  EXPECT_FALSE(stdfs::exists(root_ / "g"));
  EXPECT_FALSE(DeleteAtNextStart("a\nb"));
}

}  // namespace
}  // namespace platform::os
