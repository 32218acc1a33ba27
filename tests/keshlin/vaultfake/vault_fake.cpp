#include "vault_fake.h"

#include <thread>

#include <nlohmann/json.hpp>

#include "platform/format.h"
#include "sevrane/cryptox/base64.h"

namespace keshlin::vaultfake {
namespace {

namespace http = platform::http;
using nlohmann::json;

void Reply(http::ResponseWriter& w, int status, const std::string& contentType, const std::string& body) {
  if (!contentType.empty()) w.Header().Set("Content-Type", contentType);
  w.WriteHeader(status);
  if (!body.empty()) (void)w.Write(body);
}

void ReplyJSON(http::ResponseWriter& w, int status, const json& body) {
  Reply(w, status, "application/json", body.dump() + "\n");
}

void Errors(http::ResponseWriter& w, int status, const std::string& message) {
  ReplyJSON(w, status, {{"errors", json::array({message})}});
}

// The text member name of a JSON body, or none.
std::optional<std::string> Member(const json& doc, const char* name) {
  if (!doc.is_object() || !doc.contains(name) || !doc[name].is_string()) return std::nullopt;
  return doc[name].get<std::string>();
}

}  // namespace

VaultFake::VaultFake() {
  server_ = std::make_unique<http::testing::TestServer>(
      http::ServerConfig{.handler = [this](http::ResponseWriter& w, http::Request& r) { Serve(w, r); }});
}

void VaultFake::Answer(const std::string& path, std::optional<Canned> canned) {
  std::lock_guard lock(mu_);
  if (canned) {
    canned_[path] = *canned;
  } else {
    canned_.erase(path);
  }
}

SeenRequest VaultFake::Last() const {
  std::lock_guard lock(mu_);
  return last_;
}

void VaultFake::Serve(http::ResponseWriter& w, http::Request& r) {
  const std::string body = http::ReadBody(r).value_or("");
  const std::string path = r.url.path;
  std::optional<Canned> canned;
  {
    std::lock_guard lock(mu_);
    if (path != "/v1/sys/health") last_ = {r.method, path, body, r.header};
    if (auto it = canned_.find(path); it != canned_.end()) canned = it->second;
  }
  if (path == "/v1/sys/health") ++health;
  if (path == "/v1/auth/approle/login") {
    ++logins;
    std::this_thread::sleep_for(loginDelay_.load());
  }
  if (canned) {
    if (!canned->location.empty()) w.Header().Set("Location", canned->location);
    return Reply(w, canned->status, canned->contentType, canned->body);
  }

  const json doc = json::parse(body, nullptr, false);
  if (path == "/v1/sys/health") return ReplyJSON(w, 200, {{"initialized", true}, {"sealed", false}});
  if (path == "/v1/auth/approle/login") {
    if (r.method != "POST" || Member(doc, "role_id") != kRoleID || Member(doc, "secret_id") != kSecretID)
      return Errors(w, 400, "invalid role or secret ID");
    const std::string token = platform::Sprintf("token-%d", ++issued_);
    return ReplyJSON(w, 200, {{"auth", {{"client_token", token}, {"lease_duration", lease_.load()}}}});
  }
  const auto token = r.header.Get("X-Vault-Token");
  if (token.rfind("token-", 0) != 0) return Errors(w, 403, "permission denied");
  const auto context = Member(doc, "context");
  if (!context) return Errors(w, 400, "missing context");
  if (path.find("/transit/encrypt/") != std::string::npos) {
    ++encrypts;
    const auto plain = Member(doc, "plaintext");
    if (!plain) return Errors(w, 400, "missing plaintext");
    const std::string ct = "vault:v1:" + sevrane::cryptox::Base64Encode(*context + "\n" + *plain);
    return ReplyJSON(w, 200, {{"data", {{"ciphertext", ct}, {"key_version", 1}}}});
  }
  if (path.find("/transit/decrypt/") != std::string::npos) {
    ++decrypts;
    const auto ct = Member(doc, "ciphertext");
    if (!ct || ct->rfind("vault:v1:", 0) != 0) return Errors(w, 400, "invalid ciphertext");
    const auto inner = sevrane::cryptox::Base64Decode(ct->substr(9));
    if (!inner || inner->substr(0, inner->find('\n')) != *context)
      return Errors(w, 400, "cipher: message authentication failed");
    return ReplyJSON(w, 200, {{"data", {{"plaintext", inner->substr(inner->find('\n') + 1)}}}});
  }
  Errors(w, 404, "no handler for route");
}

}  // namespace keshlin::vaultfake
