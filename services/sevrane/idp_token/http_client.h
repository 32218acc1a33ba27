// The outbound HTTP seam of the token packages: one request in, the status and the whole body out.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/client.h"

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
  std::optional<platform::Error> ReadError;  // the body was cut short: Body holds what arrived
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Fails only when no reply arrived (transport failure, time-out, cancellation).
  virtual platform::Result<HttpResponse> Do(const platform::Context& ctx, const HttpRequest& request) = 0;
};

// The seam over a platform client or transport; the body is read to its end and closed.
std::shared_ptr<HttpClient> NewHttpClient(std::shared_ptr<platform::http::Transport> transport);

}  // namespace sevrane::idp_token
