#include "sevrane/fspaths/fspaths.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace sevrane::fspaths {
namespace {

TEST(PathBuilder, TemplatesAndBaseFolder) {
  EXPECT_EQ(NewPathBuilder("var/svc").error().Message(),
            "fspaths: got not abs directory for path builder: 'var/svc'");
  const auto builder = NewPathBuilder("/srv/svc/var").value();
  const Templates& t = ProcessTemplates();
  EXPECT_EQ(t.Cwd, std::filesystem::current_path().string());
  const struct {
    std::string path, want;
  } cases[] = {
      {"data/creds.db", "/srv/svc/var/data/creds.db"},
      {"/etc/creds.db", "/etc/creds.db"},
      {"{tmp}/x", t.Tmp + "/x"},
      {"{exedir}/keshlin.yml", t.ExeDir + "/keshlin.yml"},
      {"{appdata}/k/{cwd}", t.AppData + "/k" + t.Cwd},
      {"./a/../b", "/srv/svc/var/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(builder->AbsPath(c.path).value(), c.want) << c.path;
  EXPECT_EQ(builder->AbsPath("{home}/x").error().Message(),
            "filepath: cannot resolve templates in '{home}/x'");
  EXPECT_EQ(builder->AbsPath("{tmp/x").error().Message(), "filepath: cannot resolve templates in '{tmp/x'");
}

}  // namespace
}  // namespace sevrane::fspaths
