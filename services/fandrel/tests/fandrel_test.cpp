#include "fandrel/fandrel.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace fandrel {
namespace {

TEST(DataPath, JoinsTheCommonApplicationDataFolderOnce) {
  ::setenv("DIRLINK_FOLDER_ROOT", "/srv/root", 1);
  EXPECT_EQ(DataPath("connector.db", "morlent").value(), "/srv/root/var/lib/Quenlor/morlent/connector.db");
  EXPECT_EQ(DataPath("./a/../b.db", "x").value(), "/srv/root/var/lib/Quenlor/x/b.db");
  // Looked up once per process: a later change of the root is not seen.
  ::setenv("DIRLINK_FOLDER_ROOT", "/elsewhere", 1);
  EXPECT_EQ(DataPath("c.db", "x").value(), "/srv/root/var/lib/Quenlor/x/c.db");
  ::unsetenv("DIRLINK_FOLDER_ROOT");
}

}  // namespace
}  // namespace fandrel
