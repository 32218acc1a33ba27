// The ways a unit authenticates to the agent core when it connects: a key pair whose signed "pki." token
// buys an OAuth2 client, the agent core's shared key pair, which it hands out to its own units, and the
// unit's own key pair when the agent core gave it one.
#pragma once

#include <memory>
#include <string>

#include "platform/error.h"
#include "sevrane/cryptox/rsax/rsax.h"
#include "zarn/client.h"

namespace zarn {

struct Keypair {
  sevrane::rsax::Keys keys;  // PEM; only the private key signs
};

// Both keys must be non-empty: "zarn: invalid key bytes".
platform::Result<Keypair> LoadKeysBytes(std::string privatePEM, std::string publicPEM);
platform::Result<Keypair> LoadKeysFiles(const std::string& privatePath, const std::string& publicPath);

// Signs "<unit>:<random hex>" with the private key and registers an OAuth2 client with the resulting
// "Bearer pki.<message>.<signature>" value.
class AuthKeypair final : public AuthMethod {
 public:
  explicit AuthKeypair(Keypair pair) : pair_(std::move(pair)) {}
  Result<OAuth2Client> authPerform(const std::string& location, const ClientOpts& opts) override;

 private:
  Keypair pair_;
};

// Fetches the shared key pair's folder from the agent core's environment and acts as AuthKeypair.
class AuthSharedKeypair final : public AuthMethod {
 public:
  Result<OAuth2Client> authPerform(const std::string& location, const ClientOpts& opts) override;
};

// The files of the unit's own key pair in its data folder (AGENT_UNIT_DATA_DIR).
inline constexpr const char* kUnitPrivateKeyFile = "unit.prv";
inline constexpr const char* kUnitPublicKeyFile = "unit.pub";

// The unit's own key pair, which the agent core lays in the unit's data folder before it starts the unit
// (the shared key no longer signs for a unit that has one), as AuthKeypair; without the private key file
// the shared key pair. A pair that cannot be read fails with "zarn: cannot load the unit's keys: %v".
class AuthUnitKeypair final : public AuthMethod {
 public:
  Result<OAuth2Client> authPerform(const std::string& location, const ClientOpts& opts) override;
};

}  // namespace zarn
