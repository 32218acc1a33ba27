// The test stand-in for sc and taskkill: appends its command line to the file GOLVANE_PEER_LOG, writes
// GOLVANE_PEER_OUTPUT to standard output and GOLVANE_PEER_ERROR to standard error, and exits with
// GOLVANE_PEER_EXIT (0 when unset).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Variable(const char* name) {
  char value[4096];
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

}  // namespace

int main() {
  const std::string log = Variable("GOLVANE_PEER_LOG");
  if (!log.empty()) {
    if (FILE* file = std::fopen(log.c_str(), "ab")) {
      std::fprintf(file, "%s\n", GetCommandLineA());
      std::fclose(file);
    }
  }
  std::fputs(Variable("GOLVANE_PEER_OUTPUT").c_str(), stdout);
  std::fflush(stdout);
  std::fputs(Variable("GOLVANE_PEER_ERROR").c_str(), stderr);
  return std::atoi(Variable("GOLVANE_PEER_EXIT").c_str());
}
