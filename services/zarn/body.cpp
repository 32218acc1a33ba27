#include "zarn/detail/body.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zarn {

namespace io = platform::io;
namespace http = platform::http;
using platform::Result;

namespace {

void CloseIfCloser(io::Reader* r) {
  if (auto* c = dynamic_cast<io::Closer*>(r)) (void)c->Close();
}

// The caller's stream handed to the transport, which must neither own nor close it.
class StreamView final : public io::Reader {
 public:
  explicit StreamView(std::shared_ptr<io::Reader> stream) : stream_(std::move(stream)) {}
  Result<std::size_t> Read(std::span<char> buffer) override { return stream_->Read(buffer); }

 private:
  std::shared_ptr<io::Reader> stream_;
};

// A reader over bytes that every copy of a buffered body shares.
class SharedBytesReader final : public io::Reader {
 public:
  explicit SharedBytesReader(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> Read(std::span<char> buffer) override {
    const std::size_t n = std::min(buffer.size(), bytes_->size() - pos_);
    std::memcpy(buffer.data(), bytes_->data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::shared_ptr<const std::string> bytes_;
  std::size_t pos_ = 0;
};

Result<BodyCopier> SeekableCopier(http::Request& req, io::Seeker& seeker) {
  const std::int64_t start = PLATFORM_TRY(seeker.Seek(0, io::Whence::kCurrent));
  const std::int64_t end = PLATFORM_TRY(seeker.Seek(0, io::Whence::kEnd));
  PLATFORM_TRY(seeker.Seek(start, io::Whence::kStart));
  std::shared_ptr<io::Reader> stream = std::move(req.body);
  req.content_length = end - start;
  req.body = std::make_unique<StreamView>(stream);
  req.get_body = [stream, &seeker, start]() -> Result<std::unique_ptr<io::Reader>> {
    PLATFORM_TRY(seeker.Seek(start, io::Whence::kStart));
    return std::unique_ptr<io::Reader>(std::make_unique<StreamView>(stream));
  };
  return BodyCopier{.close = [stream] { CloseIfCloser(stream.get()); }};
}

}  // namespace

Result<std::size_t> fragmentedBody::Read(std::span<char> buffer) {
  if (pending_) {
    auto err = std::move(*pending_);
    pending_.reset();
    return platform::Fail(std::move(err));
  }
  const std::size_t from_head = std::min(buffer.size(), head_.size() - pos_);
  std::memcpy(buffer.data(), head_.data() + pos_, from_head);
  pos_ += from_head;
  if (from_head == buffer.size()) return from_head;
  auto from_tail = tail_->Read(buffer.subspan(from_head));
  if (!from_tail) {
    if (from_head == 0) return from_tail;
    pending_ = std::move(from_tail).error();
    return from_head;
  }
  return from_head + *from_tail;
}

Result<void> fragmentedBody::Close() {
  if (std::exchange(closed_, true)) return {};
  if (auto* c = dynamic_cast<io::Closer*>(tail_.get())) return c->Close();
  return {};
}

Result<BodyCopier> tryToSetUpBodyCopier(http::Request& req) {
  if (!req.body || req.content_length == 0 || req.get_body) return BodyCopier{};
  if (auto* seeker = dynamic_cast<io::Seeker*>(req.body.get())) return SeekableCopier(req, *seeker);

  // Read ahead one byte past the limit, in a buffer that starts small and grows by half.
  constexpr std::size_t kLimit = kMaxBufferedBody + 1;
  std::string head(512, '\0');
  std::size_t n = 0;
  bool ended = false;
  while (n < kLimit) {
    if (n == head.size()) head.resize(std::min(kLimit, head.size() + head.size() / 2));
    const std::size_t got = PLATFORM_TRY(req.body->Read(std::span<char>(head.data() + n, head.size() - n)));
    if (got == 0) {
      ended = true;
      break;
    }
    n += got;
  }
  head.resize(n);

  if (ended) {
    std::shared_ptr<io::Reader> caller = std::move(req.body);
    auto bytes = std::make_shared<const std::string>(std::move(head));
    req.content_length = static_cast<std::int64_t>(bytes->size());
    req.body = std::make_unique<SharedBytesReader>(bytes);
    req.get_body = [bytes]() -> Result<std::unique_ptr<io::Reader>> {
      return std::unique_ptr<io::Reader>(std::make_unique<SharedBytesReader>(bytes));
    };
    return BodyCopier{.close = [caller] { CloseIfCloser(caller.get()); }};
  }

  auto fragmented = std::make_unique<fragmentedBody>(std::move(head), std::move(req.body));
  fragmentedBody* raw = fragmented.get();
  req.body = std::move(fragmented);
  // The transport never closes request bodies, so the exchange closes the tail itself when it is over;
  // the request owns the body until then.
  return BodyCopier{.close = [raw] { (void)raw->Close(); }};
}

Result<std::unique_ptr<readSeekCloser>> makeReadSeekCloser(std::unique_ptr<io::Reader> body) {
  if (!body) return nullptr;
  if (auto* same = dynamic_cast<readSeekCloser*>(body.get())) {
    body.release();
    return std::unique_ptr<readSeekCloser>(same);
  }
  struct Parts {
    std::unique_ptr<io::Reader> body;
    std::unique_ptr<io::StringReader> memory;
    nopCloser nop;
  };
  auto parts = std::make_shared<Parts>();
  parts->body = std::move(body);
  io::Reader* reader = parts->body.get();
  auto* seeker = dynamic_cast<io::Seeker*>(reader);
  if (seeker == nullptr) {
    parts->memory = std::make_unique<io::StringReader>(PLATFORM_TRY(io::ReadAll(*reader)));
    reader = parts->memory.get();
    seeker = parts->memory.get();
  }
  io::Closer* closer = dynamic_cast<io::Closer*>(parts->body.get());
  if (closer == nullptr) closer = &parts->nop;
  return std::make_unique<readSeekCloser>(parts, *reader, *seeker, *closer);
}

void drainAndClose(std::unique_ptr<io::Reader>& body) {
  if (!body) return;
  char scratch[16 * 1024];
  for (;;) {
    auto n = body->Read(scratch);
    if (!n || *n == 0) break;
  }
  CloseIfCloser(body.get());
}

}  // namespace zarn
