// Fresh SQLite databases for the repository tests: each call names a new file in one temporary folder of the
// test process, which is removed when the tests end.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "brivant/brivant.h"

namespace quorvane::storage::storagetest {

inline std::filesystem::path Folder() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvane-storage-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

struct RemoveFolder : ::testing::Environment {
  void TearDown() override { std::filesystem::remove_all(Folder()); }
};
inline const auto* const kRemoveFolder = ::testing::AddGlobalTestEnvironment(new RemoveFolder);

// The settings of a new SQLite file "<prefix>-<n>.db".
inline brivant::Config FreshSQLite(const std::string& prefix) {
  static int n = 0;
  return brivant::Config{.Type = "sqlite",
                         .DSN = (Folder() / (prefix + "-" + std::to_string(++n) + ".db")).string()};
}

}  // namespace quorvane::storage::storagetest
