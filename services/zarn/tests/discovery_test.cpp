#include "zarn/discovery.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "helpers.h"
#include "platform/os/pipe.h"
#include "zarn/detail/client.h"
#include "zarn/fs/layout.h"
#include "zarn/unit_env.h"

namespace zarn {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
namespace stdfs = std::filesystem;

TEST(UnitEnv, ReadsTheBlockAndTheUnitNameAfresh) {
  ScopedEnv location("AGENT_LOCATION", "http://127.0.0.1:9877");
  ScopedEnv idp("AGENT_IDP_NAME", "ovmera");
  ScopedEnv cfg("AGENT_UNIT_CFG_DIR", "/home/etc/morlent");
  ScopedEnv data("AGENT_UNIT_DATA_DIR", "/home/var/morlent");
  ScopedEnv log("AGENT_UNIT_LOG_DIR", "/home/var/log/morlent");
  ::unsetenv("AGENT_UNIT_TEMP_DIR");
  const UnitEnvBlock env = UnitEnv();
  EXPECT_EQ(env.AgentLocation, "http://127.0.0.1:9877");
  EXPECT_EQ(env.IdpName, "ovmera");
  EXPECT_EQ(env.Dirs.Cfg, "/home/etc/morlent");
  EXPECT_EQ(env.Dirs.Data, "/home/var/morlent");
  EXPECT_EQ(env.Dirs.Log, "/home/var/log/morlent");
  EXPECT_EQ(env.Dirs.Temp, "");

  ScopedEnv unit("AGENT_UNIT_NAME", "first");
  EXPECT_EQ(UnitName(), "first");
  ::setenv("AGENT_UNIT_NAME", "second", 1);
  EXPECT_EQ(UnitName(), "second");
}

TEST(Layout, DataHomeRules) {
  TempDir root;
  ScopedEnv folders("DIRLINK_FOLDER_ROOT", root.path());
  const std::string r = root.path();
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {"", r + "/var/lib/Quenlor/Agent"},
      {r + "/opt/common/Quenlor/Agent", r + "/var/lib/Quenlor/Agent"},
      {r + "/OPT/Common/Vendor/x", r + "/var/lib/Vendor/x"},  // compared without regard to case
      {r + "/opt/Quenlor/Agent", r + "/var/lib/Quenlor/Agent"},
      {"/srv/agent/../agent2", "/srv/agent2"},
      {r + "/optional/agent", r + "/optional/agent"},  // a longer name is another folder
      {r + "/opt", r + "/var/lib"},
  };
  for (const auto& c : cases) {
    auto got = fs::getDataHome(c.path);
    ASSERT_TRUE(got) << c.path;
    EXPECT_EQ(*got, c.want) << c.path;
  }
  auto layout = fs::GetDefaultLayout();
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->TempFile("ovmera.info"), r + "/var/lib/Quenlor/Agent/var/run/ovmera/ovmera.info");
}

// The pipe folder and the special folders under temporary roots, and the information file's path.
struct Discovery : ::testing::Test {
  TempDir pipes;
  TempDir folders;
  ScopedEnv pipe_env{"DIRLINK_PIPE_DIR", pipes.path()};
  ScopedEnv folder_env{"DIRLINK_FOLDER_ROOT", folders.path()};

  std::string InfoPath() const { return fs::GetDefaultLayout()->TempFile("ovmera.info"); }
  void WriteInfo(const std::string& yaml) const {
    stdfs::create_directories(stdfs::path(InfoPath()).parent_path());
    std::ofstream(InfoPath()) << yaml;
  }
};

TEST_F(Discovery, PipeFirstThenTheInformationFile) {
  zarntest::AgentCore core;
  core.ServePipe(platform::os::PipeSocketPath(kAgentPipe));
  WriteInfo(
      "location: http://file:1\nipcPath: '\\\\.\\pipe\\other'\nhttpUrl: http://file:2\nhttpsUrl: ''\npid: "
      "77\n");

  auto found = LookupDefault();
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->Location, core.Location());
  EXPECT_EQ(found->Pid, ::getpid());
  EXPECT_EQ(found->PipePath, kAgentPipe);

  // A pipe that answers another status counts as absent: the file's httpUrl (not its location) is used.
  core.pipe_status = 503;
  found = LookupDefault();
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->Location, "http://file:2");
  EXPECT_EQ(found->Pid, 77);
  EXPECT_EQ(found->PipePath, R"(\\.\pipe\other)");
}

TEST_F(Discovery, ConnectWithoutLocationFindsTheAgentCoreOverThePipe) {
  ScopedEnv unit("AGENT_UNIT_NAME", "morlent");
  zarntest::AgentCore core;
  core.ServePipe(platform::os::PipeSocketPath(kAgentPipe));
  auto client = Connect("", std::make_shared<AuthSharedKeypair>());
  ASSERT_TRUE(client) << client.error().Message();
  EXPECT_EQ(std::dynamic_pointer_cast<ClientImpl>(*client)->URL().String(), core.Location());
  EXPECT_TRUE((*client)->Ping(platform::Context::Background()));
}

TEST_F(Discovery, InformationFileFailures) {
  auto missing = LookupDefault();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("cannot read service info: "))
      << missing.error().Message();

  WriteInfo("pid: [not a number\n");
  auto bad = LookupDefault();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("cannot parse service info: ")) << bad.error().Message();

  auto connect = Connect("", std::make_shared<AuthSharedKeypair>());
  ASSERT_FALSE(connect);
  EXPECT_TRUE(connect.error().Message().starts_with("failed to lookup default: cannot parse service info: "));
}

TEST_F(Discovery, StoppedAgentCoreFailsDuringAuthentication) {
  // What the agent core leaves behind when it stops.
  WriteInfo("location: ''\nipcPath: ''\nhttpUrl: ''\nhttpsUrl: ''\npid: 0\n");
  auto client = Connect("", std::make_shared<AuthSharedKeypair>());
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().Message().starts_with("zarn: cannot load shared keys: "))
      << client.error().Message();
}

}  // namespace
}  // namespace zarn
