#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/fd.h"
#include "platform/format.h"

namespace platform {

Result<std::string> ReadFile(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!in) return Failf("open %s: %s", path.string(), std::strerror(errno));
  std::string text;
  char buffer[16384];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, in.get())) text.append(buffer, n);
  if (std::ferror(in.get())) return Failf("read %s: %s", path.string(), std::strerror(errno));
  return text;
}

Result<void> ReplaceFile(const std::filesystem::path& path, std::string_view data,
                         std::filesystem::perms mode) {
  static std::atomic<unsigned> counter{0};
  const std::string temp = platform::Sprintf("%s.%d.%d.tmp", path.string(), static_cast<int>(::getpid()),
                                             static_cast<int>(counter.fetch_add(1)));
  const auto bits = static_cast<mode_t>(mode & std::filesystem::perms::mask);
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits));
  if (fd.get() < 0) return Failf("open %s: %s", temp, std::strerror(errno));
  const auto fail = [&](std::string_view step, const std::string& name) {
    const int saved = errno;
    fd.reset();
    ::unlink(temp.c_str());
    return Failf("%s %s: %s", step, name, std::strerror(saved));
  };
  // The umask may have taken bits away.
  if (::fchmod(fd.get(), bits) != 0) return fail("chmod", temp);
  while (!data.empty()) {
    const ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write", temp);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return fail("sync", temp);
  if (::close(fd.release()) != 0) return fail("close", temp);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("rename", path.string());
  return {};
}

}  // namespace platform
