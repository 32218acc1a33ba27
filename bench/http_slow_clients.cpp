// Slow clients against the HTTP server with no read time-out configured: 10,000 connections that trickle a
// request head or a request body one byte a second; then 1,000 that send a burst of most of a form's body
// (15,000 of 16,000 bytes) and nothing more, 1,000 that announce more than the form's route takes and
// send a burst of 1 MB, 1,000 heads that announce 1 MB within the server's bound and send no body, and
// 1,000 that announce 2 MB to a streamed route whose handler refuses them unread. Prints the threads and
// resident memory of the process, and the latency of /healthz from a fresh connection while they wait,
// beside the same on the idle server, and how long the server took to close the bursts (run:
// http_slow_clients [connections] [seconds]). The slow clients run in a child process of their own, so that
// each side has its own descriptors.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/router.h"
#include "platform/http/server.h"

namespace {

using namespace platform;
using Clock = std::chrono::steady_clock;

int Connect(const sockaddr_in& sa) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One GET /healthz on a fresh connection; its time in microseconds, -1 when it failed.
double Healthz(const sockaddr_in& sa) {
  const auto start = Clock::now();
  const int fd = Connect(sa);
  if (fd < 0) return -1;
  const std::string req = "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  bool ok = ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size());
  std::string got;
  char buf[1024];
  for (ssize_t n; ok && (n = ::recv(fd, buf, sizeof(buf), 0)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  if (!got.starts_with("HTTP/1.1 200")) return -1;
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Latency {
  double median = -1;
  double p99 = -1;
  int failed = 0;
};

Latency Measure(const sockaddr_in& sa, int n = 200) {
  std::vector<double> times;
  Latency l;
  for (int i = 0; i < n; ++i) {
    const double t = Healthz(sa);
    if (t < 0) {
      ++l.failed;
    } else {
      times.push_back(t);
    }
  }
  if (times.empty()) return l;
  std::sort(times.begin(), times.end());
  l.median = times[times.size() / 2];
  l.p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  return l;
}

// The child: opens the connections, reports how many after seconds of trickling, and trickles on until
// killed.
[[noreturn]] void SlowClients(int port_pipe, int ready_pipe, int connections, int seconds) {
  sockaddr_in sa{};
  if (::read(port_pipe, &sa, sizeof(sa)) != sizeof(sa)) ::_exit(1);
  std::vector<int> fds;
  for (int i = 0; i < connections; ++i) {
    const int fd = Connect(sa);
    if (fd < 0) {
      std::fprintf(stderr, "connect %d failed: %s\n", i, std::strerror(errno));
      break;
    }
    const std::string start = i % 2 == 0 ? "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Slow: "
                                         : "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n";
    (void)::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  for (int s = 0;; ++s) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int open = 0;
    for (const int fd : fds) open += ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1 ? 1 : 0;
    if (s + 1 == seconds) (void)::write(ready_pipe, &open, sizeof(open));
  }
}

// A field of /proc/self/status ("Threads:", "VmRSS:" in KiB) as a number; -1 when missing.
long Status(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  }
  return -1;
}
int Threads() {
  return static_cast<int>(Status("Threads:"));
}

// The form's body, of which a burst client sends all but the last 1,000 bytes.
constexpr int kFormBytes = 16000;

// The burst child: opens the connections, each sending head and body at once, reports how many it made,
// then waits until the server has closed them all and reports the seconds that took.
[[noreturn]] void Bursts(int port_pipe, int ready_pipe, int connections, const std::string& request) {
  sockaddr_in sa{};
  if (::read(port_pipe, &sa, sizeof(sa)) != sizeof(sa)) ::_exit(1);
  std::vector<int> fds;
  for (int i = 0; i < connections; ++i) {
    const int fd = Connect(sa);
    if (fd < 0) break;
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    fds.push_back(fd);
  }
  const auto start = Clock::now();
  int made = static_cast<int>(fds.size());
  (void)::write(ready_pipe, &made, sizeof(made));
  std::vector<bool> closed(fds.size(), false);
  for (int open = made; open > 0;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    open = 0;
    char buf[4096];
    for (std::size_t i = 0; i < fds.size(); ++i) {
      for (ssize_t n; !closed[i] && (n = ::recv(fds[i], buf, sizeof(buf), MSG_DONTWAIT)) != 0;) {
        if (n < 0) {
          closed[i] = errno != EAGAIN && errno != EWOULDBLOCK;
          break;
        }
      }
      if (!closed[i]) closed[i] = ::recv(fds[i], buf, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
      open += closed[i] ? 0 : 1;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  (void)::write(ready_pipe, &seconds, sizeof(seconds));
  ::_exit(0);
}

struct BurstFigures {
  int made = 0;
  long rss_kib = -1;
  Latency busy;
  double closed_after = -1;
};

// A burst child, forked before any thread starts, waiting for the server's address.
struct BurstChild {
  pid_t pid = -1;
  int port = -1;   // written: the address
  int ready = -1;  // read: the connections made, then the seconds until all were closed
};

BurstChild ForkBursts(int connections, const std::string& request) {
  int port_pipe[2];
  int ready_pipe[2];
  if (::pipe(port_pipe) != 0 || ::pipe(ready_pipe) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) Bursts(port_pipe[0], ready_pipe[1], connections, request);
  return {pid, port_pipe[1], ready_pipe[0]};
}

// Lets the child's burst clients go against the server at sa; the figures while they wait.
BurstFigures RunBursts(const BurstChild& child, const sockaddr_in& sa) {
  BurstFigures f;
  (void)::write(child.port, &sa, sizeof(sa));
  if (::read(child.ready, &f.made, sizeof(f.made)) != sizeof(f.made)) return f;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  f.rss_kib = Status("VmRSS:");
  f.busy = Measure(sa, 50);
  if (::read(child.ready, &f.closed_after, sizeof(f.closed_after)) != sizeof(f.closed_after)) f.closed_after = -1;
  ::waitpid(child.pid, nullptr, 0);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int connections = argc > 1 ? std::stoi(argv[1]) : 10000;
  const int seconds = argc > 2 ? std::stoi(argv[2]) : 10;
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) std::perror("setrlimit");
  int port_pipe[2];
  int ready_pipe[2];
  if (::pipe(port_pipe) != 0 || ::pipe(ready_pipe) != 0) return std::perror("pipe"), 1;
  // Before any thread starts.
  const pid_t child = ::fork();
  if (child == 0) SlowClients(port_pipe[0], ready_pipe[1], connections, seconds);
  const int bursts = std::min(connections, 1000);
  const BurstChild within_child = ForkBursts(
      bursts, "POST /form HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kFormBytes) + "\r\n\r\n" +
                  std::string(kFormBytes - 1000, 'a'));
  const BurstChild beyond_child = ForkBursts(
      bursts, "POST /form HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n" + std::string(1 << 20, 'a'));
  const BurstChild heads_child =
      ForkBursts(bursts, "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n");
  const BurstChild refused_child =
      ForkBursts(bursts, "POST /stream HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n");

  auto router = std::make_shared<http::Router>();
  router->Get("/healthz", [](http::ResponseWriter& w, http::Request&) { (void)w.Write("ok"); });
  router->Post("/upload", [](http::ResponseWriter& w, http::Request& r) {
    (void)http::ReadBody(r);
    w.WriteHeader(204);
  });
  router->Post("/form", [](http::ResponseWriter& w, http::Request& r) {
    (void)http::ReadBody(r);
    w.WriteHeader(204);
  });
  // As a check refuses a caller without credentials, before the body.
  router->Post("/stream", [](http::ResponseWriter& w, http::Request&) { w.WriteHeader(401); });
  http::ServerConfig config;  // no read time-out, as in the programs' unit configuration
  config.handler = router->AsHandler();
  // The form's route takes what a form needs, as the programs' token endpoints do; the streamed route
  // bounds nothing, as the agent core's units' routes do.
  config.body_limit = [](const http::Request& head) -> std::int64_t {
    if (head.url.path == "/stream") return -1;
    return head.url.path == "/form" ? 16384 : 0;
  };
  auto listener = http::ListenTCP("127.0.0.1:0");
  if (!listener) return std::fprintf(stderr, "listen: %s\n", listener.error().Message().c_str()), 1;
  const std::string addr = (*listener)->Addr();
  http::Server server(std::move(config));
  auto serving = std::async(std::launch::async, [&] { return server.Serve(std::move(*listener)); });
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1))));
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);

