// One HTTP exchange over the agent core's named pipe: the client opens the pipe (identification-level
// impersonation only), writes one GET, polls the pipe for the reply and parses it with ResponseParser.
#pragma once

#include <cstdint>
#include <string>

#include "zarn/response_parser.h"

namespace zarn {

class PipeClient {
 public:
  // Five opens; after ERROR_PIPE_BUSY one second's wait before the next. A missing pipe fails with
  // ZarnErrorException code 3, any other last error with std::runtime_error.
  explicit PipeClient(const std::string& path);
  ~PipeClient();
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;

  // Sends "GET path" and returns the reply's status code; the reply's content becomes the body.
  uint32_t get(const std::string& path);
  std::string body() const { return body_; }

  // What is waiting on the pipe, after polling every 100 ms for at most 5 s.
  std::string read_pipe_available();
  // Reads until the reply parses whole; "parsing error: " and all that came when it cannot.
  PipeResponse read_pipe_response();

 private:
  void* handle_;
  std::string body_;
};

}  // namespace zarn
