#include "sevrane/idp_token/dialer/dialer.h"

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "platform/format.h"
#include "platform/os/pipe.h"
#include "platform/record.h"
#include "sevrane/netx/httpx/client.h"

namespace sevrane::idp_token::dialer {

using platform::Failf;
using platform::Result;

Result<IDPAddress> ParseAddress(std::string_view address) {
  auto url = boost::urls::parse_uri(address);
  if (!url) return Failf("invalid IDP address [%s]: %v", address, url.error().message());
  IDPAddress out{std::string(url->scheme()), std::string(url->host()), std::string(url->port())};
  if (out.Scheme != "http" && out.Scheme != "https" && out.Scheme != "pipe") {
    return Failf("invalid IDP address [%s]: %v", address, "invalid address scheme");
  }
  if (out.Port.empty() && out.Scheme != "pipe") out.Port = out.Scheme == "http" ? "80" : "443";
  return out;
}

platform::http::DialFunc NewDialer(std::string_view address) {
  using Conn = std::unique_ptr<platform::http::Conn>;
  auto parsed = ParseAddress(address);
  if (!parsed) {
    return [err = parsed.error()](const platform::Context&, std::string_view,
                                  std::string_view) -> Result<Conn> { return platform::Fail(err); };
  }
  if (parsed->Scheme == "pipe") {
    return [path = platform::os::PipeSocketPath(parsed->Host)](const platform::Context& ctx, std::string_view,
                                                               std::string_view) -> Result<Conn> {
      auto [bounded, cancel] = platform::WithTimeout(ctx, std::chrono::seconds(5));
      auto conn = platform::http::Dial(bounded, "unix", path);
      cancel();
      return conn;
    };
  }
  return [target = platform::http::JoinHostPort(parsed->Host, parsed->Port)](
             const platform::Context& ctx, std::string_view, std::string_view) -> Result<Conn> {
    return platform::http::Dial(ctx, "tcp", target);
  };
}

Result<std::string> GetUrl(std::string_view address, std::string_view path) {
  const IDPAddress parsed = PLATFORM_TRY(ParseAddress(address));
  if (parsed.Scheme == "pipe") return "http://host/api" + std::string(path);
  return std::string(address) + std::string(path);
}

Result<std::shared_ptr<HttpClient>> NewClient(std::string_view address, bool skip_verify) {
  httpx::ClientConfig config{.Timeout = std::chrono::seconds(5),
                             .IdleConnTimeout = std::chrono::seconds(90),
                             .TLSConfig = httpx::TLSConfig{.NoVerify = skip_verify},
                             .DialContext = NewDialer(address)};
  auto client = PLATFORM_TRY(httpx::NewClient(std::move(config)));
  return NewHttpClient(std::move(client));
}

Result<void> Do(const platform::Context& ctx, std::string_view address, bool skip_verify,
                const HttpRequest& request, nlohmann::json& reply) {
  auto client = PLATFORM_TRY(NewClient(address, skip_verify));
  return PerformRequest(ctx, *client, request, reply);
}

Result<void> PerformRequest(const platform::Context& ctx, HttpClient& client, const HttpRequest& request,
                            nlohmann::json& reply) {
  const HttpResponse response = PLATFORM_TRY(client.Do(ctx, request));
  if (response.ReadError && response.StatusCode == 200) return platform::Fail(*response.ReadError);
  auto doc = platform::ParseJsonOrDiscarded(response.Body);
  if (response.StatusCode == 200) {
    if (doc.is_discarded()) return Failf("cannot decode the reply of %s %s", request.Method, request.URL);
    reply = std::move(doc);
    return {};
  }
  if (!doc.is_discarded()) reply = std::move(doc);
  return Failf("%s %s: code %d, body %q", request.Method, request.URL, response.StatusCode, response.Body);
}

}  // namespace sevrane::idp_token::dialer