  const Latency idle = Measure(sa);
  const int idle_threads = Threads();
  const long idle_rss = Status("VmRSS:");

  (void)::write(port_pipe[1], &sa, sizeof(sa));
  int open = 0;
  if (::read(ready_pipe[0], &open, sizeof(open)) != sizeof(open))
    return std::fprintf(stderr, "clients failed\n"), 1;
  const int busy_threads = Threads();
  const Latency busy = Measure(sa);
  const long busy_rss = Status("VmRSS:");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  const BurstFigures within = RunBursts(within_child, sa);
  const BurstFigures beyond = RunBursts(beyond_child, sa);
  const BurstFigures heads = RunBursts(heads_child, sa);
  const BurstFigures refused = RunBursts(refused_child, sa);

  std::printf("%-44s %10s %10s %12s %12s %8s %10s\n", "", "threads", "RSS", "healthz p50", "healthz p99",
              "failed", "closed in");
  std::printf("%-44s %10d %8ldMB %10.0fus %10.0fus %8d\n", "idle server", idle_threads, idle_rss / 1024,
              idle.median, idle.p99, idle.failed);
  const std::string label = std::to_string(open) + " of " + std::to_string(connections) + " trickling, " +
                            std::to_string(seconds) + " s";
  std::printf("%-44s %10d %8ldMB %10.0fus %10.0fus %8d\n", label.c_str(), busy_threads, busy_rss / 1024,
              busy.median, busy.p99, busy.failed);
  const auto row = [](const std::string& what, const BurstFigures& f) {
    const std::string text = std::to_string(f.made) + " " + what;
    std::printf("%-44s %10s %8ldMB %10.0fus %10.0fus %8d %9.1fs\n", text.c_str(), "", f.rss_kib / 1024,
                f.busy.median, f.busy.p99, f.busy.failed, f.closed_after);
  };
  row("bursts of 15 KB of a 16 KB form", within);
  row("bursts of 1 MB of 2 MB to the form", beyond);
  row("heads of 1 MB within the bound, no body", heads);
  row("heads of 2 MB refused unread, no body", refused);
  server.Close();
  (void)serving.get();
  const int failed =
      busy.failed + within.busy.failed + beyond.busy.failed + heads.busy.failed + refused.busy.failed;
  return failed == 0 ? 0 : 1;
}
