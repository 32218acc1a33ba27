#include "platform/os/removal.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/file.h"
#include "platform/format.h"
#include "platform/os/registry.h"

namespace platform::os {

namespace stdfs = std::filesystem;

namespace {

RemoveFunc& Remover() {
  static RemoveFunc fn = RemoveAllNow;
  return fn;
}

}  // namespace

Result<void> RemoveAllNow(std::string_view path) {
  std::error_code ec;
  stdfs::remove_all(stdfs::path(path), ec);
  if (ec) return Failf("remove %s: %s", path, ec.message());
  return {};
}

Result<void> RemoveAll(std::string_view path) {
  return Remover()(path);
}

RemoveFunc SetRemoveFunc(RemoveFunc fn) {
  std::swap(Remover(), fn);
  return fn;
}

std::string PendingDeletionsFile() {
  return (stdfs::path(RegistryFolder()) / "pending-deletions").string();
}

Result<void> DeleteAtNextStart(std::string_view path) {
  if (path.empty() || path.find_first_of("\r\n") != std::string_view::npos) {
    return Failf("delete at next start: invalid path %q", path);
  }
  std::error_code ec;
  stdfs::create_directories(RegistryFolder(), ec);
  if (ec) return Failf("delete at next start: mkdir %s: %s", RegistryFolder(), ec.message());
  std::ofstream out(PendingDeletionsFile(), std::ios::app | std::ios::binary);
  out << path << '\n';
  out.flush();
  if (!out) return Failf("delete at next start: write %s", PendingDeletionsFile());
  return {};
}

Result<void> RunPendingDeletions() {
  auto list = ReadFile(PendingDeletionsFile());
  if (!list) {
    if (Is(list.error(), ErrNotExist)) return {};
    return Fail(list.error());
  }
  Result<void> first;
  std::string_view rest = *list;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty()) continue;
    std::error_code ec;
    stdfs::remove(stdfs::path(line), ec);
    if (ec && first) first = Failf("delete %s: %s", line, ec.message());
  }
  std::error_code ec;
  stdfs::remove(PendingDeletionsFile(), ec);
  if (ec && first) first = Failf("remove %s: %s", PendingDeletionsFile(), ec.message());
  return first;
}

}  // namespace platform::os
