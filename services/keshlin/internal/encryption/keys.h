// The key material between the encryptors and the database: the master key's location, the data keys it
// protects and the storage that keeps them sealed.
//
//   auto snapshot = PLATFORM_TRY(storage.LoadCipherKeys(ctx, nullptr, location));
//   snapshot.EncryptionKeys.at(snapshot.DefaultKeyID);  // the key that seals new values
#pragma once

#include <map>
#include <string>

#include "keshlin/internal/monitoring/stopwatch.h"
#include "platform/context.h"
#include "platform/error.h"
#include "sevrane/aesgcm/aesgcm.h"

namespace keshlin::encryption {

// The unsealed data keys by ID and the ID of the one that seals; never changed once loaded.
struct CipherKeysSnapshot {
  std::map<std::string, sevrane::aesgcm::AES256Key> EncryptionKeys;
  std::string DefaultKeyID;
};

struct MasterKeyRead {
  sevrane::aesgcm::AES256Key Key;
  bool Generated = false;  // made by this call
};

// Where the master key lives (a key file, or a reference to the system credential store).
class MasterKeyLocation {
 public:
  virtual ~MasterKeyLocation() = default;
  // The master key, made (and stored) when there is none and mayGenerate is set; without it a missing key
  // is an error that names its file, so that data keys sealed under a lost key are never replaced.
  virtual platform::Result<MasterKeyRead> ReadOrGenerateMasterKey(bool mayGenerate) = 0;
};

class KeyStorage {
 public:
  virtual ~KeyStorage() = default;
  // Creates the first data key in an empty store, then opens every stored key with the master key.
  virtual platform::Result<CipherKeysSnapshot> LoadCipherKeys(const platform::Context& ctx,
                                                              const monitoring::TracingContext* tracing,
                                                              MasterKeyLocation& location) = 0;
};

}  // namespace keshlin::encryption
