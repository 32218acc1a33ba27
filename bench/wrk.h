// wrk, the HTTP load generator, and nginx, for the benchmarks that set our server or client beside them.
#pragma once

#include <sched.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "peer.h"

namespace dirlink::bench {

// Keeps this process on cores; call before the first thread starts, so that every thread inherits them.
inline void PinSelf(std::initializer_list<int> cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cores) CPU_SET(c, &set);
  if (sched_setaffinity(0, sizeof(set), &set) != 0) std::perror("sched_setaffinity");
}

struct WrkResult {
  double requests_per_second = 0;  // 0 when the run failed
  double p99_us = 0;               // with --latency among args
  double requests = 0;             // requests completed over the run
};

// What a wrk run with args (options, then the URL) reports; prefix goes before "wrk" (taskset and the like).
inline WrkResult RunWrk(const std::vector<std::string>& args, int timeout_ms = 120000,
                        const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> argv = prefix;
  argv.push_back("wrk");
  argv.insert(argv.end(), args.begin(), args.end());
  const auto got = platform::http::testing::RunProgram(argv, "", timeout_ms);
  std::smatch m;
  if (got.status != 0 || !std::regex_search(got.out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    std::fprintf(stderr, "wrk failed:\n%s\n", got.out.c_str());
    return {};
  }
  WrkResult r;
  r.requests_per_second = std::stod(m[1]);
  if (std::regex_search(got.out, m, std::regex(R"((\d+) requests in )"))) r.requests = std::stod(m[1]);
  if (std::regex_search(got.out, m, std::regex(R"(\s99%\s+([0-9.]+)(us|ms|s)\b)"))) {
    const double scale = m[2] == "us" ? 1 : m[2] == "ms" ? 1e3 : 1e6;
    r.p99_us = std::stod(m[1]) * scale;
  }
  return r;
}

// The requests per second that a wrk run with args (options, then the URL) reports; 0 when it failed.
inline double WrkRequestsPerSecond(const std::vector<std::string>& args, int timeout_ms = 120000) {
  return RunWrk(args, timeout_ms).requests_per_second;
}

// nginx on a free loopback port, answering every request with 200 and body from its configuration (no file
// is read); stopped with the object. One worker process, or workers under a master, each bound to a core of
// those prefix (taskset and the like) leaves it.
class Nginx {
 public:
  explicit Nginx(const std::string& body, int workers = 1, const std::vector<std::string>& prefix = {})
      : Nginx(Config{.server = "    location / { default_type text/plain; return 200 \"" + body + "\"; }\n"},
              workers, prefix) {}

  // The directives of its server block, and more of the http block (upstream blocks and the like).
  struct Config {
    std::string server;
    std::string http;
  };
  Nginx(const Config& config, int workers, const std::vector<std::string>& prefix)
      : port_(platform::http::testing::FreePort()) {
    const std::string& d = dir_.path();
    std::string conf = "daemon off;\nerror_log stderr;\n";
    if (workers == 1) {
      conf += "master_process off;\nworker_processes 1;\n";
    } else {
      conf += "master_process on;\nworker_processes " + std::to_string(workers) +
              ";\nworker_cpu_affinity auto;\n";
    }
    conf += "pid " + d + "/nginx.pid;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf += std::string("  ") + temp + "_temp_path " + d + "/" + temp + ";\n";
    }
    conf += "  keepalive_requests 1000000;\n" + config.http +
            "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + ";\n" + config.server + "  }\n}\n";
    const std::string path = dir_.Write("nginx.conf", conf);
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {"nginx", "-c", path, "-p", d});
    process_ = std::make_unique<platform::http::testing::Background>(argv);
    running_ = process_->WaitForPort(port_);
    if (!running_) std::fprintf(stderr, "nginx did not start:\n%s\n", process_->Log().c_str());
  }
  bool running() const { return running_; }
  // The master process (the one worker when there is no master).
  int Pid() const { return process_->Pid(); }
  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  platform::http::testing::TempDir dir_;
  int port_;
  std::unique_ptr<platform::http::testing::Background> process_;
  bool running_ = false;
};

}  // namespace dirlink::bench
