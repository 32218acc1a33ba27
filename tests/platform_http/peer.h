// Outside programs as test peers: run one to its end, or keep one running in the background until the test
// is done with it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace platform::http::testing {

// Calls done every step_ms until it holds or timeout_ms has passed; true when it held. The bound only keeps a
// lost event from hanging the run.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms, int step_ms = 20);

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
  int Pid() const { return pid_; }

 private:
  int pid_ = -1;
  std::string log_;
};

// A program under test running with its own environment: this process's less the variables starting with
// "AGENT_", then env's; standard output and error go into the file log. Killed when the object goes unless
// it has ended.
class Service {
 public:
  Service(const std::string& binary, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env, const std::string& log);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  void Signal(int sig) const;
  int Pid() const { return pid_; }
  // The exit status (128 + the signal when killed), or -1 when it has not ended within timeout_ms.
  int Wait(int timeout_ms = 10000);
  bool Running() { return Wait(0) < 0; }
  std::string Log() const;
  // Waits until the output holds text; false when the program ended or the time ran out first.
  bool WaitForLog(const std::string& text, int timeout_ms = 10000);

 private:
  int pid_ = -1;
  int status_ = -1;
  std::string log_;
};

// A TCP connection to 127.0.0.1:port (its descriptor), or -1.
int DialLoopback(int port);
// The answer's head read from the connection fd within timeout_ms (what came when it did not end in time).
std::string ReadHead(int fd, int timeout_ms);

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
