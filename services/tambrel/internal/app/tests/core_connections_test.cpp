#include "tambrel/internal/app/detail/core_connections.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tambrel::app {
namespace {

namespace phttp = platform::http;

// The processes the core may be, and which process holds the far end of each connection, as the test sets
// them; every look into the table is noted.
struct World {
  std::int64_t parent = 100;
  std::int64_t discovered = 0;
  std::map<std::string, std::int64_t> owners;  // by remote address
  std::map<std::string, int> looks;

  CoreConnections Core() {
    return CoreConnections({
        .parent = [this] { return parent; },
        .discovered = [this] { return discovered; },
        .owned_by =
            [this](const phttp::ConnInfo& conn, std::int64_t pid) {
              ++looks[conn.remote_addr];
              return owners[conn.remote_addr] == pid;
            },
    });
  }
};

// The context of a connection from remote, as the server makes it.
platform::Context Connection(const CoreConnections& core, const std::string& network,
                             const std::string& remote) {
  const phttp::ConnInfo conn{.network = network, .local_addr = "127.0.0.1:8080", .remote_addr = remote};
  return core.Track(platform::WithValue(platform::Context::Background(), phttp::kConnInfo, conn), conn);
}

bool Owns(const CoreConnections& core, const platform::Context& connection) {
  phttp::Request r;
  r.ctx = connection;
  return core.Owns(r);
}

TEST(CoreConnections, WhatIsFoundOfAConnectionIsKeptWhileTheCoreStaysTheSame) {
  World world;
  world.owners = {{"127.0.0.1:1", 100}, {"127.0.0.1:2", 555}};
  const CoreConnections core = world.Core();
  const auto fromCore = Connection(core, "tcp", "127.0.0.1:1");
  const auto other = Connection(core, "tcp", "127.0.0.1:2");
  for (int request = 0; request < 3; ++request) {
    EXPECT_TRUE(Owns(core, fromCore));
    EXPECT_FALSE(Owns(core, other));
  }
  EXPECT_EQ(world.looks["127.0.0.1:1"], 1);
  EXPECT_EQ(world.looks["127.0.0.1:2"], 1);  // the parent only: the discovery names no process

  // The core restarted and adopted the program: its discovery names it, and the connection is looked at
  // again, once.
  world.parent = 1;
  world.discovered = 555;
  EXPECT_TRUE(Owns(core, other));
  EXPECT_TRUE(Owns(core, other));
  EXPECT_EQ(world.looks["127.0.0.1:2"], 2);
  EXPECT_TRUE(Owns(core, fromCore));  // a finding of the core's stays
  EXPECT_EQ(world.looks["127.0.0.1:1"], 1);
}

TEST(CoreConnections, OnlyTrackedTCPConnectionsAreLookedAt) {
  World world;
  world.owners = {{"127.0.0.1:1", 100}, {"", 100}};
  const CoreConnections core = world.Core();
  EXPECT_FALSE(Owns(core, Connection(core, "unix", "")));
  phttp::Request untracked;
  untracked.ctx = platform::WithValue(platform::Context::Background(), phttp::kConnInfo,
                                      phttp::ConnInfo{.network = "tcp", .remote_addr = "127.0.0.1:1"});
  EXPECT_FALSE(core.Owns(untracked));
  EXPECT_TRUE(world.looks.empty());
}

}  // namespace
}  // namespace tambrel::app
