// Tests' check of an exposition text with promtool.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace sevrane::metrics::metricstest {

struct PromtoolResult {
  // promtool exits with 3 for lint findings (such as a counter without "_total"), with 1 for a malformed
  // text.
  bool parsed = false;
  std::string output;
};

inline PromtoolResult PromtoolCheck(std::string_view text) {
  char path[] = "/tmp/metrics-promtool-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  std::ofstream(path) << text;
  const std::string command = std::string("promtool check metrics < ") + path + " 2>&1";
  PromtoolResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    unlink(path);
    return result;
  }
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) result.output += buffer;
  const int status = pclose(pipe);
  unlink(path);
  result.parsed =
      WIFEXITED(status) && WEXITSTATUS(status) != 1 && result.output.find("error") == std::string::npos;
  return result;
}

}  // namespace sevrane::metrics::metricstest
