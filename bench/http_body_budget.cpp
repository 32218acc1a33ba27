// Resident memory of the HTTP server under bodies that come half at once and then stop: connections that
// announce 1 MB within the route's bound and send 512 KiB of it. With the bodies' default budget, beside the
// same server with a budget that bounds nothing; each while the bodies are held and after their clients
// left (run: http_body_budget [connections]). The clients run in child processes, forked before any thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/server.h"
#include "platform/http/tests/test_server.h"

namespace {

using namespace platform;

constexpr std::size_t kDeclared = 1000000;
constexpr std::size_t kSent = 512 * 1024;

long RssMiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}

// The child: reads the server's port, opens the connections, sends each head and kSent of its body (for up to
// two seconds a connection), reports the connections made, then closes them all when told and ends.
[[noreturn]] void Clients(int in, int out, int connections) {
  int port = 0;
  if (::read(in, &port, sizeof(port)) != sizeof(port)) ::_exit(1);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request = "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kDeclared) +
                              "\r\n\r\n" + std::string(kSent, 'a');
  std::vector<int> fds;
  for (int i = 0; i < connections; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) break;
    fds.push_back(fd);
    for (std::size_t sent = 0; sent < request.size();) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
  int made = static_cast<int>(fds.size());
  (void)::write(out, &made, sizeof(made));
  char go = 0;
  (void)::read(in, &go, 1);
  for (const int fd : fds) ::close(fd);
  ::_exit(0);
}

struct Child {
  pid_t pid = -1;
  int to = -1;
  int from = -1;
};

Child Fork(int connections) {
  int down[2], up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) Clients(down[0], up[1], connections);
  return {pid, down[1], up[0]};
}

struct Figures {
  int made = 0;
  long idle = -1, held = -1, after = -1;
  std::int64_t charged = 0;
};

Figures Run(const Child& child, std::shared_ptr<http::BodyBudget> budget) {
  http::ServerConfig config;
  config.bodies = budget;
  config.body_limit = [](const http::Request&) -> std::int64_t { return http::kDefaultMaxBodyBytes; };
  config.handler = [](http::ResponseWriter& w, http::Request& r) { w.WriteHeader(http::ReadBody(r) ? 204 : 400); };
  http::testing::TestServer server(std::move(config));
  const int port = std::stoi(server.addr.substr(server.addr.rfind(':') + 1));
  Figures f;
  f.idle = RssMiB();
  (void)::write(child.to, &port, sizeof(port));
  if (::read(child.from, &f.made, sizeof(f.made)) != sizeof(f.made)) return f;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  f.held = RssMiB();
  f.charged = budget->Held();
  (void)::write(child.to, "x", 1);
  ::waitpid(child.pid, nullptr, 0);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  f.after = RssMiB();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int connections = argc > 1 ? std::stoi(argv[1]) : 500;
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) std::perror("setrlimit");
  const Child bounded = Fork(connections);
  const Child unbounded = Fork(connections);
  // The bounded run first: what the other leaves in the allocator does not count against it.
  const Figures b = Run(bounded, std::make_shared<http::BodyBudget>());
  const Figures u = Run(unbounded, std::make_shared<http::BodyBudget>(std::int64_t{1} << 40));
  std::printf("%-40s %8s %10s %10s %10s %12s\n", "", "clients", "idle RSS", "held RSS", "after RSS", "budget held");
  const auto row = [](const char* what, const Figures& f) {
    std::printf("%-40s %8d %8ldMB %8ldMB %8ldMB %10lldMB\n", what, f.made, f.idle, f.held, f.after,
                static_cast<long long>(f.charged >> 20));
  };
  row("default budget (32 MiB)", b);
  row("no bound (baseline)", u);
  if (u.held > u.idle && b.held >= b.idle) {
    std::printf("held growth: %.3f of the baseline's\n",
                static_cast<double>(b.held - b.idle) / static_cast<double>(u.held - u.idle));
  }
  return b.made == connections && u.made == connections ? 0 : 1;
}
