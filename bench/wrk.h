// Runs wrk, the HTTP load generator, for the benchmarks that set our server or client beside it.
#pragma once

#include <cstdio>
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

}  // namespace dirlink::bench
