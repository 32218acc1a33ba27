// Test helpers: RSA keys as JSON Web Keys, tokens signed with them, and an identity provider's key endpoints.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sevrane/cryptox/rsax/rsax.h"
#include "platform/http/conn.h"
#include "platform/http/server.h"
#include "platform/http/tests/test_server.h"
#include "sevrane/idp_token/http_client.h"
#include "sevrane/idp_token/parser.h"

namespace sevrane::idp_token::testing {

std::shared_ptr<const rsax::PKey> NewKey();
JSONWebKey ToJWK(const rsax::PKey& key, std::string kid);
// header and claims are JSON texts; the signature is made with key for alg (RS256/384/512).
std::string Mint(const std::string& header, const std::string& claims, const rsax::PKey& key, std::string_view alg);
std::string MintRS256(const rsax::PKey& key, const std::string& kid, const Claims& claims);
std::int64_t Now();

using platform::http::testing::TestServer;

// An identity provider's discovery document and key set with keys that tests change, at Address().
class FakeIdp {
 public:
  FakeIdp();
  std::string Address() const { return "http://" + server_->addr; }
  void SetKeys(std::vector<JSONWebKey> keys);
  int KeyFetches() const { return key_fetches_; }
  // Closes the server: later requests are refused.
  void Stop() { server_->server->Close(); }
  std::atomic<int> requests{0};
  std::atomic<int> discovery_status{200};
  std::atomic<int> delay_ms{0};
  std::atomic<bool> cut_keys{false};  // the key set's body ends early

 private:
  void Serve(platform::http::ResponseWriter& w, platform::http::Request& r);
  std::mutex mu_;
  std::string keys_json_ = "{\"keys\":[]}";
  std::atomic<int> key_fetches_{0};
  std::unique_ptr<TestServer> server_;
};

}  // namespace sevrane::idp_token::testing
