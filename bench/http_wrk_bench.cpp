// Requests per second of a trivial route of our server over kept-alive connections, measured by wrk on
// loopback, beside nginx serving a small static file in the same run; prints the ratio.
#include <unistd.h>

#include <cstdio>
#include <future>
#include <regex>
#include <string>

#include "peer.h"
#include "platform/http/router.h"
#include "platform/http/server.h"

namespace {

using namespace platform;
using platform::http::testing::Background;
using platform::http::testing::FreePort;
using platform::http::testing::RunProgram;
using platform::http::testing::TempDir;

constexpr const char* kBody = "hello, world\n";

// Requests/sec of one wrk run against url (0 when wrk failed).
double Wrk(const std::string& url, const std::string& seconds) {
  const auto got = RunProgram({"wrk", "-t2", "-c32", "-d" + seconds + "s", url}, "", 120000);
  std::smatch m;
  if (got.status != 0 || !std::regex_search(got.out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    std::fprintf(stderr, "wrk failed:\n%s\n", got.out.c_str());
    return 0;
  }
  return std::stod(m[1]);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string seconds = argc > 1 ? argv[1] : "5";

  // Ours: a router with one route.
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

  // The baseline: nginx, one process, the same body from a file.
  TempDir dir;
  dir.Write("hello", kBody);
  const int port = FreePort();
  const std::string conf =
      dir.Write("nginx.conf", "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir.path() +
                                  "/nginx.pid;\nerror_log stderr;\n"
                                  "events { worker_connections 1024; }\n"
                                  "http {\n  access_log off;\n  client_body_temp_path " +
                                  dir.path() + "/body;\n  proxy_temp_path " + dir.path() +
                                  "/proxy;\n  fastcgi_temp_path " + dir.path() +
                                  "/fcgi;\n  uwsgi_temp_path " + dir.path() +
                                  "/uwsgi;\n"
                                  "  scgi_temp_path " +
                                  dir.path() +
                                  "/scgi;\n  keepalive_requests 1000000;\n"
                                  "  server {\n    listen 127.0.0.1:" +
                                  std::to_string(port) + ";\n    root " + dir.path() + ";\n  }\n}\n");
  Background nginx({"nginx", "-c", conf, "-p", dir.path()});
  if (!nginx.WaitForPort(port))
    return std::fprintf(stderr, "nginx did not start:\n%s\n", nginx.Log().c_str()), 1;
  const std::string baseline = "http://127.0.0.1:" + std::to_string(port) + "/hello";

  const double nginx_rps = Wrk(baseline, seconds);
  const double ours_rps = Wrk(ours, seconds);
  server.Close();
  (void)serving.get();
  std::printf("%-28s %12.0f requests/s\n", "nginx static file (baseline)", nginx_rps);
  std::printf("%-28s %12.0f requests/s\n", "platform/http trivial route", ours_rps);
  if (nginx_rps > 0) std::printf("ratio ours/nginx: %.3f\n", ours_rps / nginx_rps);
  return nginx_rps > 0 && ours_rps > 0 ? 0 : 1;
}
