#include "ovmera/internal/storage/storage.h"

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "ovmera/internal/errors/errors.h"
#include "platform/file.h"
#include "platform/format.h"

namespace ovmera::storage {

namespace {

namespace stdfs = std::filesystem;
using platform::Error;
using platform::Errorf;
using platform::Fail;

const Error kReadOnly = Error::New("operation restricted in read only mode");

Error SystemError(std::string_view op, std::string_view path, int err) {
  return Errorf("%s %s: %s", op, path, std::strerror(err));
}

// The pattern's folder ("." when it has none) and the pattern its file names must match.
struct Pattern {
  std::string folder;
  std::string name;
  bool has_folder = false;
};

Pattern SplitPattern(std::string_view pattern) {
  const auto slash = pattern.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(pattern), false};
  // A pattern right under the root keeps its leading slash as the folder.
  return {std::string(pattern.substr(0, std::max<std::size_t>(slash, 1))),
          std::string(pattern.substr(slash + 1)), true};
}

// The matching file names of the pattern's folder, in name order.
Result<std::vector<std::string>> MatchingNames(const Pattern& p) {
  std::error_code ec;
  stdfs::directory_iterator it(p.folder, ec);
  if (ec) return platform::Failf("open %s: %s", p.folder, ec.message());
  std::vector<std::string> names;
  for (const stdfs::directory_iterator end; it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) continue;
    std::string name = it->path().filename().string();
    if (::fnmatch(p.name.c_str(), name.c_str(), 0) == 0) names.push_back(std::move(name));
  }
  if (ec) return platform::Failf("read %s: %s", p.folder, ec.message());
  std::sort(names.begin(), names.end());
  return names;
}

std::string JoinName(const Pattern& p, const std::string& name) {
  if (!p.has_folder) return name;
  return p.folder == "/" ? "/" + name : p.folder + "/" + name;
}

std::atomic<std::uint64_t> temp_counter{0};

// A temporary name of this store's own: "<path>.<unix seconds>.<process id>-<n>".
std::string TempName(std::string_view path) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return platform::Sprintf("%s.%d.%d-%d", path, seconds.count(), static_cast<int>(::getpid()),
                           temp_counter.fetch_add(1) + 1);
}

}  // namespace

const Error& ErrReadOnly = kReadOnly;

Result<void> FileStorage::StoreRaw(std::string_view path, std::string_view bytes) {
  const std::string message = platform::Sprintf("file storage store '%s'", path);
  if (readOnly_) return Fail(errors::Wrap(ErrReadOnly, message));
  const stdfs::path folder = stdfs::path(path).parent_path();
  if (!folder.empty()) {
    if (auto made = platform::MakeFolders(folder, 0700); !made) {
      return Fail(errors::Wrap(made.error(), "create path to file", message));
    }
  }
  const std::string temp = TempName(path);
  if (auto replaced = platform::ReplaceFile(std::string(path), bytes, platform::kOwnerOnly, temp);
      !replaced) {
    const auto* file = platform::As<platform::FileError>(replaced.error());
    if (file != nullptr && file->step == "rename") {
      const Error failure = Errorf("rename %s %s: %s", temp, path, std::strerror(file->number));
      return Fail(errors::Wrap(failure, "commit file", message));
    }
    return Fail(errors::Wrap(replaced.error(), "write temporary file", message));
  }
  return {};
}

Result<void> FileStorage::Store(std::string_view path, const platform::record::Value& value) {
  return StoreRaw(path, platform::EmitYaml(value));
}

Result<std::string> FileStorage::LoadRaw(std::string_view path) const {
  auto bytes = platform::ReadFile(std::string(path));
  if (bytes) return bytes;
  if (platform::Is(bytes.error(), platform::ErrNotExist)) return std::string();
  return platform::Failf("file storage load '%s': %w", path, bytes.error());
}

Result<void> FileStorage::Load(std::string_view path, const Decoder& into) const {
  const std::string bytes = PLATFORM_TRY(LoadRaw(path));
  if (bytes.empty()) return {};
  auto doc = platform::YamlDocument::Parse(bytes);
  if (!doc) return platform::Failf("file storage load '%s': %w", path, doc.error());
  if (auto decoded = into(*doc); !decoded) {
    return platform::Failf("file storage load '%s': %w", path, decoded.error());
  }
  return {};
}

Result<std::vector<std::string>> FileStorage::Enum(std::string_view pattern) const {
  const Pattern p = SplitPattern(pattern);
  auto names = MatchingNames(p);
  if (!names) return platform::Failf("file storage enum '%s': %w", p.folder, names.error());
  std::vector<std::string> paths;
  paths.reserve(names->size());
  for (const std::string& name : *names) paths.push_back(JoinName(p, name));
  return paths;
}

Result<void> FileStorage::LoadMany(std::string_view pattern, ListTarget* list) const {
  const Pattern p = SplitPattern(pattern);
  const std::string message = platform::Sprintf("file storage load many from '%s'", p.folder);
  auto names = MatchingNames(p);
  if (!names) return Fail(errors::Wrap(names.error(), message));
  if (list == nullptr) return Fail(errors::Wrap(Errorf("data is not a pointer"), message));
  list->Reset(names->size());
  for (std::size_t i = 0; i < names->size(); ++i) {
    PLATFORM_TRY(Load(JoinName(p, (*names)[i]),
                      [&](const platform::YamlDocument& doc) { return list->Decode(i, doc); }));
  }
  return {};
}

Result<void> FileStorage::Erase(std::string_view path) {
  const std::string message = platform::Sprintf("file storage erase '%s'", path);
  if (readOnly_) return Fail(errors::Wrap(ErrReadOnly, message));
  const std::string file(path);
  if (::remove(file.c_str()) != 0 && errno != ENOENT) {
    return Fail(errors::Wrap(SystemError("remove", file, errno), message));
  }
  return {};
}

bool FileStorage::Exists(std::string_view path) const {
  struct stat info {};
  return ::stat(std::string(path).c_str(), &info) == 0 || errno != ENOENT;
}

Result<void> FileStorage::Rename(std::string_view oldpath, std::string_view newpath) {
  if (::rename(std::string(oldpath).c_str(), std::string(newpath).c_str()) != 0) {
    return platform::Failf("file storage move: rename %s %s: %s", oldpath, newpath, std::strerror(errno));
  }
  return {};
}

Result<FileInfo> FileStorage::Stat(std::string_view path) const {
  const std::string file(path);
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    return Fail(errors::Wrap(SystemError("stat", file, errno), "file storage stat"));
  }
  FileInfo out;
  out.Name = stdfs::path(file).filename().string();
  out.Size = info.st_size;
  out.Mode = info.st_mode;
  out.ModTime = platform::Time(std::chrono::duration_cast<platform::Time::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  out.IsDir = S_ISDIR(info.st_mode);
  return out;
}

}  // namespace ovmera::storage
