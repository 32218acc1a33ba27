// The connection of an agent-core client: it finds the agent core's base URL (its status over the named pipe,
// else the service information file; only a location on this machine counts) and carries every request
// there over libcurl through a bounded, abortable handle pool, adding the library's standard headers.
// Failures are ZarnErrorException with the library's result codes.
//
//   auto connection = make_connection(settings().ipc_path, settings().max_concurrent_requests);
//   std::unique_ptr<zarn_http_response> reply = connection->send(request, "");
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "zarn/curl_pool.h"
#include "zarn/records.h"

namespace zarn {

class ZarnConnection {
 public:
  virtual ~ZarnConnection() = default;
  // The body of a 2xx reply; any other status throws its result code with the body and the error's domain.
  virtual std::string send_for_body(const zarn_http_request& request, const std::string& location) = 0;
  // A new response whatever its status; a non-empty location replaces the stored one for this request.
  virtual std::unique_ptr<zarn_http_response> send(const zarn_http_request& request,
                                                   const std::string& location) = 0;
  virtual std::string get_location() = 0;
  virtual void refresh_location() = 0;
  // Ends the requests in flight with code 12.
  virtual void abort_all() = 0;
};

class ZarnConnectionImpl final : public ZarnConnection {
 public:
  ZarnConnectionImpl(const std::string& pipe_path, uint16_t limit);

  std::string send_for_body(const zarn_http_request& request, const std::string& location) override;
  std::unique_ptr<zarn_http_response> send(const zarn_http_request& request,
                                           const std::string& location) override;
  std::string get_location() override;
  void refresh_location() override;
  void abort_all() override;

  std::string discover_location() const;
  uint16_t pool_limit() const { return pool_.limit(); }

 private:
  CurlHandlePool pool_;
  std::mutex location_lock_;
  std::string location_;
  const std::string pipe_path_;
};

std::shared_ptr<ZarnConnectionImpl> make_connection(const std::string& pipe_path, uint16_t limit);

// base + path with exactly the one slash between them that either has.
std::string join_url(const std::string& base, const std::string& path);

// Whether a URL's host is this machine: 127.0.0.1, [::1], localhost or the machine's own name.
bool is_local_location(const std::string& url);

namespace detail {
// The verbose trace of a request, one line at a time; standard error unless a test replaces it.
using TraceSink = void (*)(const std::string& line);
extern TraceSink g_trace_sink;
}  // namespace detail

}  // namespace zarn
