#include "sevrane/idp_token/jwt.h"

#include <nlohmann/json.hpp>

#include "platform/format.h"
#include "sevrane/cryptox/base64.h"

namespace sevrane::idp_token {

using platform::Failf;

platform::Result<DecodedToken> DecodeToken(std::string_view token) {
  const auto dot1 = token.find('.');
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
    return Failf("token contains an invalid number of segments");
  }
  auto header_text = cryptox::Base64URLDecode(token.substr(0, dot1));
  if (!header_text) return Failf("token header is malformed: %v", header_text.error());
  auto header = nlohmann::json::parse(*header_text, nullptr, false);
  if (!header.is_object()) return Failf("token header is not a JSON object");
  DecodedToken out;
  const auto alg = header.find("alg");
  if (alg == header.end() || !alg->is_string()) return Failf("token header has no signing algorithm");
  out.Alg = alg->get<std::string>();
  if (const auto kid = header.find("kid"); kid != header.end() && !kid->is_null()) {
    if (!kid->is_string()) return Failf("token header \"kid\" is not a text");
    out.Kid = kid->get<std::string>();
  }
  // Header parameters listed in "crit" must be understood to accept the token, and none is understood here.
  if (header.contains("crit")) return Failf("token header names critical parameters that are not understood");
  auto claims_text = cryptox::Base64URLDecode(token.substr(dot1 + 1, dot2 - dot1 - 1));
  if (!claims_text) return Failf("token claims are malformed: %v", claims_text.error());
  auto claims = UnmarshalClaims(*claims_text);
  if (!claims) return Failf("token claims are malformed: %v", claims.error());
  out.Claims = std::move(*claims);
  auto signature = cryptox::Base64URLDecode(token.substr(dot2 + 1));
  if (!signature) return Failf("token signature is malformed: %v", signature.error());
  out.Signature = std::move(*signature);
  out.SigningInput = std::string(token.substr(0, dot2));
  return out;
}

}  // namespace sevrane::idp_token
