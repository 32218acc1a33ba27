// The run command's assembly in-process: built, started on loopback with the tunnel and the local socket off,
// stopped, then dropped. Nothing of it may outlive it: a circle of shared references among its parts would
// keep the whole graph alive past the run.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ovmera/internal/cmd/detail/run.h"
#include "ovmera/internal/fs/fs.h"

namespace ovmera::cmd {
namespace {

namespace stdfs = std::filesystem;

TEST(RunAssembly, NothingOutlivesTheAssemblyAfterAStop) {
  const stdfs::path home = stdfs::temp_directory_path() / ("ovmera-run-" + std::to_string(::getpid()));
  stdfs::create_directories(home / "etc");
  ::unsetenv("AGENT_HOME");
  ASSERT_TRUE(fs::InitFromExecutable((home / "ovmera.exe").string()));

  Config f;
  f.NoScm = true;
  f.Listen.HTTP = "127.0.0.1:0";
  f.Listen.NoLocal = true;
  f.APN.Disabled = true;
  f.Log.Staging.Enabled = true;
  f.Log.Staging.InMemory = true;
  f.ShutdownTimeout = 9;
  f.Authz.LocalIDPName = "ovmera";
  auto root = makeLogger(f);
  ASSERT_TRUE(root) << root.error().Message();

  auto parts = assemble(f, *root, /*interactive=*/true);
  const std::vector<std::weak_ptr<const void>> graph = {parts->http,     parts->http->sharedRoutingProxy(),
                                                        parts->units,    parts->settings,
                                                        parts->identity, parts->stager,
                                                        parts->notifier};
  ASSERT_TRUE(parts->service.Start());
  ASSERT_TRUE(parts->service.Stop());
  parts.reset();
  for (std::size_t i = 0; i < graph.size(); ++i) EXPECT_TRUE(graph[i].expired()) << "part " << i;
  stdfs::remove_all(home);
}

}  // namespace
}  // namespace ovmera::cmd
