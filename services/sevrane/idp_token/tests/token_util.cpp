#include "token_util.h"

#include <thread>

#include "platform/format.h"

#include <nlohmann/json.hpp>
#include <openssl/core_names.h>

#include "sevrane/cryptox/base64.h"
#include "sevrane/cryptox/openssl.h"

namespace sevrane::idp_token::testing {

std::shared_ptr<const rsax::PKey> NewKey() { return rsax::GenerateRSAKey(2048)->Key; }

namespace {
std::string Param(const rsax::PKey& key, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(key.native(), name, &bn);
  std::string out(BN_num_bytes(bn), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}
}  // namespace

JSONWebKey ToJWK(const rsax::PKey& key, std::string kid) {
  return {std::move(kid), "RSA", cryptox::Base64URLEncode(Param(key, OSSL_PKEY_PARAM_RSA_N)),
          cryptox::Base64URLEncode(Param(key, OSSL_PKEY_PARAM_RSA_E))};
}

std::string Mint(const std::string& header, const std::string& claims, const rsax::PKey& key, std::string_view alg) {
  const std::string input = cryptox::Base64URLEncode(header) + "." + cryptox::Base64URLEncode(claims);
  const auto hash = alg == "RS384" ? rsax::Hash::kSHA384 : alg == "RS512" ? rsax::Hash::kSHA512 : rsax::Hash::kSHA256;
  return input + "." + cryptox::Base64URLEncode(*rsax::SignPKCS1v15(key, hash, input));
}

std::string MintRS256(const rsax::PKey& key, const std::string& kid, const Claims& claims) {
  nlohmann::json header{{"alg", "RS256"}, {"typ", "JWT"}};
  if (!kid.empty()) header["kid"] = kid;
  return Mint(header.dump(), MarshalClaims(claims), key, "RS256");
}

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void FakeIdp::SetKeys(std::vector<JSONWebKey> keys) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& k : keys) list.push_back({{"kid", k.Kid}, {"kty", k.Kty}, {"n", k.N}, {"e", k.E}, {"use", "sig"}});
  std::lock_guard lock(mu_);
  keys_json_ = nlohmann::json{{"keys", list}}.dump();
}

platform::Result<HttpResponse> FakeIdp::Do(const platform::Context&, const HttpRequest& req) {
  ++requests;
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  if (down) return platform::Failf("connection refused");
  if (req.URL == address_ + "/.well-known/openid-configuration") {
    return HttpResponse{discovery_status, nlohmann::json{{"jwks_uri", address_ + "/keys"}}.dump()};
  }
  if (req.URL == address_ + "/keys") {
    ++key_fetches_;
    std::lock_guard lock(mu_);
    return HttpResponse{200, keys_json_};
  }
  return HttpResponse{404, "not found"};
}

}  // namespace sevrane::idp_token::testing
