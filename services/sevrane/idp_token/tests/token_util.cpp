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

FakeIdp::FakeIdp()
    : server_(std::make_unique<TestServer>(platform::http::ServerConfig{
          .handler = [this](platform::http::ResponseWriter& w, platform::http::Request& r) { Serve(w, r); }})) {}

void FakeIdp::SetKeys(std::vector<JSONWebKey> keys) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& k : keys) list.push_back({{"kid", k.Kid}, {"kty", k.Kty}, {"n", k.N}, {"e", k.E}, {"use", "sig"}});
  std::lock_guard lock(mu_);
  keys_json_ = nlohmann::json{{"keys", list}}.dump();
}

void FakeIdp::Serve(platform::http::ResponseWriter& w, platform::http::Request& r) {
  ++requests;
  if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  w.Header().Set("Content-Type", "application/json");
  if (r.url.path == "/.well-known/openid-configuration") {
    w.WriteHeader(discovery_status);
    (void)w.Write(nlohmann::json{{"jwks_uri", Address() + "/keys"}}.dump());
    return;
  }
  if (r.url.path == "/keys") {
    ++key_fetches_;
    std::lock_guard lock(mu_);
    if (cut_keys) {
      w.Header().Set("Content-Length", std::to_string(keys_json_.size()));
      w.WriteHeader(200);
      (void)w.Write(keys_json_.substr(0, keys_json_.size() / 2));
      (void)w.Flush();
      if (auto conn = w.Hijack()) (void)(*conn)->Close();
      return;
    }
    (void)w.Write(keys_json_);
    return;
  }
  w.WriteHeader(404);
  (void)w.Write("not found");
}

}  // namespace sevrane::idp_token::testing
