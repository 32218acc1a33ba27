#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovmera/internal/cmd/config.h"
#include "ovmera/internal/cmd/detail/commands.h"
#include "ovmera/internal/fs/fs.h"
#include "platform/file.h"
#include "platform/yaml.h"
#include "sevrane/configuration/configuration.h"

namespace ovmera::cmd {
namespace {

namespace stdfs = std::filesystem;

// A home folder of its own with the executable named ovmera.exe in it.
class CmdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new stdfs::path(stdfs::temp_directory_path() / ("ovmera-cmd-" + std::to_string(::getpid())));
    stdfs::create_directories(*home_ / "etc");
    ::unsetenv("AGENT_HOME");
    ASSERT_TRUE(fs::InitFromExecutable((*home_ / "ovmera.exe").string()));
    ASSERT_EQ(fs::ConfigFile(), (*home_ / "etc" / "ovmera.yaml").string());
  }
  static void TearDownTestSuite() {
    stdfs::remove_all(*home_);
    delete home_;
  }
  void TearDown() override { stdfs::remove(fs::ConfigFile()); }
  static void WriteConfig(const std::string& text) { std::ofstream(fs::ConfigFile()) << text; }

  static stdfs::path* home_;
};
stdfs::path* CmdTest::home_ = nullptr;

TEST(Version, BuildValuesReplaceTheDefaultsOnlyWhenSet) {
  SetVersion("", "0");
  EXPECT_EQ(Version(), "0.0.0");
  EXPECT_EQ(BuildNumber(), "dev");
  SetVersion("", "");
  EXPECT_EQ(BuildNumber(), "dev");
  SetVersion("1.12.0", "1624");
  EXPECT_EQ(Version(), "1.12.0");
  EXPECT_EQ(BuildNumber(), "1624");
  SetVersion("", "0");
  EXPECT_EQ(Banner(),
            "quenlor agent core (ovmera) version 1.12.0 (build: 1624, runtime: " + RuntimeVersion() + ")");
}

TEST_F(CmdTest, TheCommandLineOverridesTheFileWhichOverridesTheZeroValues) {
  struct Case {
    std::optional<std::string> file;
    std::vector<std::string> args;
    std::string http;
  };
  const Case cases[] = {
      {"listen:\n  http: ':9000'\n", {"-listen-http", ":9100"}, ":9100"},
      {"listen:\n  http: ':9000'\n", {"--listen-http=:9100", "tail", "-listen-http=:1"}, ":9100"},
      {"listen:\n  http: ':9000'\n", {}, ":9000"},
      {std::nullopt, {}, ""},
  };
  for (const auto& c : cases) {
    if (c.file)
      WriteConfig(*c.file);
    else
      stdfs::remove(fs::ConfigFile());
    serve run;
    sevrane::configuration::FlagSet flags("run");
    ASSERT_TRUE(parse(run.Flags(), c.args, flags, "run"));
    EXPECT_EQ(run.flags.Listen.HTTP, c.http);
    EXPECT_EQ(flags.Lookup("listen-http")->default_value, c.file ? ":9000" : "");
    // Every other key keeps its zero value.
    run.flags.Listen.HTTP.clear();
    EXPECT_EQ(ConfigYaml(run.flags), ConfigYaml(Config{}));
  }
}

TEST_F(CmdTest, AFileThatDoesNotReadFailsTheCommandsThatReadIt) {
  struct Case {
    const char* text;
    bool every;  // not YAML at all: every command with options fails, not only those with the key
  };
  for (const Case c : {Case{"tls: [unclosed\n", true}, Case{"listen: [1]\n", false},
                       Case{"log: {verbose: maybe}\n", false}}) {
    WriteConfig(c.text);
    for (const auto& command : commands()) {
      if (command->Flags() == nullptr) continue;
      sevrane::configuration::FlagSet flags(command->Name());
      testing::internal::CaptureStdout();
      const bool ok = parse(command->Flags(), {}, flags, command->Name());
      const std::string out = testing::internal::GetCapturedStdout();
      const bool fails = c.every || command->Name() == "run";
      EXPECT_EQ(ok, !fails) << c.text << command->Name();
      EXPECT_EQ(out.starts_with("failed to parse configuration file, "), fails) << out;
    }
  }
}

TEST(UnitCommand, AnOperationOutsideTheSevenEndsTheProcess) {
  EXPECT_EQ(unit("status").Desc(), "display status of server or specific unit");
  EXPECT_EXIT(unit("bogus").Desc(), testing::ExitedWithCode(1), "unsupported operation bogus");
}

TEST_F(CmdTest, TheDefaultFileHoldsEveryKeyReplacesAFileAndIsTheOwnersAlone) {
  WriteConfig("listen:\n  http: ':9000'\nstale: true\n");
  ::chmod(fs::ConfigFile().c_str(), 0644);
  ASSERT_TRUE(createDefaultConfiguration());

  struct stat st {};
  ASSERT_EQ(::stat(fs::ConfigFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string text = platform::ReadFile(fs::ConfigFile()).value();
  EXPECT_EQ(text.find("stale"), std::string::npos);
  EXPECT_EQ(stdfs::directory_iterator(fs::ConfigDir())->path(), stdfs::path(fs::ConfigFile()));

  Config want;
  want.Log.File = "ovmera.log";
  want.Log.Format = "json";
  want.Log.Verbose = true;
  want.Listen.HTTP = "127.0.0.1:9877";
  Config got;
  got.Proxy.Timeout = 5;  // read over, not left
  ASSERT_TRUE(sevrane::configuration::LoadConfigByPath(got, fs::ConfigFile()));
  EXPECT_EQ(ConfigYaml(got), ConfigYaml(want));
  EXPECT_EQ(text, ConfigYaml(want));
}

}  // namespace
}  // namespace ovmera::cmd
