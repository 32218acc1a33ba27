// Local tokens: RS256 JWTs with the header {"alg","kid","typ"} and the claims of idp_token in their order.
#include "ovmera/internal/idp/detail/clients.h"
#include "platform/text.h"
#include "sevrane/cryptox/base64.h"

namespace ovmera::idp {

using platform::Result;

namespace {

// The header is put together by hand so that its members stay in the order alg, kid, typ, and both
// values go through JSONQuote so that a quote or backslash in them cannot break the JSON. The
// result is base64url(header) "." base64url(claims), the exact text that jwtToken signs.
Result<std::string> jwtSigningString(const sevrane::idp_token::Claims& claims, std::string_view method,
                                     std::string_view kid) {
  std::string header = "{\"alg\":";
  header += platform::text::JSONQuote(method);
  header += ",\"kid\":";
  header += platform::text::JSONQuote(kid);
  header += ",\"typ\":\"JWT\"}";
  return sevrane::cryptox::Base64URLEncode(header) + "." +
         sevrane::cryptox::Base64URLEncode(sevrane::idp_token::MarshalClaims(claims));
}

// The signature covers the text as passed in, so it has to be computed before the dot and the
// signature itself are appended.
Result<std::string> jwtToken(std::string signing, const sevrane::rsax::PKey& key) {
  auto sig = PLATFORM_TRY(sevrane::rsax::SignPKCS1v15(key, sevrane::rsax::Hash::kSHA256, signing));
  signing += ".";
  signing += sevrane::cryptox::Base64URLEncode(sig);
  return signing;
}

std::int64_t unixSeconds(platform::Time t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

Result<AccessToken> clientJwtToken(std::string_view issuer, std::string_view subject, const keyManager& km,
                                   std::string_view method, platform::Duration lifetime,
                                   const std::vector<AccessPolicy>& policies,
                                   const platform::UUIDBytes& tokenID) {
  // The kid comes back together with the key and goes into the header, so the token names the key
  // that signed it.
  auto [key, kid] = PLATFORM_TRY(km.getKey(method));
  const auto now = std::chrono::system_clock::now();
  const auto expiry = now + std::chrono::duration_cast<std::chrono::system_clock::duration>(lifetime);
  sevrane::idp_token::Claims claims;
  claims.Id = platform::UUIDText(tokenID);
  claims.Issuer = std::string(issuer);
  claims.Subject = std::string(subject);
  claims.Audience = std::string(subject);
  // The claim holds whole seconds while the returned AccessToken keeps the finer expiry: an expiry
  // at 1000.9 s is written as 1000, so the claim can lie just under a second earlier.
  claims.ExpiresAt = unixSeconds(expiry);
  claims.IssuedAt = unixSeconds(now);
  claims.Scope = policies;
  claims.Version = 10;
  auto signing = PLATFORM_TRY(jwtSigningString(claims, method, kid));
  auto token = PLATFORM_TRY(jwtToken(std::move(signing), *key));
  return AccessToken{std::move(token), expiry};
}

}  // namespace ovmera::idp
