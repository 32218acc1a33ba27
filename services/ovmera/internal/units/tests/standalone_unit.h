// The test unit program running on its own (--standalone NAME): started with its standard output on a
// pipe, its URL taken from its "listening" line, and every "got METHOD PATH BODY" line it writes kept.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ovmera/internal/units/tests/recorders.h"
#include "test_paths.h"

extern char** environ;

namespace ovmera::units::testing {

class standaloneUnit {
 public:
  standaloneUnit(const std::string& name, std::vector<std::string> options = {}) {
    std::vector<std::string> args = {test_paths::TestunitBinary(), "--standalone", name};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] {
      std::string pending;
      char buf[4096];
      ssize_t n = 0;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        pending.append(buf, static_cast<std::size_t>(n));
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
          std::lock_guard lock(mu_);
          lines_.push_back(pending.substr(0, nl));
          pending.erase(0, nl + 1);
        }
      }
      ::close(fd);
    });
    eventually([&] { return !url().empty(); });
  }
  ~standaloneUnit() {
    stop();
    if (reader_.joinable()) reader_.join();
  }
  standaloneUnit(const standaloneUnit&) = delete;
  standaloneUnit& operator=(const standaloneUnit&) = delete;

  // "http://127.0.0.1:PORT", empty until the program listens.
  std::string url() const {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_)
      if (l.rfind("listening ", 0) == 0) return l.substr(10);
    return {};
  }
  // The "METHOD PATH BODY" of every request it got so far.
  std::vector<std::string> got() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l.rfind("got ", 0) == 0) out.push_back(l.substr(4));
    return out;
  }
  bool gotPrefix(const std::string& prefix) const {
    for (const auto& g : got())
      if (g.rfind(prefix, 0) == 0) return true;
    return false;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  std::thread reader_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace ovmera::units::testing
