// The client commands of the ovmera program as processes without a running agent core: the service
// information file missing or stale, the agent core's service driven through the service manager's folder,
// and the system certificate bundle checked.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peer.h"
#include "platform/file.h"
#include "platform/os/service_manager.h"
#include "test_paths.h"

namespace {

namespace stdfs = std::filesystem;

using Ran = platform::http::testing::Streams;

class ClientCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = stdfs::temp_directory_path() / ("ovmera-client-cmd-" + std::to_string(::getpid()));
    stdfs::remove_all(root_);
    stdfs::create_directories(root_ / "home/var/run/ovmera");
    ::setenv("DIRLINK_SERVICE_DIR", (root_ / "svc").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("DIRLINK_SERVICE_DIR");
    stdfs::remove_all(root_);
  }
  Ran Ovmera(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) const {
    std::vector<std::string> argv{test_paths::OvmeraBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    env.emplace("AGENT_HOME", (root_ / "home").string());
    env.emplace("DIRLINK_SERVICE_DIR", (root_ / "svc").string());
    return platform::http::testing::RunProgramApart(argv, env, "AGENT_");
  }
  stdfs::path InfoFile() const { return root_ / "home/var/run/ovmera/ovmera.info"; }

  stdfs::path root_;
};

TEST_F(ClientCommands, WithoutAnAgentCore) {
  const Ran status = Ovmera({"status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out, "service not started\n");
  for (const auto& command : {"reload", "pull", "attach"}) {
    const Ran run = Ovmera({command});
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "creating client: opening service info: open " + InfoFile().string() +
                           ": No such file or directory\n");
  }
  // A stale file: its pipe is gone, and without an HTTP URL there is nothing to fall back to.
  std::ofstream(InfoFile())
      << "location: http://127.0.0.1:1\nipcPath: \\\\.\\pipe\\gone.sock\nhttpUrl: \"\"\n"
         "httpsUrl: \"\"\npid: 1\n";
  const Ran stale = Ovmera({"reload"});
  EXPECT_EQ(stale.status, 1);
  EXPECT_EQ(stale.err, "creating client: creating tcp backend: HTTP URL is empty\n");
  std::ofstream(InfoFile()) << "location: [\n";
  const Ran broken = Ovmera({"reload"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err.rfind("creating client: parsing service info: ", 0), 0u) << broken.err;
}

TEST_F(ClientCommands, TheServiceItselfThroughTheServiceManager) {
  const Ran missing = Ovmera({"start"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "starting service ... ");
  EXPECT_EQ(missing.err, "The specified service does not exist as an installed service.\n");

  ASSERT_TRUE(
      platform::os::CreateService({.Name = "ovmera", .Executable = "/bin/sleep", .Arguments = {"30"}}));
  const Ran start = Ovmera({"start"});
  EXPECT_EQ(start.status, 0) << start.err;
  EXPECT_EQ(start.out, "starting service ... OK\n");
  const Ran restart = Ovmera({"restart", "-async"});
  EXPECT_EQ(restart.status, 0) << restart.err;
  EXPECT_EQ(restart.out, "stopping service ... OK\nstarting service ... OK\n");
  const Ran stop = Ovmera({"stop"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(stop.out, "stopping service ... OK\n");
  // Stopped now: restart only starts; stop of a stopped service is refused by the manager.
  EXPECT_EQ(Ovmera({"restart"}).out, "starting service ... OK\n");
  EXPECT_EQ(Ovmera({"stop"}).status, 0);
  const Ran again = Ovmera({"stop"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "stopping service ... ");
  for (const auto& command : {"enable", "disable", "kill"}) {
    const Ran run = Ovmera({command});
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_EQ(run.err, "unsupported operation\n");
  }
}

TEST_F(ClientCommands, ValidateRootCAWithABrokenCertificateInTheBundle) {
  const stdfs::path good = root_ / "good.pem", bundle = root_ / "bundle.pem";
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -keyout /dev/null -subj /CN=root -days 1 "
                         "-out " +
                         good.string() + " 2>/dev/null")
                            .c_str()),
            0);
  const Ran ok = Ovmera({"validate-root-ca"}, {{"SSL_CERT_FILE", good.string()}});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "all system root certificates are OK\n");

  std::ofstream(bundle) << platform::ReadFile(good).value()
                        << "-----BEGIN CERTIFICATE-----\nAAAB\n-----END CERTIFICATE-----\n";
  const Ran listed = Ovmera({"validate-root-ca"}, {{"SSL_CERT_FILE", bundle.string()}});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "invalid certificates: 1\n-----BEGIN CERTIFICATE-----\nAAAB\n-----END CERTIFICATE-----\n");

  const stdfs::path out = root_ / "out/certs";
  const Ran saved =
      Ovmera({"validate-root-ca", "-out-dir", out.string()}, {{"SSL_CERT_FILE", bundle.string()}});
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.out, "");
  EXPECT_EQ(platform::ReadFile(out / "cert.0.cer").value(), std::string("\0\0\1", 3));
  EXPECT_EQ(stdfs::status(out).permissions() & stdfs::perms::all, static_cast<stdfs::perms>(0700));
  EXPECT_EQ(stdfs::status(out / "cert.0.cer").permissions() & stdfs::perms::all,
            static_cast<stdfs::perms>(0600));
  EXPECT_FALSE(stdfs::exists(out / "cert.1.cer"));
}

}  // namespace
