// A stand-in unit for the process tests: a small program that the agent core starts like any unit.
//
//   ovmera_testunit [--print] [--ignore-sigint] [--fork] [--stdout N] [--stderr N] [--out-file PATH]
//                   [--sleep MS] [--exit CODE]
//
// --print writes its environment ("env NAME=value" lines), its working folder ("cwd PATH"), whether SIGPIPE
// is ignored ("sigpipe ignored|default"), its blocked signals ("blocked N", a count) and its open
// descriptors ("fds 0,1,2") to standard output. --fork continues in a child process after the parent has
// written "forked PID" and ended. --stdout and --stderr write N bytes to the stream (to PATH with
// --out-file instead of standard output). "ready" goes to standard output once the set-up is done, before
// the writes and the sleep. Every write goes straight to the descriptor, so nothing waits in a buffer.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      std::exit(3);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Line(std::string_view text) {
  std::string line(text);
  line += '\n';
  WriteAll(1, line);
}

void WriteAmount(int fd, long long amount) {
  std::string chunk(64 * 1024, 'x');
  for (std::size_t i = 0; i < chunk.size(); i += 64) chunk[i] = '\n';
  while (amount > 0) {
    const auto n =
        static_cast<std::size_t>(std::min<long long>(amount, static_cast<long long>(chunk.size())));
    WriteAll(fd, std::string_view(chunk.data(), n));
    amount -= static_cast<long long>(n);
  }
}

void Print() {
  for (char** e = environ; *e != nullptr; ++e) Line(std::string("env ") + *e);
  char cwd[4096];
  Line(std::string("cwd ") + (::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?"));
  struct sigaction pipe_action {};
  ::sigaction(SIGPIPE, nullptr, &pipe_action);
  Line(pipe_action.sa_handler == SIG_IGN ? "sigpipe ignored" : "sigpipe default");
  sigset_t mask;
  ::sigprocmask(SIG_BLOCK, nullptr, &mask);
  int blocked = 0;
  for (int s = 1; s < NSIG; ++s) blocked += sigismember(&mask, s) == 1 ? 1 : 0;
  Line("blocked " + std::to_string(blocked));
  std::vector<int> fds;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd != own) fds.push_back(fd);
    }
    ::closedir(dir);
  }
  std::string list;
  for (int fd : fds) list += (list.empty() ? "" : ",") + std::to_string(fd);
  Line("fds " + list);
}

}  // namespace

int main(int argc, char** argv) {
  bool print = false;
  bool ignore_sigint = false;
  bool fork_child = false;
  long long out_amount = 0;
  long long err_amount = 0;
  std::string out_file;
  long sleep_ms = 0;
  int code = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : "0";
    if (a == "--print")
      print = true;
    else if (a == "--ignore-sigint")
      ignore_sigint = true;
    else if (a == "--fork")
      fork_child = true;
    else if (a == "--stdout")
      out_amount = std::atoll(next), ++i;
    else if (a == "--stderr")
      err_amount = std::atoll(next), ++i;
    else if (a == "--out-file")
      out_file = next, ++i;
    else if (a == "--sleep")
      sleep_ms = std::atol(next), ++i;
    else if (a == "--exit")
      code = std::atoi(next), ++i;
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (ignore_sigint) ::signal(SIGINT, SIG_IGN);
  if (fork_child) {
    const pid_t child = ::fork();
    if (child < 0) return 4;
    if (child > 0) {
      Line("forked " + std::to_string(child));
      return 0;
    }
  }
  if (print) Print();
  Line("ready");
  int out_fd = 1;
  if (!out_file.empty()) out_fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out_fd < 0) return 5;
  WriteAmount(out_fd, out_amount);
  WriteAmount(2, err_amount);
  if (sleep_ms > 0) ::usleep(static_cast<useconds_t>(sleep_ms) * 1000);
  return code;
}
