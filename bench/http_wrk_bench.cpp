// Requests per second and p99 latency of a trivial route of our server over kept-alive connections, measured
// by wrk on loopback, beside nginx answering the same body in the same run. Both servers are pinned to the
// same two cores (nginx with two workers, our process with its network and handler threads), wrk to two
// others; prints the ratios to nginx at 1 and at 64 connections.
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <string>

#include "bench/wrk.h"
#include "peer.h"
#include "platform/http/router.h"
#include "platform/http/server.h"

namespace {

using namespace platform;
using dirlink::bench::RunWrk;
using dirlink::bench::WrkResult;
using platform::http::testing::Background;
using platform::http::testing::FreePort;
using platform::http::testing::TempDir;

constexpr const char* kBody = "hello, world\n";
// The servers' cores and wrk's.
constexpr int kServerCores[] = {0, 1};
const std::vector<std::string> kWrkPin = {"taskset", "-c", "2,3"};

void PinSelf() {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : kServerCores) CPU_SET(c, &set);
  if (sched_setaffinity(0, sizeof(set), &set) != 0) std::perror("sched_setaffinity");
}

WrkResult Run(const std::string& url, int connections, const std::string& seconds) {
  const std::string threads = connections == 1 ? "1" : "2";
  return RunWrk({"-t" + threads, "-c" + std::to_string(connections), "-d" + seconds + "s", "--latency", url},
                120000, kWrkPin);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string seconds = argc > 1 ? argv[1] : "5";
  // Before the first network thread starts: every thread of ours inherits the two cores.
  PinSelf();

  auto router = std::make_shared<http::Router>();
  router->Get("/hello", [](http::ResponseWriter& w, http::Request&) {
    w.Header().Set("Content-Type", "text/plain");
    (void)w.Write(kBody);
  });
  http::ServerConfig config;
  config.handler = router->AsHandler();
  auto listener = http::ListenTCP("127.0.0.1:0");
  if (!listener) return std::fprintf(stderr, "listen: %s\n", listener.error().Message().c_str()), 1;
  const std::string ours = "http://" + (*listener)->Addr() + "/hello";
  http::Server server(std::move(config));
  auto serving = std::async(std::launch::async, [&] { return server.Serve(std::move(*listener)); });

  // The baseline: nginx, two workers on the same two cores, the same body.
  TempDir dir;
  const int port = FreePort();
  const std::string conf = dir.Write(
      "nginx.conf", "daemon off;\nmaster_process on;\nworker_processes 2;\nworker_cpu_affinity 01 10;\npid " +
                        dir.path() + "/nginx.pid;\nerror_log stderr;\n" +
                        "events { worker_connections 1024; }\n"
                        "http {\n  access_log off;\n  client_body_temp_path " +
                        dir.path() + "/body;\n  proxy_temp_path " + dir.path() +
                        "/proxy;\n  fastcgi_temp_path " + dir.path() + "/fcgi;\n  uwsgi_temp_path " +
                        dir.path() + "/uwsgi;\n  scgi_temp_path " + dir.path() +
                        "/scgi;\n  keepalive_requests 1000000;\n"
                        "  server {\n    listen 127.0.0.1:" +
                        std::to_string(port) +
                        ";\n    location /hello {\n      default_type text/plain;\n      return 200 \"" +
                        "hello, world\\n\";\n    }\n  }\n}\n");
  Background nginx({"taskset", "-c", "0,1", "nginx", "-c", conf, "-p", dir.path()});
  if (!nginx.WaitForPort(port))
    return std::fprintf(stderr, "nginx did not start:\n%s\n", nginx.Log().c_str()), 1;
  const std::string baseline = "http://127.0.0.1:" + std::to_string(port) + "/hello";

  bool ok = true;
  std::printf("%-14s %12s %12s %12s %12s %8s %8s\n", "connections", "nginx req/s", "ours req/s", "nginx p99",
              "ours p99", "rps", "p99");
  for (const int connections : {1, 64}) {
    const WrkResult n = Run(baseline, connections, seconds);
    const WrkResult o = Run(ours, connections, seconds);
    ok = ok && n.requests_per_second > 0 && o.requests_per_second > 0;
    std::printf("%-14d %12.0f %12.0f %10.0fus %10.0fus %8.3f %8.2f\n", connections, n.requests_per_second,
                o.requests_per_second, n.p99_us, o.p99_us,
                n.requests_per_second > 0 ? o.requests_per_second / n.requests_per_second : 0,
                n.p99_us > 0 ? o.p99_us / n.p99_us : 0);
  }
  std::printf("(ratios ours/nginx: requests/s, and p99 latency)\n");
  server.Close();
  (void)serving.get();
  return ok ? 0 : 1;
}
