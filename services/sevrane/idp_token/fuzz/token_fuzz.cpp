// The token parser over a token, the issuer's discovery document and its key set, all three from the input
// (separated by NUL bytes): the compact form, the header and claims, the key set's RSA keys, the signature.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "sevrane/idp_token/http_client.h"
#include "sevrane/idp_token/jwt.h"
#include "sevrane/idp_token/parser.h"

namespace {

using sevrane::idp_token::HttpRequest;
using sevrane::idp_token::HttpResponse;

// The issuer as the standard key loader reaches it: the discovery document, then whatever its jwks_uri names.
class IssuerClient final : public sevrane::idp_token::HttpClient {
 public:
  IssuerClient(std::string discovery, std::string keys)
      : discovery_(std::move(discovery)), keys_(std::move(keys)) {}
  platform::Result<HttpResponse> Do(const platform::Context&, const HttpRequest& request) override {
    const bool discovery = request.URL.ends_with("/.well-known/openid-configuration");
    return HttpResponse{.StatusCode = 200, .Body = discovery ? discovery_ : keys_};
  }

 private:
  std::string discovery_;
  std::string keys_;
};

std::string_view Next(std::string_view& rest) {
  const auto end = rest.find('\0');
  const std::string_view part = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view token = Next(rest);
  const std::string discovery(Next(rest));
  const std::string keys(rest);

  (void)sevrane::idp_token::DecodeToken(token);

  // Two parsers made once (making one loads the system's authorities), with and without the claims checks;
  // each input gives the issuer afresh, its key cache with it.
  static const std::shared_ptr<sevrane::idp_token::Parser> parsers[2] = {
      *sevrane::idp_token::NewParser({}), *sevrane::idp_token::NewParser({.SkipClaimsValidation = true})};
  const auto& parser = parsers[!token.empty() && (token.back() & 1) != 0];
  parser->UnsetTrustedIssuer("idp");
  parser->SetTrustedIssuer(
      "idp", sevrane::idp_token::NewStdJwksLoader(std::make_shared<IssuerClient>(discovery, keys),
                                                  "https://idp.test", std::chrono::seconds(1)));
  (void)parser->Parse(token);
  return 0;
}
