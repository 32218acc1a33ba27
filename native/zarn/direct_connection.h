// The request object of the direct mode: one HTTP(S) request on a pooled libcurl handle, with the TLS checks
// and the proxy the direct client gives it.
#pragma once

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "zarn/curl_pool.h"

namespace zarn {

class DirectConnection {
 public:
  // The name of the failed step, ": " and libcurl's text for its code.
  class Exception : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  struct Reply {
    int32_t status = 0;
    std::string body;
    std::vector<std::string> header_lines;  // every line libcurl delivers, interim replies included
  };

  DirectConnection(uint16_t pool_limit, bool verify_host, bool verify_peer);

  // Empty: no proxy at all, whatever the environment names.
  void set_proxy(const std::string& proxy);

  Reply send_request(const std::string& method, const std::string& url,
                     const std::vector<std::string>& header_lines, const std::string& body);
  Reply Perform(CurlHandle& handle, const std::string& method, const std::string& url,
                const std::vector<std::string>& header_lines, const std::string& body);

  CurlHandlePool& pool() { return pool_; }

 private:
  CurlHandlePool pool_;
  const bool verify_host_;
  const bool verify_peer_;
  std::mutex proxy_lock_;
  std::string proxy_;
};

}  // namespace zarn
