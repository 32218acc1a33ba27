#include "platform/file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include "platform/format.h"

namespace platform {

namespace {
const Error kNotExist = Error::New("file does not exist");
}  // namespace

const Error& ErrNotExist = kNotExist;

Result<std::string> ReadFile(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!in) {
    const int err = errno;
    Error failure = Errorf("open %s: %s", path.string(), std::strerror(err));
    if (err == ENOENT) failure = WithKind(std::move(failure), ErrNotExist);
    return Fail(std::move(failure));
  }
  std::string text;
  char buffer[16384];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, in.get())) text.append(buffer, n);
  if (std::ferror(in.get())) return Failf("read %s: %s", path.string(), std::strerror(errno));
  return text;
}

Result<void> MakeFolders(const std::filesystem::path& folder, mode_t mode) {
  std::filesystem::path path;
  for (const auto& part : folder) {
    path /= part;
    if (::mkdir(path.c_str(), mode) == 0) continue;
    int err = errno;
    struct stat info {};
    if (err == EEXIST) {
      if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
      err = ENOTDIR;
    }
    return Failf("mkdir %s: %s", path.string(), std::strerror(err));
  }
  return {};
}

}  // namespace platform
