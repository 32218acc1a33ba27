#include "ovmera/internal/units/double_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ovmera/internal/units/tests/layout_fixture.h"

namespace ovmera::units {
namespace {

namespace stdfs = std::filesystem;

class DoubleFileTest : public testing::LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    dir_ = root_;
    name_ = (dir_ / "stdout").string();
  }

  std::string Current() const { return Read(name_); }
  std::string Prev() const { return Read(name_ + "_prev"); }
  bool HasPrev() const { return stdfs::exists(name_ + "_prev"); }

  stdfs::path dir_;
  std::string name_;
};

TEST_F(DoubleFileTest, WriteUpToTheLimitStaysAndTheNextByteSwitches) {
  auto w = openDoubleFile(name_, 10, 0600);
  ASSERT_TRUE(w) << w.error().Message();
  ASSERT_EQ((*w)->Write("12345").value(), 5u);
  ASSERT_EQ((*w)->Write("67890").value(), 5u);
  EXPECT_EQ(Current(), "1234567890");
  EXPECT_FALSE(HasPrev());

  ASSERT_TRUE((*w)->Write("a"));
  EXPECT_EQ(Current(), "a");
  EXPECT_EQ(Prev(), "1234567890");
  EXPECT_EQ(stdfs::status(name_).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);
}

TEST_F(DoubleFileTest, OversizedWriteGoesWholeIntoAFreshFileAndOnlyTwoGenerationsRemain) {
  auto w = openDoubleFile(name_, 4, 0600);
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->Write("ab"));
  ASSERT_EQ((*w)->Write("0123456789").value(), 10u);
  EXPECT_EQ(Current(), "0123456789");
  EXPECT_EQ(Prev(), "ab");
  // The oversized file is the one moved aside on the next write; the older "_prev" is gone.
  ASSERT_TRUE((*w)->Write("z"));
  EXPECT_EQ(Current(), "z");
  EXPECT_EQ(Prev(), "0123456789");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir_), stdfs::directory_iterator()), 2);
}

TEST_F(DoubleFileTest, ExistingFileIsAppendedAndCountsTowardsTheLimit) {
  std::ofstream(name_) << "old-content";  // 11 bytes
  auto w = openDoubleFile(name_, 14, 0600);
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->Write("abc"));
  EXPECT_EQ(Current(), "old-contentabc");
  ASSERT_TRUE((*w)->Write("d"));
  EXPECT_EQ(Prev(), "old-contentabc");
  EXPECT_EQ(Current(), "d");
}

TEST_F(DoubleFileTest, MissingFolderGivesNoWriter) {
  auto w = openDoubleFile((dir_ / "absent" / "stdout").string(), 10, 0600);
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().Message().find("No such file or directory"), std::string::npos) << w.error().Message();
}

TEST_F(DoubleFileTest, WritesAfterCloseFailInsideAndAcrossTheLimit) {
  auto w = openDoubleFile(name_, 4, 0600);
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->Write("ab"));
  ASSERT_TRUE((*w)->Close());
  for (std::string_view data : {"c", "too long"}) {
    auto written = (*w)->Write(data);
    ASSERT_FALSE(written) << data;
    EXPECT_TRUE(platform::Is(written.error(), ErrFileClosed)) << written.error().Message();
  }
  EXPECT_EQ(Current(), "ab");
  EXPECT_FALSE(HasPrev());
}

}  // namespace
}  // namespace ovmera::units
