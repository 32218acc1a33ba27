// A stand-in unit for the process tests: a small program that the agent core starts like any unit.
//
//   ovmera_testunit [--print] [--ignore-sigint] [--fork] [--stdout N] [--stderr N] [--out-file PATH]
//                   [--sleep MS] [--exit CODE] [--serve] [--report-delay MS] [--no-report] [--report-pid PID]
//                   [--health STATUS] [--crash-after MS] [--standalone NAME] [--no-location] [--external]
//                   [--hc PATH] [--registration PATH] [--refuse PATH]... [--hang PATH] [--sign-in]
//                   [--leave-holder]
//
// --serve listens on a loopback port, answers every request with --health's status (204 by default) and an
// empty body, and reports {"location":"http://localhost:<port>"} by PUT to AGENT_LOCATION +
// "/api/agent/v1/units/" + AGENT_UNIT_NAME after --report-delay (never with --no-report); after --fork the
// report carries the child's "pid" too (or --report-pid's). It then serves until it is stopped, or until
// --crash-after has passed, when it exits with code 1.
// A serving unit also speaks the unit endpoints: PUT /standby echoes the requested mode, PUT /event answers
// 204, GET /metadata/pre answers {"unit":NAME}, POST /metadata/post, PUT /config and PUT /network accept;
// --refuse PATH answers 500 there instead; a request to --hang's path is never answered, its connection held
// until the caller closes it. Every request is written as "got METHOD PATH BODY" (a failed write of it is
// ignored).
// --standalone NAME serves without reporting and runs on its own: it writes "listening
// http://127.0.0.1:PORT", describes itself at GET /unit (name, its location unless --no-location,
// --registration's path, the route
// "/api/NAME", a health check at --hc's path, --external) and accepts the registration PUT.
// --print writes its environment ("env NAME=value" lines), its working folder ("cwd PATH"), whether SIGPIPE
// is ignored ("sigpipe ignored|default"), its blocked signals ("blocked N", a count) and its open
// descriptors ("fds 0,1,2") to standard output. --fork continues in a child process after the parent has
// written "forked PID" and ended. --stdout and --stderr write N bytes to the stream (to PATH with
// --out-file instead of standard output). "ready" goes to standard output once the set-up is done, before
// the writes and the sleep. Every write goes straight to the descriptor, so nothing waits in a buffer.
// --leave-holder first leaves a shell behind that ignores interrupts and sleeps for ten minutes, holding
// the standard output and error.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "zarn/auth.h"
#include "zarn/client.h"
#include "zarn/unit_env.h"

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

// A line of the request log: a unit whose output has gone (the agent core that read it was killed) serves on.
void LogLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  (void)!::write(1, line.data(), line.size());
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

// host:port of an "http://host:port" location.
bool SplitLocation(std::string location, std::string& host, int& port) {
  if (location.rfind("http://", 0) != 0) return false;
  location = location.substr(7);
  location = location.substr(0, location.find('/'));
  const auto colon = location.rfind(':');
  if (colon == std::string::npos) return false;
  host = location.substr(0, colon);
  if (host == "localhost") host = "127.0.0.1";
  port = std::atoi(location.c_str() + colon + 1);
  return true;
}

void Report(int port, long pid) {
  const char* agent = std::getenv("AGENT_LOCATION");
  const char* name = std::getenv("AGENT_UNIT_NAME");
  std::string host;
  int agent_port = 0;
  if (agent == nullptr || name == nullptr || !SplitLocation(agent, host, agent_port)) std::exit(6);
  std::string body = "{\"location\":\"http://localhost:" + std::to_string(port) + "\"";
  if (pid != 0) body += ",\"pid\":" + std::to_string(pid);
  body += "}";
  const std::string req = "PUT /api/agent/v1/units/" + std::string(name) + " HTTP/1.1\r\nHost: " + host +
                          "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(agent_port));
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::exit(7);
  WriteAll(fd, req);
  char buf[512];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
  ::close(fd);
}

// The report through the units' client; a failure is written and ends the program with code 9.
void ReportSignedIn(int port) {
  auto client = zarn::Connect(zarn::UnitEnv().AgentLocation, std::make_shared<zarn::AuthUnitKeypair>());
  if (!client) {
    Line("sign-in failed: " + client.error().Message());
    std::exit(9);
  }
  if (auto r = (*client)->NotifyReady(platform::Context::Background(), port); !r) {
    Line("report failed: " + r.error().Message());
    std::exit(9);
  }
}

struct Options {
  std::string name;  // --standalone
  bool describe_location = true;
  bool external = false;
  std::string hc;
  std::string registration;
  std::vector<std::string> refused;
  std::string hang;
  int health = 204;
  int port = 0;
  bool sign_in = false;
};

std::string Describe(const Options& o) {
  std::string d = "{\"name\":\"" + o.name + "\",\"external\":" + (o.external ? "true" : "false");
  if (o.describe_location) d += ",\"location\":\"http://127.0.0.1:" + std::to_string(o.port) + "\"";
  d += ",\"registration\":\"" + o.registration + "\",\"routes\":[\"/api/" + o.name + "\"]";
  if (!o.hc.empty()) {
    d += ",\"healthcheck\":{\"timeout\":1000000000,\"interval\":100000000,\"maxFailures\":0,"
         "\"endpoint\":\"" +
         o.hc + "\"}";
  }
  return d + "}";
}

