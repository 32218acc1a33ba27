// Slow clients against the HTTP server with no read time-out configured: 10,000 connections that trickle a
// request head or a request body one byte a second. Prints the threads of the process, and the latency of
// /healthz from a fresh connection while they trickle, beside the same on the idle server
// (run: http_slow_clients [connections] [seconds]). The slow clients run in a child process of their own, so
// that each side has its own descriptors.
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

int Threads() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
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

  auto router = std::make_shared<http::Router>();
  router->Get("/healthz", [](http::ResponseWriter& w, http::Request&) { (void)w.Write("ok"); });
  router->Post("/upload", [](http::ResponseWriter& w, http::Request& r) {
    (void)http::ReadBody(r);
    w.WriteHeader(204);
  });
  http::ServerConfig config;  // no read time-out, as in the programs' unit configuration
  config.handler = router->AsHandler();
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

  (void)::write(port_pipe[1], &sa, sizeof(sa));
  int open = 0;
  if (::read(ready_pipe[0], &open, sizeof(open)) != sizeof(open))
    return std::fprintf(stderr, "clients failed\n"), 1;
  const int busy_threads = Threads();
  const Latency busy = Measure(sa);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  std::printf("%-44s %10s %12s %12s %8s\n", "", "threads", "healthz p50", "healthz p99", "failed");
  std::printf("%-44s %10d %10.0fus %10.0fus %8d\n", "idle server", idle_threads, idle.median, idle.p99,
              idle.failed);
  const std::string label = std::to_string(open) + " of " + std::to_string(connections) + " trickling, " +
                            std::to_string(seconds) + " s";
  std::printf("%-44s %10d %10.0fus %10.0fus %8d\n", label.c_str(), busy_threads, busy.median, busy.p99,
              busy.failed);
  server.Close();
  (void)serving.get();
  return busy.failed == 0 ? 0 : 1;
}
