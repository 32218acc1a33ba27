/*
 * Adapts a platform transport to the HttpClient interface: it builds the request, sends it and
 * gathers the reply body into one string, so that callers hold no open stream.
 */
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
    HttpResponse out{resp.status_code, {}, std::nullopt};
    platform::io::StringWriter sink;
    char buf[8192];
    // Zero bytes mark the end of the body. A read error also ends the loop, yet the reply is still
    // returned with its status and the bytes read so far, so callers must look at ReadError before
    // they rely on Body.
    for (;;) {
      auto n = resp.body->Read(buf);
      if (!n) {
        out.ReadError = n.error();
        break;
      }
      if (*n == 0) break;
      (void)sink.Write(std::string_view(buf, *n));
    }
    (void)resp.body->Close();
    out.Body = sink.str();
    return out;
  }

 private:
  std::shared_ptr<platform::http::Transport> transport_;
};

}  // namespace

std::shared_ptr<HttpClient> NewHttpClient(std::shared_ptr<platform::http::Transport> transport) {
  return std::make_shared<PlatformClient>(std::move(transport));
}

}  // namespace sevrane::idp_token
