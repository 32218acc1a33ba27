// Outside programs the toolkit's integration tests talk to.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sevrane::peers {

// The repository's root.
std::string SourceDir();

// Runs command with input on its standard input; returns its standard output, or throws with its exit status.
std::string Run(const std::string& command, std::string_view input = {});

// One request to the JOSE peer tests/npm/jose_tool.mjs (see there for the request and reply forms).
nlohmann::json Jose(const nlohmann::json& request);

}  // namespace sevrane::peers

namespace sevrane::peers {

// A free TCP port on 127.0.0.1 (free when asked; a server started at once gets it).
int FreePort();

// A program started in the background, with its output in a log file; killed and reaped on destruction.
class Process {
 public:
  explicit Process(std::vector<std::string> argv);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Waits up to bound for 127.0.0.1:port to accept connections; false when it does not, or the program
  // ended.
  bool WaitForPort(int port, std::chrono::milliseconds bound = std::chrono::seconds(10));
  // What the program wrote so far.
  std::string Output() const;

 private:
  int pid_ = -1;
  std::string log_;
};

}  // namespace sevrane::peers
