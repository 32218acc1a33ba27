/*
 * Appends data to one named file and, before a write that would take it past its limit, closes it,
 * renames it with the suffix "_prev" and opens the name anew. openDoubleFile opens the file first
 * and hands descriptor and size to the writer, so a failed open is reported before a writer
 * exists. Write and Close hold one mutex throughout, and the private helpers rely on it being
 * held.
 */
#include "ovmera/internal/units/double_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/fd.h"
#include "platform/format.h"

namespace ovmera::units {

using platform::Error;
using platform::Fail;
using platform::Failf;
using platform::Result;
using platform::UniqueFd;

const Error ErrFileClosed = Error::New("file already closed");

namespace {

const Error ErrInvalid = Error::New("invalid argument");

struct openedFile {
  UniqueFd fd;
  std::int64_t size = 0;
};

Result<openedFile> openUnderlyingFile(const std::string& name, mode_t perm) {
  // O_APPEND puts writes at the file's end even when others write to it too, and O_CLOEXEC closes
  // the descriptor when a child process executes another program.
  UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, perm));
  if (fd.get() < 0) return Failf("open %s: %s", name, std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Failf("stat %s: %s", name, std::strerror(errno));
  return openedFile{std::move(fd), static_cast<std::int64_t>(st.st_size)};
}

class doubleFileWriter final : public platform::io::WriteCloser {
 public:
  doubleFileWriter(std::int64_t maxSize, std::string name, mode_t perm, openedFile file)
      : maxSize_(maxSize),
        name_(std::move(name)),
        perm_(perm),
        file_(std::move(file.fd)),
        currSize_(file.size) {}

  Result<std::size_t> Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    // After a switch that failed between the close and the reopening, no file is held and closed_
    // is false, so the next write tries the name again here.
    PLATFORM_TRY(ensureFileOpened());
    // With a limit of 100 and 90 bytes counted, 10 more bytes stay in the file (100 is not above
    // 100) and 11 cause a switch.
    if (currSize_ + static_cast<std::int64_t>(data.size()) > maxSize_) PLATFORM_TRY(switchFile());
    if (closed_) return Fail(ErrFileClosed);
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(file_.get(), data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int e = errno;
        // Bytes written before the error are in the file, so they count towards the limit even
        // though the caller gets only the error.
        currSize_ += static_cast<std::int64_t>(done);
        return Failf("write %s: %s", name_, std::strerror(e));
      }
      done += static_cast<std::size_t>(n);
    }
    currSize_ += static_cast<std::int64_t>(done);
    return done;
  }

  Result<void> Close() override {
    std::lock_guard lock(mu_);
    if (file_.get() < 0 && !closed_) return {};
    return closeFile();
  }

 private:
  // A closed file still counts as held, so that later writes and closes fail rather than reopen it.
  Result<void> closeFile() {
    if (closed_) return Fail(ErrFileClosed);
    closed_ = true;
    if (::close(file_.release()) != 0) return Failf("close %s: %s", name_, std::strerror(errno));
    return {};
  }

  Result<void> ensureFileOpened() {
    if (file_.get() >= 0 || closed_) return {};
    auto opened = PLATFORM_TRY(openUnderlyingFile(name_, perm_));
    file_ = std::move(opened.fd);
    currSize_ = opened.size;
    return {};
  }

  Result<void> switchFile() {
    if (file_.get() < 0 && !closed_) return Fail(ErrInvalid);
    PLATFORM_TRY(closeFile());
    // closeFile marks the writer closed for good; undoing that here, before the rename can fail,
    // is what lets a later write reopen the file.
    closed_ = false;
    currSize_ = 0;
    const std::string prev = name_ + "_prev";
    if (std::rename(name_.c_str(), prev.c_str()) != 0) {
      return Failf("rename %s %s: %s", name_, prev, std::strerror(errno));
    }
    return ensureFileOpened();
  }

  std::mutex mu_;
  std::int64_t maxSize_;
  std::string name_;
  mode_t perm_;
  UniqueFd file_;
  bool closed_ = false;  // file_ was closed by Close (its number no longer belongs to us)
  std::int64_t currSize_;
};

}  // namespace

Result<std::unique_ptr<platform::io::WriteCloser>> openDoubleFile(const std::string& name,
                                                                  std::int64_t maxSize, mode_t perm) {
  auto opened = PLATFORM_TRY(openUnderlyingFile(name, perm));
  return std::make_unique<doubleFileWriter>(maxSize, name, perm, std::move(opened));
}

}  // namespace ovmera::units
