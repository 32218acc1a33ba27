// The system credential store that holds the master key of the "system" encryptor.
//
// Entries are generic credentials named "keyring:Quenlor:<entry name>" whose data is the key's Base64 text.
// Here the store is an owner-only credential file in the service's data folder; every operation opens it
// anew, so nothing is shared between calls.
//
//   auto ring = PLATFORM_TRY(opener());          // ErrKeyringUnavailable: fall back to a key file
//   PLATFORM_TRY(ring->Set(name, keyText));
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace keshlin::encryption {

// No allowed store is available on this machine.
inline const platform::Error ErrKeyringUnavailable =
    platform::Error::New("Specified keyring backend not available");
// The entry does not exist.
inline const platform::Error ErrKeyringItemNotFound =
    platform::Error::New("The specified item could not be found in the keyring");

inline constexpr std::string_view kKeyringService = "Quenlor";

class Keyring {
 public:
  virtual ~Keyring() = default;
  virtual platform::Result<void> Set(std::string_view name, std::string_view data) = 0;
  virtual platform::Result<std::string> Get(std::string_view name) = 0;
};

using KeyringOpener = std::function<platform::Result<std::unique_ptr<Keyring>>()>;

// The credential file at path (made on the first write, mode 0600, replaced atomically on every write).
KeyringOpener CredentialFileKeyring(std::string path);

// The file's name in the data folder.
inline constexpr std::string_view kCredentialFileName = "system-credentials.json";

}  // namespace keshlin::encryption
