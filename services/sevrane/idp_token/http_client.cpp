#include "sevrane/idp_token/http_client.h"

#include "platform/format.h"

namespace sevrane::idp_token {
namespace {

class UnwiredClient final : public HttpClient {
 public:
  platform::Result<HttpResponse> Do(const platform::Context&, const HttpRequest&) override {
    return platform::Failf("no HTTP client is configured");
  }
};

}  // namespace

std::shared_ptr<HttpClient> UnwiredHttpClient() {
  static const auto client = std::make_shared<UnwiredClient>();
  return client;
}

}  // namespace sevrane::idp_token
