// The ovmera program's command line as a process: help and version texts against golden files, exit codes and
// output channels, the configuration file under the options; the default configuration file read by npm yaml.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ovmera/internal/cmd/config.h"
#include "ovmera/internal/cmd/detail/commands.h"
#include "ovmera/internal/fs/fs.h"
#include "peer.h"
#include "platform/file.h"
#include "platform/record.h"
#include "test_paths.h"

namespace {

namespace stdfs = std::filesystem;

std::string Golden(const std::string& name) {
  return platform::ReadFile(test_paths::Source("tests/ovmera/golden/") + name).value();
}

using Ran = platform::http::testing::Streams;

// The program with AGENT_HOME set to home and no other AGENT_ variable.
Ran Ovmera(const std::vector<std::string>& args, const stdfs::path& home) {
  std::vector<std::string> argv{test_paths::OvmeraBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return platform::http::testing::RunProgramApart(argv, {{"AGENT_HOME", home.string()}}, "AGENT_");
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = stdfs::temp_directory_path() / ("ovmera-cli-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::create_directories(home_ / "etc");
  }
  void TearDown() override { stdfs::remove_all(home_); }
  void WriteConfig(const std::string& text) const { std::ofstream(home_ / "etc" / "ovmera.yaml") << text; }
  Ran Ovmera(const std::vector<std::string>& args) const { return ::Ovmera(args, home_); }

  stdfs::path home_;
};

TEST_F(CommandLine, HelpTextsAsTheGoldenFiles) {
  const std::string help = Golden("help.txt");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"--help"}, help},
      {{}, "unknown command ''\n" + help},
      {{"help"}, "unknown command ''\n" + help},
      {{"-h"}, "unknown command '-h'\n" + help},
      {{"Run"}, "unknown command 'Run'\n" + help},
      {{"help", "nope"}, "unknown command 'nope'\n" + help},
  };
  for (const auto& c : cases) {
    const Ran run = Ovmera(c.args);
    EXPECT_EQ(run.status, 0) << c.args.size();
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
  const Ran install = Ovmera({"help", "install", "-x"});
  EXPECT_EQ(install.status, 0);
  EXPECT_EQ(install.out, Golden("help_install.stdout"));
  EXPECT_EQ(install.err, Golden("help_install.stderr"));
}

TEST_F(CommandLine, VersionLineAsTheGoldenFileWhateverFollows) {
  const std::string golden = Golden("version.txt");
  const auto at = golden.find("RUNTIME");
  ASSERT_NE(at, std::string::npos);
  for (const auto& args : {std::vector<std::string>{"version"}, {"version", "extra", "-x", "--bad=="}}) {
    const Ran run = Ovmera(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(run.out.starts_with(golden.substr(0, at))) << run.out;
    ASSERT_TRUE(run.out.ends_with(golden.substr(at + 7))) << run.out;
    const std::string runtime = run.out.substr(at, run.out.size() - golden.size() + 7);
    EXPECT_TRUE(
        std::regex_match(runtime, std::regex(R"((gcc|clang) \d+\.\d+\.\d+, lib(std)?c\+\+ \d+( \(\d+\))?)")))
        << runtime;
  }
}

TEST_F(CommandLine, ExitCodesAndChannels) {
  struct Case {
    std::optional<std::string> file;
    std::vector<std::string> args;
    int status;
    std::string out;  // the start of standard output
    std::string err;  // a part of standard error
  };
  const std::string bad = "listen: [unclosed\n";
  const std::string parse_failed = "failed to parse configuration file, ";
  const Case cases[] = {
      {std::nullopt,
       {"install", "-x"},
       2,
       "",
       "flag provided but not defined: -x\nUsage of ovmera install:\n"},
      {std::nullopt, {"info", "-raw=maybe"}, 2, "", "invalid boolean value \"maybe\" for -raw"},
      {std::nullopt,
       {"run", "-shutdown-timeout", "soon"},
       2,
       "",
       "invalid value \"soon\" for flag -shutdown-timeout"},
      {std::nullopt, {"register", "-server"}, 2, "", "flag needs an argument: -server"},
      {std::nullopt, {"install", "-h"}, 0, "", "Usage of ovmera install:\n  -no-start\n"},
      {std::nullopt, {"units", "--help"}, 0, "", "Usage of ovmera units:\n  -all\n"},
      {std::nullopt, {"enable", "-unit", "morlent"}, 1, "", "creating client: opening service info: open "},
      {bad, {"run"}, 1, parse_failed, "bad options\n"},
      {bad, {"install", "-path", "/opt"}, 1, parse_failed, "bad options\n"},
      {bad, {"status"}, 1, parse_failed, "bad options\n"},
      {bad, {"validate-root-ca"}, 1, parse_failed, "bad options\n"},
      {"shutdown-timeout: soon\n", {"run"}, 1, parse_failed, "bad options\n"},
      {bad, {"version"}, 0, "quenlor agent core (ovmera) version 1.12.0 (build: 1624, ", ""},
      {bad, {"reload"}, 1, "", "creating client: opening service info: open "},
  };
  for (const auto& c : cases) {
    if (c.file)
      WriteConfig(*c.file);
    else
      stdfs::remove(home_ / "etc" / "ovmera.yaml");
    const Ran run = Ovmera(c.args);
    const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(run.status, c.status) << what << "\n" << run.out << run.err;
    EXPECT_TRUE(run.out.starts_with(c.out)) << what << ": " << run.out;
    if (c.out.empty()) {
      EXPECT_EQ(run.out, "") << what;
    }
    EXPECT_NE(run.err.find(c.err), std::string::npos) << what << ": " << run.err;
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "") << what;
    }
  }
}

