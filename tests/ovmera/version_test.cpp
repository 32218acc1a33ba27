// Version texts judged by npm semver, the independent reading of the Semantic Versioning grammar.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ovmera/internal/kit/kit.h"
#include "peer.h"
#include "test_paths.h"

namespace ovmera::kit {
namespace {

TEST(SemanticVersions, ValidAsNpmSemverJudges) {
  const std::vector<std::string> texts = {"1.2.3",
                                          "0.0.0",
                                          "1.2.3-rc.1+build.5",
                                          "10.20.30",
                                          "1.0.0-alpha",
                                          "1.0.0-alpha.beta.1",
                                          "1.0.0-0A.is.legal",
                                          "1.0.0+0.build.1-rc.10000aaa-kk-0.1",
                                          "1.0.0-x-y-z.--",
                                          "2.0.0+build.1848",
                                          "1.1.2-prerelease+meta",
                                          "9007199254740991.0.0",
                                          "01.2.3",
                                          "1.2",
                                          "1.2.3-",
                                          "1.2.3+",
                                          "1.2.3-01",
                                          "1.2.3-rc..1",
                                          "v1.2.3",
                                          " 1.2.3",
                                          "1.2.3 ",
                                          "1.2.3.4",
                                          "1.2.3-rc.1+",
                                          "1.2.3+build+1",
                                          "1.2.3-α",
                                          "-1.2.3",
                                          "1.02.3",
                                          "1.2.03",
                                          "1.2.3-00",
                                          "1.2.3-0a",
                                          "",
                                          "a.b.c",
                                          "1.2.3-+x"};
  const auto run = platform::http::testing::RunProgram(
      {"node", "--no-warnings", test_paths::Source("tests/npm/semver_tool.mjs")},
      nlohmann::json(texts).dump(), 30000);
  ASSERT_EQ(run.status, 0) << run.out;
  const auto judged = nlohmann::json::parse(run.out);
  ASSERT_EQ(judged.size(), texts.size());
  int valid = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto parsed = ParseSemanticVersion(texts[i]);
    EXPECT_EQ(parsed.has_value(), judged[i].get<bool>()) << '"' << texts[i] << '"';
    if (parsed) {
      EXPECT_EQ(parsed->String(), texts[i]);
      ++valid;
    }
  }
  EXPECT_GT(valid, 5);
}

}  // namespace
}  // namespace ovmera::kit
