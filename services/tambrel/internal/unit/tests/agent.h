// A unit client connected to a stand-in agent core as the unit "tambrel", for the tests of the clients
// that go through it.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "tambrel/internal/unit/unit.h"
#include "zarn/auth.h"
#include "zarn/tests/helpers.h"
#include "zarn/zarntest/agent_core.h"

namespace tambrel::unit::unittest {

struct Agent {
  Agent() : unit("AGENT_UNIT_NAME", "tambrel") {
    auto agent = zarn::Connect(core.Location(), std::make_shared<zarn::AuthSharedKeypair>());
    EXPECT_TRUE(agent) << agent.error().Message();
    if (agent) client = zarn::NewUnitClient(*agent);
  }

  zarn::testing::ScopedEnv unit;
  zarn::zarntest::AgentCore core{{.units = {"tambrel"}}};
  std::shared_ptr<unit::Client> client;
};

}  // namespace tambrel::unit::unittest
