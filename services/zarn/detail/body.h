// Request bodies that can be sent a second time: the body copier of RoundTrip and the fragmented body of a
// stream too large to hold in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/http/message.h"
#include "platform/io.h"

namespace zarn {

// Bodies that cannot seek are held in memory up to this size; one byte more makes them a fragmentedBody.
inline constexpr std::size_t kMaxBufferedBody = 10 * 1024 * 1024;

// The first bytes of a body read ahead, then the rest of the caller's stream. Never sent again.
class fragmentedBody final : public platform::io::ReadCloser {
 public:
  fragmentedBody(std::string head, std::unique_ptr<platform::io::Reader> tail)
      : head_(std::move(head)), tail_(std::move(tail)) {}
  // Fills buffer from the head first, then from the tail in the same call.
  platform::Result<std::size_t> Read(std::span<char> buffer) override;
  // Closes the tail, once.
  platform::Result<void> Close() override;

 private:
  std::string head_;
  std::size_t pos_ = 0;
  std::unique_ptr<platform::io::Reader> tail_;
  std::optional<platform::Error> pending_;  // a tail error behind bytes already handed out
  bool closed_ = false;
};

struct BodyCopier {
  // Releases the caller's stream once the exchange is over.
  std::function<void()> close = [] {};
};

// Gives req a way to re-create its body: a seekable body is sent from its current position each time
// with that many bytes; any other body is read ahead into memory up to kMaxBufferedBody (a larger one
// becomes a fragmentedBody, sent once). Requests without a body, or with get_body, are left alone.
platform::Result<BodyCopier> tryToSetUpBodyCopier(platform::http::Request& req);

// A closer that does nothing.
class nopCloser final : public platform::io::Closer {
 public:
  platform::Result<void> Close() override { return {}; }
};

// A body of three parts: Read goes to the reader, Seek to the seeker, Close to the closer.
class readSeekCloser final : public platform::io::ReadCloser, public platform::io::Seeker {
 public:
  // owner holds whatever the three parts point into.
  readSeekCloser(std::shared_ptr<void> owner, platform::io::Reader& reader, platform::io::Seeker& seeker,
                 platform::io::Closer& closer)
      : owner_(std::move(owner)), reader_(reader), seeker_(seeker), closer_(closer) {}
  platform::Result<std::size_t> Read(std::span<char> buffer) override { return reader_.Read(buffer); }
  platform::Result<std::int64_t> Seek(std::int64_t offset, platform::io::Whence whence) override {
    return seeker_.Seek(offset, whence);
  }
  platform::Result<void> Close() override { return closer_.Close(); }

 private:
  std::shared_ptr<void> owner_;
  platform::io::Reader& reader_;
  platform::io::Seeker& seeker_;
  platform::io::Closer& closer_;
};

// A body that can be rewound: none for none; a readSeekCloser as it is; a seekable body seeks itself; any
// other is read into memory first. A body that cannot close gets a nopCloser.
platform::Result<std::unique_ptr<readSeekCloser>> makeReadSeekCloser(
    std::unique_ptr<platform::io::Reader> body);

// Reads body to its end and closes it when it can close.
void drainAndClose(std::unique_ptr<platform::io::Reader>& body);

}  // namespace zarn
