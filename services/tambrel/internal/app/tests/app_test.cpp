/*
 * Takes configuration through its whole path: a YAML file in a temporary folder goes through
 * loadConfig, once as a managed unit and once alone, and a default record goes straight to
 * validate. The second test reads YAML text with FromYaml and turns it into limits. The first test
 * writes its own folder and removes it as its last step.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/yaml.h"
#include "tambrel/internal/app/detail/config.h"

namespace tambrel::app {
namespace {

TEST(LoadConfig, AUnitReadsFromItsFoldersAndTheHostIsChecked) {
  // The process id in the name keeps two runs at the same time from writing into one folder.
  const auto dir = std::filesystem::temp_directory_path() / ("tambrel-app-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "cfg");
  std::ofstream(dir / "cfg" / "t.yaml")
      << "tolvik:\n  observability:\n    skelmar:\n      files:\n"
         "        filename: tambrel.log\n"
         "host: https://idp.test/a/\nswitch_user_url: https://cloud.test\n"
         "clients:\n  - client_id: rp\n    redirect_uris: [\"https://rp.test/cb\"]\n";
  // Only Cfg exists on disk; the log folder is merely a name that loadConfig puts before
  // "tambrel.log".
  unit::Config u;
  u.IsManaged = true;
  u.Envs.Dirs.Cfg = (dir / "cfg").string();
  u.Envs.Dirs.Log = (dir / "log").string();
  auto c = loadConfig("t.yaml", u);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Tolvik.Observability.Skelmar.Logger.Files.Filename, (dir / "log" / "tambrel.log").string());
  EXPECT_EQ(c->Host, "https://idp.test/a");
  EXPECT_EQ(c->SwitchUserURL, "https://cloud.test");
  ASSERT_EQ(c->Clients.size(), 1u);
  EXPECT_EQ(c->Clients[0].RedirectURIs.at(0), "https://rp.test/cb");

  // Alone, the same relative path is not under the unit's folder.
  auto alone = loadConfig("t.yaml", unit::Config{});
  // A default unit is not managed, so "t.yaml" stays relative to the working directory, where the
  // test put no such file.
  ASSERT_FALSE(alone);

  config empty;
  auto r = validate(empty);
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), ErrHostIsEmpty));
  std::filesystem::remove_all(dir);
}

// The bounds of the password checks: each key given replaces its default, the others stay.
TEST(LoadConfig, LogonBounds) {
  auto c = platform::FromYaml<config>(
      "host: https://idp.test\nlogons:\n  checks: 8\n  failures_per_account_address: 3\n  window: 90s\n");
  // FromYaml does not validate; the keys left out stay zero in the record until Limits replaces
  // them.
  ASSERT_TRUE(c) << c.error().Message();
  const auto limits = c->Logons.Limits();
  const oauth::LogonLimits defaults;
  EXPECT_EQ(limits.Checks, 8u);
  EXPECT_EQ(limits.PerAccountAddress, 3u);
  EXPECT_EQ(limits.Window, std::chrono::seconds(90));
  EXPECT_EQ(limits.ChecksPerAddress, defaults.ChecksPerAddress);
  EXPECT_EQ(limits.PerAddress, defaults.PerAddress);
  EXPECT_EQ(limits.AccountSpacing, defaults.AccountSpacing);
}

}  // namespace
}  // namespace tambrel::app
