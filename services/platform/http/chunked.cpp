/*
 * Decodes and encodes chunked bodies over a byte stream. The reader pulls blocks into buf_, where
 * pos_ marks the first unconsumed byte; size lines, data and trailer are all taken from there.
 * Read alternates between beginChunk, which sets left_, and copying data until left_ is zero. The
 * writer keeps no state and frames each piece by itself.
 */
#include "platform/http/chunked.h"

#include <algorithm>
#include <cstring>

#include "platform/format.h"
#include "platform/http/errors.h"

namespace platform::http {

namespace {

// Allocated and never freed, so the errors stay valid while other statics are destroyed at exit.
const Error& kMalformed = *new Error(Error::New("http: malformed chunked encoding"));
const Error& kTooLarge = *new Error(Error::New("http: chunk too large"));

constexpr std::size_t kReadSize = 32 * 1024;
constexpr std::size_t kMaxLine = 4096;

}  // namespace

const Error& ErrMalformedChunk = kMalformed;
const Error& ErrChunkTooLarge = kTooLarge;

Result<void> ChunkedReader::fill() {
  // Storage is reused only once everything is consumed; otherwise new bytes are appended behind
  // the unread ones.
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  const std::size_t old = buf_.size();
  buf_.resize(old + kReadSize);
  auto n = src_.Read(std::span<char>(buf_.data() + old, kReadSize));
  if (!n) {
    buf_.resize(old);
    return Fail(n.error());
  }
  buf_.resize(old + *n);
  if (*n == 0) return Fail(ErrUnexpectedEOF);
  return {};
}

Result<std::string> ChunkedReader::line() {
  for (;;) {
    const auto nl = buf_.find('\n', pos_);
    if (nl != std::string::npos) {
      if (nl - pos_ > kMaxLine) return Fail(ErrMalformedChunk);
      std::string l = buf_.substr(pos_, nl - pos_);
      pos_ = nl + 1;
      if (!l.empty() && l.back() == '\r') l.pop_back();
      return l;
    }
    // Bounds the buffering when a peer never sends a newline.
    if (buf_.size() - pos_ > kMaxLine) return Fail(ErrMalformedChunk);
    PLATFORM_TRY(fill());
  }
}

Result<void> ChunkedReader::beginChunk() {
  auto l = PLATFORM_TRY(line());
  const auto semi = l.find(';');
  std::string_view size = std::string_view(l).substr(0, semi);
  while (!size.empty() && (size.back() == ' ' || size.back() == '\t')) size.remove_suffix(1);
  // Sixteen hex digits fill exactly 64 bits, so the shifts below cannot overflow. "1a;x" leaves
  // "1a", which gives 1 * 16 + 10 = 26.
  if (size.empty() || size.size() > 16) return Fail(ErrMalformedChunk);
  std::uint64_t n = 0;
  for (char c : size) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return Fail(ErrMalformedChunk);
    }
    n = n << 4 | static_cast<std::uint64_t>(d);
  }
  if (max_ != 0 && n > max_) return Fail(ErrChunkTooLarge);
  if (n == 0) {
    for (;;) {  // the trailer, up to its empty line
      auto t = PLATFORM_TRY(line());
      if (t.empty()) break;
    }
    done_ = true;
    return {};
  }
  left_ = n;
  inChunk_ = true;
  return {};
}

Result<std::size_t> ChunkedReader::Read(std::span<char> buffer) {
  if (buffer.empty()) return std::size_t{0};
  while (!done_ && !inChunk_) PLATFORM_TRY(beginChunk());
  if (done_) return std::size_t{0};
  // Reads the source only when nothing is buffered, so available bytes are returned without
  // waiting for more.
  if (pos_ == buf_.size()) PLATFORM_TRY(fill());
  const auto n =
      static_cast<std::size_t>(std::min<std::uint64_t>({left_, buffer.size(), buf_.size() - pos_}));
  std::memcpy(buffer.data(), buf_.data() + pos_, n);
  pos_ += n;
  left_ -= n;
  // The CRLF after the data may be split across two reads, so both bytes are gathered before it is
  // checked. Only then may the next size line be parsed.
  if (left_ == 0) {
    while (buf_.size() - pos_ < 2) PLATFORM_TRY(fill());
    if (buf_.compare(pos_, 2, "\r\n") != 0) return Fail(ErrMalformedChunk);
    pos_ += 2;
    inChunk_ = false;
  }
  return n;
}

Result<std::size_t> ChunkedWriter::Write(std::string_view data) {
  // A chunk of size zero would mark the end of the body.
  if (data.empty()) return std::size_t{0};
  std::string chunk = Sprintf("%x\r\n", data.size());
  chunk.reserve(chunk.size() + data.size() + 2);
  chunk.append(data);
  chunk.append("\r\n");
  PLATFORM_TRY(dst_.Write(chunk));
  return data.size();
}

Result<void> ChunkedWriter::Close() {
  PLATFORM_TRY(dst_.Write("0\r\n"));
  return {};
}

}  // namespace platform::http
