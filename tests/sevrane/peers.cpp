#include "peers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace sevrane::peers {

std::string SourceDir() { return DIRLINK_SOURCE_DIR; }

std::string Run(const std::string& command, std::string_view input) {
  // The input goes through a file so that a large request never blocks on a full pipe.
  char in_path[] = "/tmp/dirlink-peer-XXXXXX";
  const int fd = mkstemp(in_path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  std::ofstream(in_path, std::ios::binary) << input;
  FILE* out = popen((command + " <" + in_path).c_str(), "r");
  if (out == nullptr) throw std::runtime_error("cannot run " + command);
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  const int status = pclose(out);
  std::filesystem::remove(in_path);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(command + " failed with status " + std::to_string(status));
  }
  return text;
}

nlohmann::json Jose(const nlohmann::json& request) {
  return nlohmann::json::parse(Run("node " + SourceDir() + "/tests/npm/jose_tool.mjs", request.dump()));
}

}  // namespace sevrane::peers
