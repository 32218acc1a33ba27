// The connector's directory side as the program assembles it, for end-to-end tests: a stand-in agent core
// with its credentials routes, the credentials-store client over the agent-core client, the SQLite storage
// in a temporary folder, the directory service with the real connectors, and its routes on loopback.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/http/tests/test_server.h"
#include "quorvane/internal/ds/http/tests/api.h"
#include "quorvane/internal/ds/service.h"
#include "quorvane/internal/ds/storage/sql_repository.h"
#include "quorvane/internal/unit/keshlin/client.h"
#include "skelmar/skelmartest/discard.h"
#include "zarn/auth.h"
#include "zarn/client.h"
#include "zarn/tests/helpers.h"
#include "zarn/zarntest/agent_core.h"

namespace quorvane::ds::http::testing {

inline std::shared_ptr<skelmar::Skelmar> Quiet() {
  return skelmar::New({.Writer = skelmar::skelmartest::NewDiscard()});
}

struct DirectoryStack : ::testing::Test {
  zarn::testing::ScopedEnv unit{"AGENT_UNIT_NAME", "morlent"};
  zarn::testing::TempDir dir;
  zarn::zarntest::AgentCore core;
  std::shared_ptr<quorvane::storage::Storage> storage;
  std::unique_ptr<platform::http::testing::TestServer> server;

  void SetUp() override {
    auto agent = zarn::Connect(core.Location(), std::make_shared<zarn::AuthSharedKeypair>());
    ASSERT_TRUE(agent) << agent.error().Message();
    auto opened = quorvane::storage::Open(
        platform::Context::Background(),
        {.DB = {.Type = "sqlite", .DSN = (std::filesystem::path(dir.path()) / "connector.db").string()}});
    ASSERT_TRUE(opened) << opened.error().Message();
    storage = *opened;
    auto svc = New({.Logger = Quiet(),
                    .Repository = storage::NewRepository(storage),
                    .Transacter = storage,
                    .SecretsClient = unit::keshlin::New(zarn::NewUnitClient(*agent), Quiet()).value()})
                   .value();
    server = std::make_unique<platform::http::testing::TestServer>(ServeRoutes(Routes(Quiet(), svc)));
  }
  void TearDown() override {
    server.reset();
    if (storage) (void)storage->Close();
  }
  std::string URL(const std::string& path) const { return server->URL(path); }
};

}  // namespace quorvane::ds::http::testing
