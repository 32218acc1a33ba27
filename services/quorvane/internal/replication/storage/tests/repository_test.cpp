// The rule repository cases on SQLite files in a temporary folder.
#include <unistd.h>

#include <filesystem>

#include "quorvane/internal/replication/storage/tests/repository_cases.h"

namespace quorvane::replication::storage::testing {
namespace {

std::filesystem::path Folder() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvane-rules-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

struct RemoveFolder : ::testing::Environment {
  void TearDown() override { std::filesystem::remove_all(Folder()); }
};
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new RemoveFolder);

brivant::Config FreshSQLite() {
  static int n = 0;
  return brivant::Config{.Type = "sqlite",
                         .DSN = (Folder() / ("rules-" + std::to_string(++n) + ".db")).string()};
}

INSTANTIATE_TEST_SUITE_P(SQLite, RuleRepositoryCases, ::testing::Values(Database{"sqlite", FreshSQLite}),
                         PrintDatabase);

}  // namespace
}  // namespace quorvane::replication::storage::testing
