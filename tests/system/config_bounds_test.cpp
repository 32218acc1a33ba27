// The four service programs started with a configuration file holding an alias bomb (of nodes, or of one
// long scalar): each ends at once with an error that names the file, instead of expanding the aliases for
// ever or into gigabytes.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peer.h"
#include "test_paths.h"

namespace {

namespace peers = platform::http::testing;

// Nine levels of nine aliases each: about 300 bytes that stand for 387 million nodes.
std::string AliasBomb() {
  std::string text = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'i'; ++level) {
    const std::string prev = std::string("*") + static_cast<char>(level - 1);
    text += std::string(1, level) + ": &" + level + " [";
    for (int i = 0; i < 9; ++i) text += (i > 0 ? ", " : "") + prev;
    text += "]\n";
  }
  return text;
}

// A 1 MiB scalar and 2,000 aliases of it: a file of 1 MiB that stands for 2 GiB.
std::string ScalarBomb() {
  std::string text = "a: &a " + std::string(1 << 20, 'x') + "\nb: [";
  for (int i = 0; i < 2000; ++i) text += i > 0 ? ", *a" : "*a";
  return text + "]\n";
}

TEST(ConfigBounds, AliasBombsEndEveryProgramWithAnErrorNamingTheFile) {
  const struct {
    std::string text;
    std::string refusal;
  } bombs[] = {
      {AliasBomb(), "aliases stand for more than 10000 nodes"},
      {ScalarBomb(), "aliases stand for more than 4194304 bytes"},
  };
  struct Case {
    std::string name;
    std::string file;  // within the case's folder
    std::vector<std::string> argv;  // "@" is the file's path
    std::map<std::string, std::string> env;  // "@" is the case's folder
  };
  const Case cases[] = {
      {"ovmera", "etc/ovmera.yaml", {test_paths::OvmeraBinary(), "run", "-listen-http", "127.0.0.1:0"},
       {{"AGENT_HOME", "@"}, {"DIRLINK_FOLDER_ROOT", "@"}, {"DIRLINK_PIPE_DIR", "@"},
        {"DIRLINK_REGISTRY_DIR", "@"}, {"DIRLINK_SERVICE_DIR", "@"}}},
      {"quorvane", "connector.yaml", {test_paths::QuorvaneBinary(), "-config", "@"}, {}},
      {"keshlin", "keshlin.yml", {test_paths::KeshlinBinary(), "-c", "@"}, {}},
      {"tambrel", "tambrel.yaml", {test_paths::TambrelBinary(), "-config", "@"}, {}},
  };
  for (const auto& bomb : bombs) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + ": " + bomb.refusal);
      peers::TempDir dir;
      const std::filesystem::path file = std::filesystem::path(dir.path()) / c.file;
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << bomb.text;
      std::vector<std::string> argv = c.argv;
      for (auto& a : argv)
        if (a == "@") a = file.string();
      std::map<std::string, std::string> env = c.env;
      for (auto& [k, v] : env)
        if (v == "@") v = dir.path();
      const auto ran = peers::RunProgramApart(argv, env, "AGENT_", 20000);
      const std::string out = ran.out + ran.err;
      EXPECT_GT(ran.status, 0) << out;
      EXPECT_NE(out.find(file.string()), std::string::npos) << out;
      EXPECT_NE(out.find(bomb.refusal), std::string::npos) << out.substr(0, 4000);
    }
  }
}

}  // namespace
