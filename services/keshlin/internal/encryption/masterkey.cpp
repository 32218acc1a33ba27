// The two master-key locations: a key file, and a reference file naming a credential-store entry.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "keshlin/internal/encryption/detail/log.h"
#include "keshlin/internal/encryption/encryption.h"
#include "keshlin/internal/encryption/hash.h"
#include "keshlin/internal/utils/utils.h"
#include "platform/file.h"
#include "platform/text.h"
#include "sevrane/cryptox/base64.h"

namespace keshlin::encryption {
namespace {

namespace aesgcm = sevrane::aesgcm;
using detail::Logf;
using platform::Fail;
using platform::Failf;
using platform::Result;
using skelmar::LevelError;
using skelmar::LevelInfo;

// The "|" is no Base64 character, so the text of a plain key can't be taken for a reference.
constexpr std::string_view kReferencePrefix = "SystemCredentialsStorage|";
constexpr std::size_t kMaxLine = 64 * 1024;

// Gives both locations the same message; they lift the error out of the result and return it as
// their own.
Result<void> RefuseToGenerate(const std::string& path) {
  return Failf("master key file not found while the database holds data keys: %s", path);
}

// The file's one meaningful line: lines are trimmed, empty ones and comments ("#") dropped.
Result<std::string> readFileContent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failf("open %s: %s", path, std::strerror(errno));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // An overlong line ends the reading, but the lines kept before it still count.
    if (line.size() > kMaxLine) break;
    std::string trimmed(platform::text::TrimSpace(line));
    if (trimmed.empty() || trimmed.front() == '#') continue;
    lines.push_back(std::move(trimmed));
  }
  // Two or more lines fail just like none, since nothing would tell which one is the key. A "#
  // note" line, an empty line and one key line are accepted; two key lines are not.
  if (lines.size() != 1) return Failf("empty file content: %s", path);
  return lines.front();
}

// text in path's temporary file (owner only, flushed), then renamed over path: a reader sees the old file or
// the new one, never none.
Result<void> safeReplace(const std::string& path, std::string_view text,
                         const std::shared_ptr<skelmar::Skelmar>& log) {
  // The temporary file lies in the same folder as path, so the rename stays within one file
  // system. Only a failure of the rename step gets its own message here; errors of the earlier
  // steps pass through unchanged.
  if (auto r = platform::ReplaceFile(path, text, platform::kOwnerOnly, path + ".tmp"); !r) {
    const auto* file = platform::As<platform::FileError>(r.error());
    if (file != nullptr && file->step == "rename")
      return Failf("Failed to rename master key: %v", std::strerror(file->number));
    return r;
  }
  Logf(log, LevelInfo, "Permissions of file with master key have been minimized successfully");
  return {};
}

Result<aesgcm::AES256Key> readMasterKeyFile(const std::string& path) {
  const std::string content = PLATFORM_TRY(readFileContent(path));
  if (!utils::IsValidBase64Text(content).first) return Failf("invalid master key file encoding: %s", path);
  auto decoded = sevrane::cryptox::Base64Decode(content);
  if (!decoded) return Failf("master key file decoding failed: %s: %v", path, decoded.error());
  auto key = aesgcm::AES256MakeKey(*decoded);
  if (!key) return Failf("failed to read key from master key file: %v", key.error());
  return key;
}

// Keeps the key itself, as Base64, in the file. The first successful read is cached in MasterKey,
// so later changes to the file go unnoticed by this object, while a failed read is not remembered
// and the next call tries again. The cache has no lock, so calls on one object must not overlap.
class masterKeyFileLocation final : public MasterKeyLocation {
 public:
  masterKeyFileLocation(std::string fileName, bool readOnly, std::string dirName,
                        std::shared_ptr<skelmar::Skelmar> logger)
      : FileName(std::move(fileName)),
        ReadOnly(readOnly),
        DirName(std::move(dirName)),
        logger_(std::move(logger)) {}

