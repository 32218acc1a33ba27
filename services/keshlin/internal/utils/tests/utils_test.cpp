/*
 * Checks the base64 and path helpers against fixed inputs, the file cases in a fresh folder under
 * /tmp that the test removes at its end.
 */
#include "keshlin/internal/utils/utils.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace keshlin::utils {
namespace {

// "YWJ=" has the right length and padding, but its J carries bits beyond the second byte; "ab"
// encodes to "YWI=", so the round trip refuses it.
TEST(Utils, Base64Forms) {
  EXPECT_EQ(Base64Encode("abc"), "YWJj");
  const struct {
    std::string text;
    bool valid;
    std::size_t size;
  } cases[] = {{"YWJj", true, 3}, {"YWJ", false, 0},  {"YW Jj", false, 0}, {"YWI", false, 0},
               {"YWI=", true, 2}, {"YWJ=", false, 0}, {"", true, 0}};
  for (const auto& c : cases) EXPECT_EQ(IsValidBase64Text(c.text), std::pair(c.valid, c.size)) << c.text;
}

TEST(Utils, FilesAndFolders) {
  EXPECT_EQ(GetFilePath("/var", "keys/id.txt").value(), "/var/keys/id.txt");
  EXPECT_EQ(GetFilePath("/var", "/etc/id.txt").value(), "/etc/id.txt");
  EXPECT_EQ(GetFilePath("/var", "").error().Message(), "empty file name");

  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char pattern[] = "/tmp/utils-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string nested = dir + "/a/b/c";
  EXPECT_FALSE(FileExist(nested).value());
  ASSERT_TRUE(MkdirRecursive(nested));
  EXPECT_TRUE(FileExist(nested).value());
  // The second call meets the existing folder, which counts as success.
  ASSERT_TRUE(MkdirRecursive(nested));
  std::ofstream(dir + "/file") << "x";
  EXPECT_FALSE(MkdirRecursive(dir + "/file/sub"));
  EXPECT_FALSE(FileExist(dir + "/file/sub").has_value());  // not a folder: neither there nor missing
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace keshlin::utils
