#include "sevrane/idp_token/dialer/dialer.h"

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "platform/format.h"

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

Result<std::string> GetUrl(std::string_view address, std::string_view path) {
  const IDPAddress parsed = PLATFORM_TRY(ParseAddress(address));
  if (parsed.Scheme == "pipe") return "http://host/api" + std::string(path);
  return std::string(address) + std::string(path);
}

Result<void> PerformRequest(const platform::Context& ctx, HttpClient& client, const HttpRequest& request,
                            nlohmann::json& reply) {
  const HttpResponse response = PLATFORM_TRY(client.Do(ctx, request));
  auto doc = nlohmann::json::parse(response.Body, nullptr, false);
  if (response.StatusCode == 200) {
    if (doc.is_discarded()) return Failf("cannot decode the reply of %s %s", request.Method, request.URL);
    reply = std::move(doc);
    return {};
  }
  if (!doc.is_discarded()) reply = std::move(doc);
  return Failf("%s %s: code %d, body %q", request.Method, request.URL, response.StatusCode, response.Body);
}

}  // namespace sevrane::idp_token::dialer
