// An in-process stand-in of a Vault server for the tests and the benchmark: AppRole login, transit
// encrypt and decrypt, and health, on a loopback HTTP listener.
//
// Cipher texts are "vault:v1:" and the Base64 of the context, a newline and the plain text: decrypting
// with another context fails as the engine does. Knobs change the answers; counters tell what was asked.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/http/header.h"
#include "platform/http/tests/test_server.h"

namespace keshlin::vaultfake {

// An answer given as it stands instead of the engine's own.
struct Canned {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::string location;  // sent as Location when not empty
};

struct SeenRequest {
  std::string method, path, body;
  platform::http::Header header;
};

class VaultFake {
 public:
  VaultFake();
  std::string Address() const { return "http://" + server_->addr; }

  // Knobs (set before or between requests).
  void SetLease(std::int64_t seconds) { lease_ = seconds; }
  void SetLoginDelay(std::chrono::milliseconds d) { loginDelay_ = d; }
  // Canned answers by path ("/v1/sys/health", "/v1/auth/approle/login", "/v1/<role>/transit/encrypt/<key>").
  void Answer(const std::string& path, std::optional<Canned> canned);

  // Counters.
  std::atomic<int> logins{0}, encrypts{0}, decrypts{0}, health{0};
  SeenRequest Last() const;

  static constexpr const char* kRoleID = "role-id-1";
  static constexpr const char* kSecretID = "secret-id-1";

 private:
  void Serve(platform::http::ResponseWriter& w, platform::http::Request& r);

  std::atomic<std::int64_t> lease_{86400};
  std::atomic<std::chrono::milliseconds> loginDelay_{std::chrono::milliseconds(0)};
  std::atomic<int> issued_{0};
  mutable std::mutex mu_;
  std::map<std::string, Canned> canned_;
  SeenRequest last_;
  std::unique_ptr<platform::http::testing::TestServer> server_;
};

}  // namespace keshlin::vaultfake
