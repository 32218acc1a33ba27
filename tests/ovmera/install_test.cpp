// `ovmera install` and `ovmera uninstall` as processes in a temporary root: the special folders, the service
// manager's folder and the registry folder moved by their environment variables.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peer.h"
#include "platform/file.h"
#include "test_paths.h"

namespace {

namespace stdfs = std::filesystem;

using Ran = platform::http::testing::Streams;

constexpr char kEnvKey[] = "HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Control/Session Manager/Environment";
constexpr char kSystemPath[] = "REG_EXPAND_SZ\n%SystemRoot%\\system32";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The lines of the file removal, var included with data.
std::string FilesRemoved(bool data) {
  std::string lines =
      "uninstalling files:\n"
      " ROOT/root/opt/Quenlor/Agent/ovmera ... OK\n"
      " ROOT/root/opt/Quenlor/Agent/bin ... OK\n"
      " ROOT/root/opt/Quenlor/Agent/lib ... OK\n"
      " ROOT/root/var/lib/Quenlor/Agent/etc ... OK\n"
      " ROOT/root/var/lib/Quenlor/Agent/var/run ... OK\n";
  if (data) lines += " ROOT/root/var/lib/Quenlor/Agent/var ... OK\n";
  return lines + "removing from search paths:\n ROOT/root/opt/Quenlor/Agent ... OK\n";
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = stdfs::temp_directory_path() / ("ovmera-install-" + std::to_string(::getpid()));
    stdfs::remove_all(root_);
    stdfs::create_directories(root_ / "reg" / kEnvKey);
    WritePath(kSystemPath);
    home_ = root_ / "root/opt/Quenlor/Agent";
    data_ = root_ / "root/var/lib/Quenlor/Agent";
  }
  void TearDown() override { stdfs::remove_all(root_); }

