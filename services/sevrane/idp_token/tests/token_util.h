// Test helpers: RSA keys as JSON Web Keys, tokens signed with them, and an identity provider's key endpoints.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "sevrane/cryptox/rsax/rsax.h"
#include "sevrane/idp_token/http_client.h"
#include "sevrane/idp_token/parser.h"

namespace sevrane::idp_token::testing {

std::shared_ptr<const rsax::PKey> NewKey();
JSONWebKey ToJWK(const rsax::PKey& key, std::string kid);
// header and claims are JSON texts; the signature is made with key for alg (RS256/384/512).
std::string Mint(const std::string& header, const std::string& claims, const rsax::PKey& key, std::string_view alg);
std::string MintRS256(const rsax::PKey& key, const std::string& kid, const Claims& claims);
std::int64_t Now();

// Serves ADDRESS/.well-known/openid-configuration and ADDRESS/keys with a key set that tests change.
class FakeIdp final : public HttpClient {
 public:
  explicit FakeIdp(std::string address) : address_(std::move(address)) {}
  platform::Result<HttpResponse> Do(const platform::Context& ctx, const HttpRequest& req) override;
  void SetKeys(std::vector<JSONWebKey> keys);
  int KeyFetches() const { return key_fetches_; }
  std::atomic<int> requests{0};
  std::atomic<int> discovery_status{200};
  std::atomic<bool> down{false};
  std::chrono::milliseconds delay{0};

 private:
  std::string address_;
  std::mutex mu_;
  std::string keys_json_ = "{\"keys\":[]}";
  std::atomic<int> key_fetches_{0};
};

}  // namespace sevrane::idp_token::testing
