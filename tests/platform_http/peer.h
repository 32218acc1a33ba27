// Outside programs as test peers: run one to its end, or keep one running in the background until the test
// is done with it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace platform::http::testing {

struct Output {
  int status = -1;  // exit status, -1 when it did not exit normally or in time
  std::string out;  // standard output and standard error, interleaved
};

// Runs argv with input on its standard input; kills it after timeout_ms.
Output RunProgram(const std::vector<std::string>& argv, const std::string& input = "",
                  int timeout_ms = 10000);

struct Streams {
  int status = -1;  // exit status, -1 when it did not exit normally or in time
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs argv to its end with this process's environment less the variables whose names start with drop_prefix
// (none when empty), then env's variables set; standard output and error kept apart; killed after timeout_ms.
Streams RunProgramApart(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                        const std::string& drop_prefix = "", int timeout_ms = 10000);

// A program running in the background with its output kept in a file; stopped (SIGTERM, then SIGKILL)
// when the object goes.
class Background {
 public:
  explicit Background(const std::vector<std::string>& argv);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  // Waits up to timeout_ms for a TCP listener on 127.0.0.1:port.
  bool WaitForPort(int port, int timeout_ms = 5000) const;
  std::string Log() const;

 private:
  int pid_ = -1;
  std::string log_;
};

// A loopback port that was free a moment ago.
int FreePort();

// A temporary folder removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  // Writes a file in the folder and returns its path.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace platform::http::testing
