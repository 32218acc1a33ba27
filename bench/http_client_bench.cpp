// Requests per second of the platform HTTP client against the platform HTTP server on one kept-alive
// connection, beside `wrk -c1 -t1` against the same server and route in the same run: the ratio shows the
// client's own cost apart from the server's. A GET of a small text and a POST of a 1 KiB body; and a GET
// from nginx (one worker), whose own cost is small enough that the client's shows most clearly.
//
//   http_client_bench [seconds per run] [rounds]     (defaults 2 and 5)
//
// Each round runs wrk and then our client for each route; the figures are the medians over the rounds, the
// ratio the median of each round's own ratio, which holds up best on a machine busy with other work.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/wrk.h"
#include "peer.h"
#include "platform/http/client.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/io.h"

namespace {

using namespace platform;
using platform::http::testing::TempDir;

constexpr const char* kBody = "hello, world\n";
constexpr std::size_t kPostBytes = 1024;

// Requests/sec of one `wrk -c1 -t1` run against url (0 when wrk failed).
double Wrk(const std::string& url, int seconds, const std::string& script) {
  std::vector<std::string> args = {"-t1", "-c1", "-d" + std::to_string(seconds) + "s"};
  if (!script.empty()) args.insert(args.end(), {"-s", script});
  args.push_back(url);
  return dirlink::bench::WrkRequestsPerSecond(args, (seconds + 60) * 1000);
}

// Requests/sec of the platform client sending requests one after another for seconds (0 on a failure).
double Ours(http::HTTPTransport& transport, const std::string& url, int seconds, bool post) {
  http::Client client(std::shared_ptr<http::Transport>(&transport, [](http::Transport*) {}),
                      http::ClientOptions{.timeout = std::chrono::seconds(30)});
  const std::string payload(kPostBytes, 'x');
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::int64_t n = 0;
  for (auto now = start; now < end; now = std::chrono::steady_clock::now()) {
    for (int i = 0; i < 64; ++i, ++n) {
      auto req = http::NewRequest(Context::Background(), post ? "POST" : "GET", url, post ? payload : "");
      if (!req) return std::fprintf(stderr, "request: %s\n", req.error().Message().c_str()), 0;
      auto resp = client.Do(*req);
      if (!resp) return std::fprintf(stderr, "client: %s\n", resp.error().Message().c_str()), 0;
      auto body = io::ReadAll(*resp->body);
      if (!body || resp->status_code != 200) return std::fprintf(stderr, "client: bad answer\n"), 0;
    }
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(n) / elapsed;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

  auto router = std::make_shared<http::Router>();
  router->Get("/hello", [](http::ResponseWriter& w, http::Request&) {
    w.Header().Set("Content-Type", "text/plain");
    (void)w.Write(kBody);
  });
  router->Post("/echo", [](http::ResponseWriter& w, http::Request& r) {
    auto body = io::ReadAll(*r.body);
    w.Header().Set("Content-Type", "text/plain");
    (void)w.Write(body ? std::to_string(body->size()) : "0");
  });
  http::ServerConfig config;
  config.handler = router->AsHandler();
  auto listener = http::ListenTCP("127.0.0.1:0");
  if (!listener) return std::fprintf(stderr, "listen: %s\n", listener.error().Message().c_str()), 1;
  const std::string base = "http://" + (*listener)->Addr();
  http::Server server(std::move(config));
  auto serving = std::async(std::launch::async, [&] { return server.Serve(std::move(*listener)); });

  TempDir dir;
  const std::string post_script = dir.Write(
      "post.lua", "wrk.method = \"POST\"\nwrk.body = string.rep(\"x\", " + std::to_string(kPostBytes) +
                      ")\nwrk.headers[\"Content-Type\"] = \"application/octet-stream\"\n");

  // One connection: at most one idle connection is kept, and each request waits for the one before.
  auto transport = http::NewTransport({.max_idle_conns_per_host = 1});
  struct Case {
    const char* name;
    std::string url;
    bool post;
    std::vector<double> wrk;
    std::vector<double> ours;
    std::vector<double> ratio;
  };
  dirlink::bench::Nginx nginx(kBody);
  if (!nginx.running()) return 1;
  Case cases[] = {{"GET /hello", base + "/hello", false},
                  {"POST /echo 1 KiB", base + "/echo", true},
                  {"GET nginx /hello", nginx.URL("/hello"), false}};
  bool ok = true;
  for (int round = 0; round < rounds; ++round) {
    for (auto& c : cases) {
      const double w = Wrk(c.url, seconds, c.post ? post_script : "");
      const double o = Ours(*transport, c.url, seconds, c.post);
      ok = ok && w > 0 && o > 0;
      c.wrk.push_back(w);
      c.ours.push_back(o);
      c.ratio.push_back(dirlink::bench::Ratio(o, w));
    }
  }
  const std::size_t idle = transport->IdleConnections();
  transport->CloseIdleConnections();
  server.Close();
  (void)serving.get();

  std::printf("one kept-alive connection, medians of %d rounds of %d s\n", rounds, seconds);
  std::printf("%-18s %14s %16s %8s\n", "", "wrk -c1 -t1", "platform client", "ratio");
  for (auto& c : cases) {
    std::printf("%-18s %12.0f/s %14.0f/s %8.3f\n", c.name, Median(c.wrk), Median(c.ours), Median(c.ratio));
  }
  std::printf("client connections kept at the end: %zu\n", idle);
  return ok ? 0 : 1;
}
