/*
 * Wraps POSIX file calls so that each failure becomes a FileError with the step, the path and the
 * errno value. ReplaceFile builds on WriteNewFile, which creates, fills and flushes a file, and
 * then renames the result into place. Error numbers are captured before any cleanup, because
 * cleanup calls can change errno.
 */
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

namespace {
const Error kNotExist = Error::New("file does not exist");
}  // namespace

// Binding the reference needs no run-time initialisation, so Error::Derive elsewhere can take this
// address before kNotExist is constructed.
const Error& ErrNotExist = kNotExist;

namespace {

std::unexpected<Error> FailOn(std::string step, const std::filesystem::path& path, int number) {
  return Fail(Error::Make<FileError>(std::move(step), path.string(), number));
}

}  // namespace

std::string FileError::Message() const {
  return Sprintf("%s %s: %s", step, path, std::strerror(number));
}

bool FileError::Matches(const Error& target) const {
  return number == ENOENT && target.SameAs(ErrNotExist);
}

Result<void> RestrictToOwner(const std::filesystem::path& path) {
  if (::chmod(path.c_str(), static_cast<mode_t>(kOwnerOnly)) != 0) return FailOn("chmod", path, errno);
  return {};
}

Result<std::string> ReadFile(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!in) return FailOn("open", path, errno);
  std::string text;
  char buffer[16384];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, in.get())) text.append(buffer, n);
  // fread returns 0 both at the end and on an error; only ferror tells them apart.
  if (std::ferror(in.get())) return FailOn("read", path, errno);
  return text;
}

Result<void> WriteNewFile(const std::filesystem::path& path, std::string_view data,
                          std::filesystem::perms mode) {
  const auto bits = static_cast<mode_t>(mode & std::filesystem::perms::mask);
  // O_EXCL makes an existing path fail here, before the cleanup below can apply, so that cleanup
  // does not unlink a file that was already there.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits));
  if (fd.get() < 0) return FailOn("open", path, errno);
  const auto fail = [&](std::string step) {
    const int saved = errno;
    fd.reset();
    ::unlink(path.c_str());
    return FailOn(std::move(step), path, saved);
  };
  // The umask may have taken bits away.
  if (::fchmod(fd.get(), bits) != 0) return fail("chmod");
  // write may take only part of the data, so the loop goes on with the rest.
  while (!data.empty()) {
    const ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write");
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return fail("sync");
  // Released first so that neither the destructor nor the cleanup closes the same number twice.
  if (::close(fd.release()) != 0) return fail("close");
  return {};
}

Result<void> ReplaceFile(const std::filesystem::path& path, std::string_view data,
                         std::filesystem::perms mode, const std::filesystem::path& temp) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path fresh = temp;
  if (fresh.empty()) {
    // The process id separates processes and the counter separates calls within one. Staying
    // beside path keeps the rename on one file system.
    fresh = Sprintf("%s.%d.%d.tmp", path.string(), static_cast<int>(::getpid()),
                    static_cast<int>(counter.fetch_add(1)));
  } else {
    ::unlink(fresh.c_str());
  }
  PLATFORM_TRY(WriteNewFile(fresh, data, mode));
  if (::rename(fresh.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(fresh.c_str());
    return FailOn("rename", path, saved);
  }
  return {};
}

Result<void> MakeFolders(const std::filesystem::path& folder, mode_t mode) {
  std::filesystem::path path;
  // Builds the path one part at a time: "/a/b" tries "/", "/a" and "/a/b". An empty folder does
  // nothing and succeeds.
  for (const auto& part : folder) {
    path /= part;
    if (::mkdir(path.c_str(), mode) == 0) continue;
    int err = errno;
    struct stat info {};
    if (err == EEXIST) {
      // stat follows links, so a link to a folder counts as one.
      if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
      err = ENOTDIR;
    }
    return FailOn("mkdir", path, err);
  }
  return {};
}

}  // namespace platform
