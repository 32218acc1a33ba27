/*
 * Checks that JoinPath puts absolute and relative paths alike under a folder and tidies the
 * result.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(JoinPath, EveryPathGoesUnderTheFolder) {
  const struct {
    const char* dir;
    const char* path;
    const char* joined;
  } cases[] = {
      {"/unit/data", "connector.db", "/unit/data/connector.db"},
      {"/unit/data", "/var/lib/connector.db", "/unit/data/var/lib/connector.db"},
      {"/unit/data/", "db//./connector.db", "/unit/data/db/connector.db"},
      {"/unit/data", "db/../connector.db", "/unit/data/connector.db"},
      {"", "/var/lib/connector.db", "/var/lib/connector.db"},
      {"", "connector.db", "connector.db"},
  };
  // A leading slash does not replace the folder, doubled slashes and dots collapse, and an empty
  // folder leaves the path as it was.
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.dir, c.path), c.joined) << c.dir << " + " << c.path;
}

}  // namespace
}  // namespace platform
