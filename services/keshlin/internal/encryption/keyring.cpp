/*
 * Keeps named secrets as Base64 text in one JSON object on disk. Set loads the whole object,
 * changes one entry and writes everything back, while Get loads it and decodes one entry. Both
 * rely on Load to tell a file that does not exist yet from one that can't be used.
 */
#include "keshlin/internal/encryption/keyring.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/file.h"
#include "platform/format.h"
#include "platform/record.h"
#include "sevrane/cryptox/base64.h"

namespace keshlin::encryption {
namespace {

using platform::Fail;
using platform::Failf;
using platform::Result;

constexpr int kCredTypeGeneric = 1;
constexpr int kCredPersistLocalMachine = 2;

std::string TargetName(std::string_view name) {
  return platform::Sprintf("keyring:%s:%s", kKeyringService, name);
}

// Entries by target name: {"type": 1, "persist": 2, "blob": "<Base64 of the data>"}.
class CredentialFileImpl final : public Keyring {
 public:
  explicit CredentialFileImpl(std::string path) : path_(std::move(path)) {}

  // An entry of the same name is overwritten. A malformed file fails in Load, before the write, so
  // its content is left as it is.
  Result<void> Set(std::string_view name, std::string_view data) override {
    auto entries = PLATFORM_TRY(Load());
    entries[TargetName(name)] = {{"type", kCredTypeGeneric},
                                 {"persist", kCredPersistLocalMachine},
                                 {"blob", sevrane::cryptox::Base64Encode(data)}};
    return platform::ReplaceFile(path_, entries.dump(), platform::kOwnerOnly);
  }

  Result<std::string> Get(std::string_view name) override {
    const auto entries = PLATFORM_TRY(Load());
    const auto it = entries.find(TargetName(name));
    // An entry without a text blob counts as not found; one whose blob is not valid Base64 gets
    // its own error below.
    if (it == entries.end() || !it->is_object() || !it->contains("blob") || !(*it)["blob"].is_string())
      return Fail(ErrKeyringItemNotFound);
    auto blob = sevrane::cryptox::Base64Decode((*it)["blob"].get<std::string>());
    if (!blob) return Failf("credential file %s: entry %s: %w", path_, TargetName(name), blob.error());
    return *blob;
  }

 private:
  Result<nlohmann::json> Load() const {
    auto text = platform::ReadFile(path_);
    if (!text) {
      // No file means an empty store, so the first Set can create it and Get reports a missing
      // item.
      if (platform::Is(text.error(), platform::ErrNotExist)) return nlohmann::json::object();
      return Fail(text.error());
    }
    auto parsed = platform::ParseJsonOrDiscarded(*text);
    if (parsed.is_discarded() || !parsed.is_object()) return Failf("credential file %s: malformed", path_);
    return parsed;
  }

  const std::string path_;
};

}  // namespace

KeyringOpener CredentialFileKeyring(std::string path) {
  return [path = std::move(path)]() -> Result<std::unique_ptr<Keyring>> {
    return std::make_unique<CredentialFileImpl>(path);
  };
}

}  // namespace keshlin::encryption
