// The agent core's store of whole state and settings files (registration, keys, client secrets, unit files,
// unit process files). Values are YAML documents of records; a file is replaced by writing a temporary file
// beside it and renaming that over the old one, so a reader sees the old content or the new, never a part.
// In read-only mode nothing is written or erased.
//
//   storage::FileStorage files(/*readOnly=*/false);
//   PLATFORM_TRY(files.Store(fs::DataFile("reg.yml"), registration));
//   std::vector<UnitFile> units;
//   PLATFORM_TRY(files.LoadMany(fs::StateDir() + "/*.unit", units));
//
// Callers pass full paths; failures read as the operation's message, ": " and the cause
// ("file storage store '/x/reg.yml': operation restricted in read only mode").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/error.h"
#include "platform/record.h"
#include "platform/time.h"
#include "platform/yaml.h"

namespace ovmera::storage {

using platform::Result;

// "operation restricted in read only mode".
extern const platform::Error& ErrReadOnly;

// Fills a value from a file's YAML document.
using Decoder = std::function<Result<void>(const platform::YamlDocument&)>;

// A list that LoadMany replaces: Reset makes n fresh elements, Decode fills element i.
class ListTarget {
 public:
  virtual ~ListTarget() = default;
  virtual void Reset(std::size_t n) = 0;
  virtual Result<void> Decode(std::size_t i, const platform::YamlDocument& doc) = 0;
};

// What Stat tells of a file (links followed).
struct FileInfo {
  std::string Name;
  std::int64_t Size = 0;
  // The type and permission bits.
  std::uint32_t Mode = 0;
  platform::Time ModTime;
  bool IsDir = false;
};

class Storage {
 public:
  virtual ~Storage() = default;

  // The paths folder/name of the files (not folders) in pattern's folder whose names match pattern's last
  // part ("*", "?" and bracketed classes), in name order.
  virtual Result<std::vector<std::string>> Enum(std::string_view pattern) const = 0;
  // Removes the file; a missing file is success.
  virtual Result<void> Erase(std::string_view path) = 0;
  // False only when the file does not exist.
  virtual bool Exists(std::string_view path) const = 0;
  // Decodes the file's YAML; an empty or missing file leaves the value as it is.
  virtual Result<void> Load(std::string_view path, const Decoder& into) const = 0;
  // Replaces list by one element per file that Enum(pattern) gives, each loaded from its file in turn; stops
  // at the first failure.
  virtual Result<void> LoadMany(std::string_view pattern, ListTarget* list) const = 0;
  // The file's bytes; a missing file gives none and no error.
  virtual Result<std::string> LoadRaw(std::string_view path) const = 0;
  virtual bool ReadOnly() const = 0;
  // Renames the file, replacing one at newpath; allowed in read-only mode.
  virtual Result<void> Rename(std::string_view oldpath, std::string_view newpath) = 0;
  // Writes the value as YAML, as StoreRaw does.
  virtual Result<void> Store(std::string_view path, const platform::record::Value& value) = 0;
  // Replaces the file by bytes, creating its folders.
  virtual Result<void> StoreRaw(std::string_view path, std::string_view bytes) = 0;

  // The typed forms of Load, LoadMany and Store.
  template <class T>
  requires(!std::is_convertible_v<T&, const Decoder&>) Result<void> Load(std::string_view path, T& value)
  const {
    return Load(path, Decoder([&value](const platform::YamlDocument& doc) { return doc.ReadInto(value); }));
  }
  template <class T>
  Result<void> LoadMany(std::string_view pattern, std::vector<T>& list) const {
    VectorTarget<T> target(list);
    return LoadMany(pattern, &target);
  }
  template <class T>
  requires(!std::is_same_v<T, platform::record::Value>) Result<void> Store(std::string_view path,
                                                                           const T& value) {
    return Store(path, platform::record::Write(value, platform::record::Format::kYaml));
  }

 private:
  template <class T>
  class VectorTarget final : public ListTarget {
   public:
    explicit VectorTarget(std::vector<T>& list) : list_(list) {}
    void Reset(std::size_t n) override { list_ = std::vector<T>(n); }
    Result<void> Decode(std::size_t i, const platform::YamlDocument& doc) override {
      return doc.ReadInto(list_[i]);
    }

   private:
    std::vector<T>& list_;
  };
};

// The storage that can tell a file's information.
class Stater {
 public:
  virtual ~Stater() = default;
  virtual Result<FileInfo> Stat(std::string_view path) const = 0;
};

// Files on the local file system. Folders it creates get mode 0700 and files 0600. Each store writes its
// own temporary file "<path>.<unix seconds>.<process id>-<n>", flushed to disk before it is renamed into
// place and removed when the store fails.
class FileStorage final : public Storage, public Stater {
 public:
  explicit FileStorage(bool readOnly) : readOnly_(readOnly) {}

  using Storage::Load;
  using Storage::LoadMany;
  using Storage::Store;

  Result<std::vector<std::string>> Enum(std::string_view pattern) const override;
  Result<void> Erase(std::string_view path) override;
  bool Exists(std::string_view path) const override;
  Result<void> Load(std::string_view path, const Decoder& into) const override;
  Result<void> LoadMany(std::string_view pattern, ListTarget* list) const override;
  Result<std::string> LoadRaw(std::string_view path) const override;
  bool ReadOnly() const override { return readOnly_; }
  Result<void> Rename(std::string_view oldpath, std::string_view newpath) override;
  Result<void> Store(std::string_view path, const platform::record::Value& value) override;
  Result<void> StoreRaw(std::string_view path, std::string_view bytes) override;
  Result<FileInfo> Stat(std::string_view path) const override;

 private:
  bool readOnly_;
};

}  // namespace ovmera::storage
