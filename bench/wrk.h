// wrk, the HTTP load generator, and nginx, for the benchmarks that set our server or client beside them.
#pragma once

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "peer.h"

namespace dirlink::bench {

// The requests per second that a wrk run with args (options, then the URL) reports; 0 when it failed.
inline double WrkRequestsPerSecond(const std::vector<std::string>& args, int timeout_ms = 120000) {
  std::vector<std::string> argv = {"wrk"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto got = platform::http::testing::RunProgram(argv, "", timeout_ms);
  std::smatch m;
  if (got.status != 0 || !std::regex_search(got.out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    std::fprintf(stderr, "wrk failed:\n%s\n", got.out.c_str());
    return 0;
  }
  return std::stod(m[1]);
}

// nginx with one worker process on a free loopback port, answering every request with 200 and body from
// its configuration (no file is read); stopped with the object.
class Nginx {
 public:
  explicit Nginx(const std::string& body) : port_(platform::http::testing::FreePort()) {
    const std::string& d = dir_.path();
    std::string conf = "daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log stderr;\n";
    conf += "pid " + d + "/nginx.pid;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf += std::string("  ") + temp + "_temp_path " + d + "/" + temp + ";\n";
    }
    conf += "  keepalive_requests 1000000;\n  server {\n    listen 127.0.0.1:" + std::to_string(port_) +
            ";\n    location / { default_type text/plain; return 200 \"" + body + "\"; }\n  }\n}\n";
    const std::string path = dir_.Write("nginx.conf", conf);
    process_ = std::make_unique<platform::http::testing::Background>(
        std::vector<std::string>{"nginx", "-c", path, "-p", d});
    running_ = process_->WaitForPort(port_);
    if (!running_) std::fprintf(stderr, "nginx did not start:\n%s\n", process_->Log().c_str());
  }
  bool running() const { return running_; }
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
