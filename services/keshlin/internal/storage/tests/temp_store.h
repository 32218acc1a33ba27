// A migrated SQLite storage in a folder of its own under the temporary folder, removed with the object.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "keshlin/internal/storage/factory.h"

namespace keshlin::storage::testing {

// Has to be built inside a running test, because current_test_info() is null outside of one. The
// process id keeps parallel runs apart and the test name keeps tests apart, so two stores in one
// test need different prefixes.
class TempStore {
 public:
  explicit TempStore(const std::string& prefix)
      : dir_(std::filesystem::temp_directory_path() /
             (prefix + "-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::create_directories(dir_);
    Settings settings;
    settings.Storage.DriverName = "sqlite3";
    settings.Storage.DataSourceName = "creds.db";
    settings.Storage.AutoMigrateUp = true;
    store = New(platform::Context::Background(), dir_.string(), "", "", nullptr, settings).value();
    sctx.Factory = dto::NewFactory("v3");
  }
  // The destructor closes through the public store before it removes the folder, so a test must
  // not reset that pointer.
  ~TempStore() {
    (void)store->Close();
    std::filesystem::remove_all(dir_);
  }

  // A password object of tenant with a sealed secret.
  void Insert(const std::string& id, const std::string& tenant, std::optional<platform::Time> expires = {}) {
    dto::CredentialsMetadata m;
    m.Calculated = std::make_shared<dto::CredentialsCalculatedMetadata>();
    m.Calculated->ID = id;
    m.Calculated->TenantID = tenant;
    m.Calculated->CreatedAt = m.Calculated->UpdatedAt = std::chrono::system_clock::now();
    m.Calculated->WillExpireAt = expires;
    m.Updatable = std::make_shared<dto::CredentialsUpdatableMetadata>();
    // The id is part of the scope, so objects with different ids never share one.
    m.Updatable->Scope = {"generic", "password", id};
    // ASSERT_TRUE returns from Insert alone; the calling test goes on after a failed insert.
    ASSERT_TRUE(store->InsertCredentials(platform::Context::Background(), sctx, m, std::nullopt, "sealed",
                                         std::nullopt));
  }
  // False stands for a failed lookup as well as for an absent object.
  bool Stored(const std::string& id) {
    return store->FindCredentials(platform::Context::Background(), sctx, {id, nullptr}, std::nullopt)
        .has_value();
  }

  std::shared_ptr<Storage> store;
  Context sctx;

 private:
  std::filesystem::path dir_;
};

}  // namespace keshlin::storage::testing
