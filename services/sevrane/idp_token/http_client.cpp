#include "sevrane/idp_token/http_client.h"

#include "platform/io.h"

namespace sevrane::idp_token {
namespace {

class PlatformClient final : public HttpClient {
 public:
  explicit PlatformClient(std::shared_ptr<platform::http::Transport> transport) : transport_(std::move(transport)) {}

  platform::Result<HttpResponse> Do(const platform::Context& ctx, const HttpRequest& request) override {
    auto req = PLATFORM_TRY(platform::http::NewRequest(ctx, request.Method, request.URL, request.Body));
    for (const auto& [name, value] : request.Header) req.header.Add(name, value);
    auto resp = PLATFORM_TRY(transport_->RoundTrip(req));
    auto body = platform::io::ReadAll(*resp.body);
    (void)resp.body->Close();
    if (!body) return platform::Fail(body.error());
    return HttpResponse{resp.status_code, std::move(*body)};
  }

 private:
  std::shared_ptr<platform::http::Transport> transport_;
};

}  // namespace

std::shared_ptr<HttpClient> NewHttpClient(std::shared_ptr<platform::http::Transport> transport) {
  return std::make_shared<PlatformClient>(std::move(transport));
}

}  // namespace sevrane::idp_token