  Ran Ovmera(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{test_paths::OvmeraBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return platform::http::testing::RunProgramApart(argv,
                                                    {{"DIRLINK_FOLDER_ROOT", (root_ / "root").string()},
                                                     {"DIRLINK_SERVICE_DIR", (root_ / "svc").string()},
                                                     {"DIRLINK_REGISTRY_DIR", (root_ / "reg").string()},
                                                     {"DIRLINK_PIPE_DIR", (root_ / "pipes").string()}},
                                                    "AGENT_");
  }
  // Output with the temporary root written ROOT.
  std::string Out(const Ran& run) const { return Replace(run.out, root_.string(), "ROOT"); }
  void WritePath(const std::string& text) const { std::ofstream(root_ / "reg" / kEnvKey / "Path") << text; }
  std::string PathValue() const { return platform::ReadFile(root_ / "reg" / kEnvKey / "Path").value(); }
  bool ServiceRegistered() const { return stdfs::exists(root_ / "svc" / "ovmera.service"); }
  static unsigned Bits(const stdfs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  stdfs::path root_, home_, data_;
};

TEST_F(Install, TranscriptFoldersServiceAndSearchPath) {
  const Ran run = Ovmera({"install", "-no-start"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(
      Out(run),
      platform::ReadFile(test_paths::Source("tests/ovmera/golden/install.stdout")).value());
  EXPECT_EQ(run.err, "");
  const std::map<stdfs::path, unsigned> bits = {
      {data_, 0711},
      {home_, 0700},
      {home_ / "bin", 0700},
      {home_ / "lib/ovmera", 0700},
      {data_ / "etc", 0700},
      {data_ / "var/ovmera", 0700},
      {data_ / "var/log/ovmera", 0750},
      {data_ / "var/run/ovmera", 0711},
      {data_ / "var/run", 0711},
      {data_ / "var", 0711},
      {data_ / "etc/ovmera.yaml", 0600},
      {home_ / "ovmera", 0755},
      {root_ / "pipes", 0755},
  };
  for (const auto& [path, want] : bits) EXPECT_EQ(Bits(path), want) << path;
  EXPECT_EQ(platform::ReadFile(home_ / "ovmera").value(), platform::ReadFile(test_paths::OvmeraBinary()).value());
  EXPECT_TRUE(ServiceRegistered());
  EXPECT_EQ(PathValue(), std::string(kSystemPath) + ";" + home_.string());

  // A second install is refused and changes nothing.
  const Ran again = Ovmera({"install"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "the service is already installed\n");
  EXPECT_EQ(PathValue(), std::string(kSystemPath) + ";" + home_.string());

  // The update of a stopped service replaces the executable through a temporary name and starts nothing.
  std::ofstream(home_ / "ovmera", std::ios::trunc) << "old";
  const Ran update = Ovmera({"install", "-update"});
  ASSERT_EQ(update.status, 0) << update.err;
  EXPECT_EQ(Out(update), "updating 'ROOT/root/opt/Quenlor/Agent/bin'\nupdating executable ... OK\nOK\n");
  EXPECT_EQ(platform::ReadFile(home_ / "ovmera").value(), platform::ReadFile(test_paths::OvmeraBinary()).value());
  for (const auto& e : stdfs::directory_iterator(home_)) {
    EXPECT_FALSE(e.path().filename().string().starts_with("ovmera.")) << e.path();  // no temporary left
  }
  EXPECT_FALSE(stdfs::exists(root_ / "svc" / "ovmera.status"));
  EXPECT_EQ(PathValue(), std::string(kSystemPath) + ";" + home_.string());
}

TEST_F(Install, UninstallKeepsDataUnlessClean) {
  for (const bool clean : {false, true}) {
    ASSERT_EQ(Ovmera({"install", "-no-start"}).status, 0);
    std::ofstream(data_ / "var/ovmera/reg.yml") << "x";
    const Ran run = clean ? Ovmera({"uninstall", "-clean"}) : Ovmera({"uninstall"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Out(run),
              "uninstall from 'ROOT/root/opt/Quenlor/Agent/bin'\nuninstalling the service ... OK\n" +
                  FilesRemoved(clean) + "OK\n")
        << clean;
    EXPECT_FALSE(ServiceRegistered());
    EXPECT_FALSE(stdfs::exists(home_ / "ovmera"));
    EXPECT_FALSE(stdfs::exists(data_ / "etc"));
    EXPECT_FALSE(stdfs::exists(data_ / "var/run"));
    EXPECT_EQ(stdfs::exists(data_ / "var/ovmera/reg.yml"), !clean);
    EXPECT_EQ(stdfs::exists(data_ / "var/log/ovmera"), !clean);
    EXPECT_EQ(PathValue(), kSystemPath);
  }
}

TEST_F(Install, UninstallWithoutInstallation) {
  const Ran refused = Ovmera({"uninstall"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(Out(refused), "uninstall from 'ROOT/root/opt/Quenlor/Agent/bin'\n");
  EXPECT_EQ(refused.err, "agent installation was not found\n");

  const Ran forced = Ovmera({"uninstall", "-force"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(Out(forced).substr(0, Out(forced).find("uninstalling files:")),
            "uninstall from 'ROOT/root/opt/Quenlor/Agent/bin'\nwarning: agent installation was not found\n");
  EXPECT_NE(Out(forced).find("removing from search paths:\n ROOT/root/opt/Quenlor/Agent ... OK\nOK\n"),
            std::string::npos);
}

TEST_F(Install, FailedStepRollsBack) {
  for (const bool logBefore : {false, true}) {
    SCOPED_TRACE(logBefore);
    stdfs::remove_all(root_ / "root");
    // A folder where the configuration file goes: step "creating configuration" fails.
    stdfs::create_directories(data_ / "etc/ovmera.yaml/x");
    if (logBefore) stdfs::create_directories(data_ / "var/log");
    const Ran run = Ovmera({"install", "-no-start"});
    EXPECT_EQ(run.status, 1);
    const std::string out = Out(run);
    if (logBefore) {
      EXPECT_NE(out.find("detected pre-existing data directory: ROOT/root/var/lib/Quenlor/Agent/var\n"
                         "detected pre-existing log directory: ROOT/root/var/lib/Quenlor/Agent/var/log\n"),
                std::string::npos)
          << out;
    }
    const auto failed = out.find("creating configuration ... create default configuration: ");
    ASSERT_NE(failed, std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find("rolling back:")),
              "rolling back:\n" + FilesRemoved(!logBefore) + "rollback is successful\n");
    EXPECT_EQ(stdfs::exists(data_ / "var"), logBefore);
    EXPECT_FALSE(stdfs::exists(home_ / "ovmera"));
    EXPECT_FALSE(ServiceRegistered());
    EXPECT_EQ(PathValue(), kSystemPath);
  }
}

}  // namespace