  Result<MasterKeyRead> ReadOrGenerateMasterKey(bool mayGenerate) override {
    // Generated is false here even if an earlier call made the key: only the call that created it
    // reports so.
    if (MasterKey) return MasterKeyRead{*MasterKey, false};
    auto path = utils::GetFilePath(DirName, FileName);
    if (!path) return Failf("invalid master key file name: %v", path.error());
    const bool exists = PLATFORM_TRY(utils::FileExist(*path));
    bool generated = false;
    if (!exists) {
      // Tested before mayGenerate, so a read-only location never creates a file, whatever the
      // caller allows.
      if (ReadOnly) return Failf("read-only file with master key not found: %s", *path);
      if (!mayGenerate) return Fail(RefuseToGenerate(*path).error());
      PLATFORM_TRY(generate(*path));
      generated = true;
    }
    // A new key is also read back from the file, so the caller gets the key that was really
    // stored, and a file that can't be read back shows up before the key is used.
    auto key = PLATFORM_TRY(readMasterKeyFile(*path));
    Logf(logger_, LevelInfo, "Master key file path: '%s', ID: %s, generated: %v", *path, key.ID, generated);
    MasterKey = key;
    return MasterKeyRead{key, generated};
  }

 private:
  Result<void> generate(const std::string& path) {
    const auto key = PLATFORM_TRY(aesgcm::AES256GenerateNewKey());
    if (auto r = safeReplace(path, utils::Base64Encode(key.Data), logger_); !r) {
      Logf(logger_, LevelError, "Failed to generate file with master key: %v", r.error());
      return r;
    }
    Logf(logger_, LevelInfo, "Generated master key with ID: %s", key.ID);
    return {};
  }

  std::string FileName;
  bool ReadOnly;
  std::string DirName;
  std::optional<aesgcm::AES256Key> MasterKey;
  std::shared_ptr<skelmar::Skelmar> logger_;
};

// The credential store's operations, each on a freshly opened store.
class systemCredentials {
 public:
  explicit systemCredentials(KeyringOpener open) : open_(std::move(open)) {}

  // The reference text of a new entry holding text.
  Result<std::string> write(std::string_view text) const {
    // A fresh random name gives each write an entry of its own, so the entry that an existing
    // reference file points to is not overwritten.
    auto name = GenerateSecretAsUUID();
    if (!name) return Failf("can't create uuid: %v", name.error());
    auto ring = open_();
    if (!ring) return Failf("can't open system credential storage: %v", ring.error());
    if (auto r = (*ring)->Set(*name, text); !r)
      return Failf("can't store credentials in system credential storage: %v", r.error());
    return std::string(kReferencePrefix) + *name;
  }

  Result<std::string> read(std::string_view reference) const {
    std::string_view name = reference;
    // The prefix is optional: "SystemCredentialsStorage|abc" and "abc" both look up the entry
    // "abc".
    if (name.starts_with(kReferencePrefix)) name.remove_prefix(kReferencePrefix.size());
    auto ring = open_();
    if (!ring) return Failf("can't open system credential storage: %v", ring.error());
    auto data = (*ring)->Get(name);
    if (!data) return Failf("can't find credentials with specified id: %v", data.error());
    return data;
  }

 private:
  KeyringOpener open_;
};

// Keeps only a reference in the file and the key in the credential store. Both are needed to get
// the key back: the file alone holds no key, and without it nothing here tells which entry to
// read. Caching works as in masterKeyFileLocation, again without a lock.
class systemKeyFileLocation final : public MasterKeyLocation {
 public:
  systemKeyFileLocation(std::string fileName, std::string dirName, KeyringOpener open,
                        std::shared_ptr<skelmar::Skelmar> logger)
      : FileName(std::move(fileName)),
        DirName(std::move(dirName)),
        store_(std::move(open)),
        logger_(std::move(logger)) {}

  Result<MasterKeyRead> ReadOrGenerateMasterKey(bool mayGenerate) override {
    if (MasterKey) return MasterKeyRead{*MasterKey, false};
    if (FileName.empty()) return Failf("encryption/config: name of file with master key is not given");
    const std::string path = PLATFORM_TRY(utils::GetFilePath(DirName, FileName));
    const bool exists = PLATFORM_TRY(utils::FileExist(path));
    bool generated = false;
    if (!exists) {
      // Without this stop, a lost reference file would lead to a new key that can't open the data
      // keys sealed under the old one.
      if (!mayGenerate) return Fail(RefuseToGenerate(path).error());
      PLATFORM_TRY(generate(path));
      generated = true;
    }
    auto key = PLATFORM_TRY(readThroughReference(path));
    MasterKey = key;
    Logf(logger_, LevelInfo, "Master key file path: '%s', ID: %s, generated: %v", path, key.ID, generated);
    return MasterKeyRead{key, generated};
  }

