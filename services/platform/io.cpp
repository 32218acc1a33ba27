#include "platform/io.h"

#include <algorithm>
#include <cstring>

#include "platform/format.h"

namespace platform::io {

Result<std::string> ReadAll(Reader& r) {
  std::string out;
  char buffer[16 * 1024];
  for (;;) {
    std::size_t n = PLATFORM_TRY(r.Read(buffer));
    if (n == 0) return out;
    out.append(buffer, n);
  }
}

Result<void> WriteAll(Writer& w, std::string_view data) {
  while (!data.empty()) data.remove_prefix(PLATFORM_TRY(w.Write(data)));
  return {};
}

Result<void> ReadFull(Reader& r, std::span<char> buffer) {
  for (std::size_t got = 0; got < buffer.size();) {
    const std::size_t n = PLATFORM_TRY(r.Read(buffer.subspan(got)));
    if (n == 0) return Fail(Error::New("unexpected EOF"));
    got += n;
  }
  return {};
}

Result<std::size_t> StringReader::Read(std::span<char> buffer) {
  const std::size_t n = std::min(buffer.size(), data_.size() - std::min(pos_, data_.size()));
  if (n > 0) std::memcpy(buffer.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

Result<std::int64_t> StringReader::Seek(std::int64_t offset, Whence whence) {
  std::int64_t base = 0;
  if (whence == Whence::kCurrent) base = static_cast<std::int64_t>(pos_);
  if (whence == Whence::kEnd) base = static_cast<std::int64_t>(data_.size());
  const std::int64_t target = base + offset;
  if (target < 0) return Failf("io: seek to negative position %d", target);
  pos_ = static_cast<std::size_t>(target);
  return target;
}

}  // namespace platform::io
