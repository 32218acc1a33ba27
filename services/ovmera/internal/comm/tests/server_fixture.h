// What the local server's tests share: a temporary folder that holds the local socket, a recording logger,
// a configuration on loopback, and outside commands (curl, openssl) run through the shell.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ovmera/internal/comm/connmgr.h"
#include "ovmera/internal/comm/server.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/log/logtest/recording.h"
#include "platform/os/pipe.h"

// The value of a Result, or a fatal test failure with its error.
#define PLATFORM_TRY_OR_FAIL(expr)                     \
  ({                                                   \
    auto&& try_or_fail_ = (expr);                      \
    if (!try_or_fail_) {                               \
      ADD_FAILURE() << try_or_fail_.error().Message(); \
      std::abort();                                    \
    }                                                  \
    std::move(try_or_fail_).value();                   \
  })

namespace ovmera::comm::testing {

struct RunResult {
  int code = -1;
  std::string out;
};

// Runs a shell command, its standard output kept.
inline RunResult Shell(const std::string& cmd) {
  RunResult r;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    r.code = ::pclose(p);
  }
  return r;
}

class ServerFixture {
 public:
  ServerFixture() {
    dir = std::filesystem::temp_directory_path() /
          ("comm-server-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(dir);
    RestorePipeDir();
    std::ofstream(dir / "ntlm-users") << "WORKGROUP:alice:alicepw\n";
    ::setenv("NTLM_USER_FILE", (dir / "ntlm-users").c_str(), 1);
    ipcName = "ovmera-test.sock";
    fs::SetIpcName(ipcName);
  }
  ~ServerFixture() { std::filesystem::remove_all(dir); }

  HTTPServerConfig Config() const {
    HTTPServerConfig c;
    c.HTTPAddress = "127.0.0.1:0";
    c.ServerLogger = logger;
    c.Connections = connections;
    c.ApnDisabled = true;
    return c;
  }
  void RestorePipeDir() const { ::setenv("DIRLINK_PIPE_DIR", dir.c_str(), 1); }
  std::string SocketPath() const { return platform::os::PipeSocketPath(ipcName); }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  }

  std::filesystem::path dir;
  std::string ipcName;
  std::shared_ptr<log::logtest::recordingLogger> logger = log::logtest::recordingLogger::make();
  std::shared_ptr<ConnectionManager> connections = std::make_shared<ConnectionManager>();

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
};

}  // namespace ovmera::comm::testing