TEST_F(CommandLine, HelpOfRunShowsTheFilesValuesAsDefaults) {
  WriteConfig(
      "listen:\n  http: ':9000'\nshutdown-timeout: 30\nlog:\n  staging:\n    client:\n"
      "      request-size-soft-limit: 1024\nvault-ca:\n  secret-id: vault-secret-77\nenv:\n"
      "  http-proxy: 'http://agent:proxy-pass@proxy.corp:3128'\n");
  const Ran run = Ovmera({"help", "run"});
  // Secrets of the file never reach the help text.
  EXPECT_EQ(run.err.find("vault-secret-77"), std::string::npos);
  EXPECT_EQ(run.err.find("proxy-pass"), std::string::npos);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "ovmera run - run as server\n\n");
  for (const char* line :
       {"  -listen-http\n    \thttp listening address (default \":9000\")\n",
        "  -shutdown-timeout\n    \tforce stop servers after this time, in seconds (default \"30\")\n",
        "  -log-staging-client-request-size-soft-limit\n    \tsoft limit on size of single request "
        "carrying logs, default [ 512kb ] (default \"1024\")\n",
        "  -no-scm\n    \tstart not as a service\n",
        "  -vault-ca-secret-id\n    \tvault secret id (default hidden)\n",
        "  -env-http-proxy\n    \tproxy URL for HTTP and HTTPS requests (default "
        "\"http://agent:xxxxx@proxy.corp:3128\")\n",
        "  -tls-min-version\n    \tminumum TLS version, one of [SSL30, TLS10, TLS11, TLS12], "
        "default [ TLS12 ]\n",
        "  -tolvik-observability-tracing-grpc-timeout\n    \tautogenerated config parameter, no "
        "info tag specified in config structure\n"}) {
    EXPECT_NE(run.err.find(line), std::string::npos) << line;
  }
}

// The key paths of a document in its order.
void Paths(const nlohmann::ordered_json& doc, const std::string& at, std::vector<std::string>& out) {
  if (!doc.is_object()) return;
  for (const auto& [key, value] : doc.items()) {
    out.push_back(at + "/" + key);
    Paths(value, at + "/" + key, out);
  }
}

TEST(DefaultConfiguration, NpmYamlReadsEveryKeyWithItsZeroValue) {
  const stdfs::path home = stdfs::temp_directory_path() / ("ovmera-default-" + std::to_string(::getpid()));
  stdfs::create_directories(home);
  ::unsetenv("AGENT_HOME");
  ASSERT_TRUE(ovmera::fs::InitFromExecutable((home / "ovmera.exe").string()));
  ASSERT_TRUE(ovmera::cmd::createDefaultConfiguration());
  const auto node = platform::http::testing::RunProgram(
      {"node", "--no-warnings", test_paths::Source("tests/npm/yaml_tool.mjs")},
      platform::ReadFile(ovmera::fs::ConfigFile()).value(), 30000);
  stdfs::remove_all(home);
  ASSERT_EQ(node.status, 0) << node.out;
  const auto read = nlohmann::ordered_json::parse(node.out);

  ovmera::cmd::Config want;
  want.Log.File = "ovmera.log";
  want.Log.Format = "json";
  want.Log.Verbose = true;
  want.Listen.HTTP = "127.0.0.1:9877";
  // Durations as integer nanoseconds, the rest as in YAML.
  const auto expected = platform::record::Write(want, platform::record::Format::kJson);
  EXPECT_EQ(nlohmann::json::parse(read.dump()), nlohmann::json::parse(expected.dump()));
  std::vector<std::string> got_paths, want_paths;
  Paths(read, "", got_paths);
  Paths(expected, "", want_paths);
  EXPECT_EQ(got_paths, want_paths);

  EXPECT_EQ(read["listen"]["http"], "127.0.0.1:9877");
  EXPECT_EQ(read["log"]["channels"], nlohmann::ordered_json::object());
  EXPECT_EQ(read["throttling"], nlohmann::ordered_json::array());
  EXPECT_EQ(read["tolvik"]["observability"]["tracing"]["grpc"]["retry"]["max_elapsed_time"], 0);
  EXPECT_EQ(read["tolvik"]["observability"]["skelmar"]["files"]["maxbackups"], 0);
  EXPECT_EQ(read["tolvik"]["monitoring"]["golden_signals"]["bucket_boundaries"],
            nlohmann::ordered_json::array());
  EXPECT_EQ(read["tls"]["min-version"], "");
}

}  // namespace
