// The outbound HTTP seam of the token packages: one request in, the status and body out. The service
// wires it to its HTTP client; tests give their own.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"

namespace sevrane::idp_token {

struct HttpRequest {
  std::string Method;
  std::string URL;
  std::vector<std::pair<std::string, std::string>> Header;
  std::string Body;
};

struct HttpResponse {
  int StatusCode = 0;
  std::string Body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Fails only when no reply arrived (transport failure, time-out, cancellation).
  virtual platform::Result<HttpResponse> Do(const platform::Context& ctx, const HttpRequest& request) = 0;
};

// A client whose every request fails with "no HTTP client is configured": the stand-in until the service
// hands in its own.
std::shared_ptr<HttpClient> UnwiredHttpClient();

}  // namespace sevrane::idp_token
