/*
 * Writes straight to the process's output descriptors through one shared writer per stream, built
 * on first use. Write loops over the system call until the whole input is out. IsStdStream
 * compares pointers, which works because Stdout and Stderr return the same object on each call.
 */
#include "skelmar/std_streams.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "platform/format.h"

namespace skelmar {
namespace {

class FdWriter final : public platform::io::WriteCloser {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}

  platform::Result<std::size_t> Write(std::string_view data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      if (n < 0) {
        // A signal arrived before a byte was taken, so the same rest is tried again.
        if (errno == EINTR) continue;
        return platform::Failf("write: %s", std::strerror(errno));
      }
      // The kernel may take part of the data: 60 of 100 bytes leave 40 for the next round.
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  platform::Result<void> Close() override { return {}; }

 private:
  int fd_;
};

}  // namespace

std::shared_ptr<platform::io::WriteCloser> Stdout() {
  static const auto stream = std::make_shared<FdWriter>(STDOUT_FILENO);
  return stream;
}

std::shared_ptr<platform::io::WriteCloser> Stderr() {
  static const auto stream = std::make_shared<FdWriter>(STDERR_FILENO);
  return stream;
}

bool IsStdStream(const platform::io::WriteCloser* w) {
  return w == Stdout().get() || w == Stderr().get();
}

}  // namespace skelmar
