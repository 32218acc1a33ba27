#include "zarn/auth.h"

#include <cstdint>
#include <filesystem>

#include <openssl/rand.h>

#include "platform/file.h"
#include "platform/format.h"
#include "sevrane/cryptox/base64.h"
#include "zarn/detail/client.h"
#include "zarn/unit_env.h"

namespace zarn {

using platform::Failf;

namespace {

struct EnvReply {
  std::string tempDirectory;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("tempDirectory", &EnvReply::tempDirectory));
  }
};

struct ClientReply {
  std::string client_id;
  std::string client_secret;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("client_id", &ClientReply::client_id),
                            platform::Field("client_secret", &ClientReply::client_secret));
  }
};

// A non-negative 63-bit number from the system's cryptographic generator: the token's message must not
// be guessable, or a captured signature could be replayed by whoever predicts the next one.
Result<std::uint64_t> RandomNumber() {
  std::uint64_t n = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n) != 1) {
    return Failf("zarn: cannot draw a random number");
  }
  return n & 0x7fffffffffffffffULL;
}

Result<std::string> LoadSharedKeysFolder(const std::string& location, const ClientOpts& opts) {
  auto client = httpClient(opts);
  if (!client) return Failf("cannot create http client: %v", client.error());
  auto req = http::NewRequest(platform::Context::Background(), "GET", location + "/api/agent/v1/env");
  if (!req) return Failf("cannot get the server environment: %v", req.error());
  auto resp = (*client)->Do(*req);
  if (!resp) return Failf("cannot get the server environment: %v", resp.error());
  auto body = platform::io::ReadAll(*resp->body);
  (void)resp->body->Close();
  if (!body) return Failf("cannot parse the server response: %v", body.error());
  auto env = platform::ParseJson<EnvReply>(*body);
  if (!env) return Failf("cannot parse the server response: %v", env.error());
  if (env->tempDirectory.empty()) return Failf("cannot get the server environment: empty response");
  return env->tempDirectory;
}

// POST <location>/idp/clients without a body, with authorization (when not empty), X-Unit-Name (when set)
// and the product token.
Result<OAuth2Client> regOAuth2Client(const ClientOpts& opts, const std::string& location,
                                     const std::string& authorization) {
  auto client = PLATFORM_TRY(httpClient(opts));
  auto req =
      PLATFORM_TRY(http::NewRequest(platform::Context::Background(), "POST", location + "/idp/clients"));
  if (!authorization.empty()) req.header.Set("Authorization", authorization);
  if (const std::string unit = UnitName(); !unit.empty()) req.header.Set("X-Unit-Name", unit);
  req.header.Set("User-Agent", std::string(kUserAgent));
  auto resp = PLATFORM_TRY(client->Do(req));
  ClientReply reply;
  PLATFORM_TRY(parseResponse(resp, reply));
  return OAuth2Client{.ID = std::move(reply.client_id), .Secret = std::move(reply.client_secret)};
}

}  // namespace

Result<Keypair> LoadKeysBytes(std::string privatePEM, std::string publicPEM) {
  if (privatePEM.empty() || publicPEM.empty()) return Failf("zarn: invalid key bytes");
  return Keypair{.keys = {.PrivatePEM = std::move(privatePEM), .PublicPEM = std::move(publicPEM)}};
}

Result<Keypair> LoadKeysFiles(const std::string& privatePath, const std::string& publicPath) {
  auto priv = platform::ReadFile(privatePath);
  if (!priv) return Failf("zarn: open private key file: %v", priv.error());
  auto pub = platform::ReadFile(publicPath);
  if (!pub) return Failf("zarn: open public key file: %v", pub.error());
  return LoadKeysBytes(std::move(*priv), std::move(*pub));
}

Result<OAuth2Client> AuthKeypair::authPerform(const std::string& location, const ClientOpts& opts) {
  if (pair_.keys.PrivatePEM.empty()) return Failf("zarn: invalid keypair");
  auto signer = PLATFORM_TRY(sevrane::rsax::CreateSigner(pair_.keys.PrivatePEM));
  const std::string message = platform::Sprintf("%s:%x", UnitName(), PLATFORM_TRY(RandomNumber()));
  const std::string signature = PLATFORM_TRY(signer->Sign(message));
  const std::string authorization = "Bearer pki." + sevrane::cryptox::Base64Encode(message) + "." +
                                    sevrane::cryptox::Base64Encode(signature);
  return regOAuth2Client(opts, location, authorization);
}

Result<OAuth2Client> AuthSharedKeypair::authPerform(const std::string& location, const ClientOpts& opts) {
  auto folder = LoadSharedKeysFolder(location, opts);
  if (!folder) return Failf("zarn: cannot load shared keys: %v", folder.error());
  auto pair = LoadKeysFiles(*folder + "/shared.prv", *folder + "/shared.pub");
  if (!pair) return Failf("zarn: cannot load shared keys: %v", pair.error());
  return AuthKeypair(std::move(*pair)).authPerform(location, opts);
}

Result<OAuth2Client> AuthUnitKeypair::authPerform(const std::string& location, const ClientOpts& opts) {
  const std::string dir = UnitEnv().Dirs.Data;
  std::error_code failed;
  const bool own =
      !dir.empty() && std::filesystem::exists(std::filesystem::path(dir) / kUnitPrivateKeyFile, failed);
  if (failed) return Failf("zarn: cannot load the unit's keys: %v", failed.message());
  if (!own) return AuthSharedKeypair().authPerform(location, opts);
  auto pair = LoadKeysFiles(dir + "/" + kUnitPrivateKeyFile, dir + "/" + kUnitPublicKeyFile);
  if (!pair) return Failf("zarn: cannot load the unit's keys: %v", pair.error());
  return AuthKeypair(std::move(*pair)).authPerform(location, opts);
}

}  // namespace zarn