// The status and body of a request to a serving unit.
std::pair<int, std::string> Answer(const Options& o, std::string_view method, const std::string& path,
                                   const std::string& body) {
  for (const auto& r : o.refused)
    if (r == path) return {500, "{\"error\":\"refused\"}"};
  const std::string registration = o.registration.empty() ? "/unit/registration" : o.registration;
  if (!o.name.empty() && method == "GET" && path == "/unit") return {200, Describe(o)};
  if (!o.name.empty() && method == "PUT" && path == registration) return {200, "{}"};
  if (method == "PUT" && path == "/standby")
    return {200, body.find("true") != std::string::npos ? "{\"standby\":true}" : "{\"standby\":false}"};
  if (method == "PUT" && path == "/event") return {204, ""};
  if (method == "GET" && path == "/metadata/pre") {
    const char* env = std::getenv("AGENT_UNIT_NAME");
    return {200, "{\"unit\":\"" + (o.name.empty() && env != nullptr ? std::string(env) : o.name) + "\"}"};
  }
  if ((method == "POST" && path == "/metadata/post") ||
      (method == "PUT" && (path == "/config" || path == "/network")))
    return {200, ""};
  return {o.health, ""};
}

// Answers each request by Answer, one connection at a time.
[[noreturn]] void Serve(int listener, const Options& o) {
  std::vector<int> held;  // connections of --hang's requests
  for (;;) {
    const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::erase_if(held, [](int fd) {
      char byte;
      if (::recv(fd, &byte, 1, MSG_DONTWAIT) != 0) return false;
      ::close(fd);
      return true;
    });
    if (conn < 0) continue;
    std::string in;
    char buf[4096];
    std::size_t head_end = std::string::npos;
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::read(conn, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t length = 0;
    if (head_end != std::string::npos) {
      std::string head = in.substr(0, head_end);
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos)
        length = static_cast<std::size_t>(std::atoll(head.c_str() + at + 17));
      while (in.size() < head_end + 4 + length) {
        const ssize_t n = ::read(conn, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
      }
    }
    const std::string method = in.substr(0, in.find(' '));
    const auto path_at = in.find(' ') + 1;
    std::string path = in.substr(path_at, in.find(' ', path_at) - path_at);
    path = path.substr(0, path.find('?'));
    const std::string body = head_end == std::string::npos ? "" : in.substr(head_end + 4, length);
    LogLine("got " + method + " " + path + " " + body);
    if (!o.hang.empty() && path == o.hang) {
      held.push_back(conn);
      continue;
    }
    const auto [status, reply] = Answer(o, method, path, body);
    const std::string out = "HTTP/1.1 " + std::to_string(status) +
                            " X\r\nContent-Length: " + std::to_string(reply.size()) +
                            "\r\nConnection: close\r\n\r\n" + reply;
    WriteAll(conn, out);
    ::close(conn);
  }
}

void ServeUnit(bool forked, long report_pid, long report_delay_ms, bool report, long crash_ms, Options o) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::exit(8);
  }
  const int port = ntohs(addr.sin_port);
  o.port = port;
  if (!o.name.empty()) Line("listening http://127.0.0.1:" + std::to_string(port));
  if (crash_ms > 0) {
    std::thread([crash_ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(crash_ms));
      std::_Exit(1);
    }).detach();
  }
  if (report) {
    std::thread([=] {
      if (report_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(report_delay_ms));
      if (o.sign_in) return ReportSignedIn(port);
      Report(port, report_pid != 0 ? report_pid : (forked ? static_cast<long>(::getpid()) : 0));
    }).detach();
  }
  Serve(listener, o);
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
  bool serve = false;
  bool report = true;
  long report_delay_ms = 0;
  long report_pid = 0;
  long crash_ms = 0;
  bool leave_holder = false;
  Options o;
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
    else if (a == "--serve")
      serve = true;
    else if (a == "--no-report")
      report = false;
    else if (a == "--report-delay")
      report_delay_ms = std::atol(next), ++i;
    else if (a == "--report-pid")
      report_pid = std::atol(next), ++i;
    else if (a == "--health")
      o.health = std::atoi(next), ++i;
    else if (a == "--crash-after")
      crash_ms = std::atol(next), ++i;
    else if (a == "--standalone")
      o.name = next, serve = true, report = false, ++i;
    else if (a == "--no-location")
      o.describe_location = false;
    else if (a == "--external")
      o.external = true;
    else if (a == "--hc")
      o.hc = next, ++i;
    else if (a == "--registration")
      o.registration = next, ++i;
    else if (a == "--refuse")
      o.refused.emplace_back(next), ++i;
    else if (a == "--hang")
      o.hang = next, ++i;
    else if (a == "--sign-in")
      o.sign_in = true;
    else if (a == "--leave-holder")
      leave_holder = true;
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (ignore_sigint) ::signal(SIGINT, SIG_IGN);
  if (leave_holder && std::system("(trap '' INT; sleep 600) &") != 0) return 6;
  if (fork_child) {
    const pid_t child = ::fork();
    if (child < 0) return 4;
    if (child > 0) {
      Line("forked " + std::to_string(child));
      // A serving parent stays until its child has reported, as a program handing over would.
      if (serve) ::usleep(500 * 1000);
      return 0;
    }
  }
  if (serve) ServeUnit(fork_child, report_pid, report_delay_ms, report, crash_ms, o);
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