 private:
  Result<void> generate(const std::string& path) {
    const auto key = PLATFORM_TRY(aesgcm::AES256GenerateNewKey());
    // The entry is stored before the file that names it. If the file can't be written, an unused
    // entry stays behind; the other order could leave a file that refers to nothing.
    const std::string reference = PLATFORM_TRY(store_.write(utils::Base64Encode(key.Data)));
    PLATFORM_TRY(safeReplace(path, reference, logger_));
    if (logger_) logger_->Info("Generated master key", "id", key.ID);
    return {};
  }

  // Reads the key by way of the store, first turning a plain key file into a reference if need be.
  // That happens once per file: the next read finds the prefix and skips the branch.
  Result<aesgcm::AES256Key> readThroughReference(const std::string& path) {
    std::string content = PLATFORM_TRY(readFileContent(path));
    if (!content.starts_with(kReferencePrefix)) {
      // A plain key file: its key moves into the store, and the file becomes a reference to it. A text that
      // is no key is refused before anything changes.
      if (!utils::IsValidBase64Text(content).first)
        return Failf("encryption/config: invalid file format: %s: %v", path,
                     "not a reference or a Base64 key");
      // Until the file is replaced, the key still stands in it, so a failure of either step does
      // not lose it: a failed store write leaves the file untouched, and a failed replacement
      // leaves the old content.
      const std::string reference = PLATFORM_TRY(store_.write(content));
      PLATFORM_TRY(safeReplace(path, reference, logger_));
      // From here on a converted file is handled like any other reference, so the key returned has
      // already made the trip through the store.
      content = reference;
    }
    const std::string text = PLATFORM_TRY(store_.read(content));
    auto decoded = sevrane::cryptox::Base64Decode(text);
    if (!decoded) return Failf("encryption/config: invalid file format: %s: %v", path, decoded.error());
    // The last check on the key: text that is valid Base64 but makes no AES-256 key fails here.
    auto key = aesgcm::AES256MakeKey(*decoded);
    if (!key) return Failf("encryption/config: invalid file format: %v", key.error());
    if (logger_) logger_->Info("Load master key", "id", key->ID);
    return key;
  }

  std::string FileName;
  std::string DirName;
  std::optional<aesgcm::AES256Key> MasterKey;
  systemCredentials store_;
  std::shared_ptr<skelmar::Skelmar> logger_;
};

}  // namespace

// Touches no file and checks no argument; a bad name or a missing file comes up at the first
// ReadOrGenerateMasterKey.
std::unique_ptr<MasterKeyLocation> NewMasterKeyFileLocation(std::string fileName, bool readOnly,
                                                            std::string dirName,
                                                            std::shared_ptr<skelmar::Skelmar> logger) {
  return std::make_unique<masterKeyFileLocation>(std::move(fileName), readOnly, std::move(dirName),
                                                 std::move(logger));
}

// Takes no read-only flag, because reading may itself rewrite the file when it still holds a plain
// key.
std::unique_ptr<MasterKeyLocation> NewSystemKeyFileLocation(std::string fileName, std::string dirName,
                                                            KeyringOpener openKeyring,
                                                            std::shared_ptr<skelmar::Skelmar> logger) {
  return std::make_unique<systemKeyFileLocation>(std::move(fileName), std::move(dirName),
                                                 std::move(openKeyring), std::move(logger));
}

// Whether the credential store can be opened here: only the unavailable-backend error says no.
bool SystemCredentialsSupported(const KeyringOpener& open) {
  auto ring = open();
  // Any other error counts as support, so a store that exists but fails is not mistaken for an
  // absent one. The opener from CredentialFileKeyring only builds an object, so with it the answer
  // is yes even before the file exists.
  return ring || !platform::Is(ring.error(), ErrKeyringUnavailable);
}

}  // namespace keshlin::encryption
