// Runs wrk, the HTTP load generator, for the benchmarks that set our server or client beside it.
#pragma once

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "peer.h"

namespace dirlink::bench {

struct WrkResult {
  double requests_per_second = 0;  // 0 when the run failed
  double p99_us = 0;               // with --latency among args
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

}  // namespace dirlink::bench
