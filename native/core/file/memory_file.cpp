// The memory file: contents in a growable byte string, a signed position, at most 1 GiB.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "common/messages.h"
#include "file/file_object.h"

namespace Common {
namespace {

class MemoryFileImpl final : public MemoryFile {
 public:
  using MemoryFile::Read;
  using MemoryFile::Write;

  void Read(void* buffer, std::uint32_t count, std::uint32_t& read) override {
    read = 0;
    if (HasError()) return;
    const auto size = static_cast<std::int64_t>(contents_.size());
    if (count == 0 || position_ < 0 || position_ >= size) return;
    const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(count, size - position_));
    std::memcpy(buffer, contents_.data() + position_, n);
    position_ += n;
    read = n;
  }

  void Write(const void* buffer, std::uint32_t count, std::uint32_t& written) override {
    written = 0;
    if (HasError() || count == 0) return;
    const auto limit = static_cast<std::int64_t>(kMemoryFileLimit);
    if (position_ < 0 || position_ >= limit) return;
    const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(count, limit - position_));
    const auto end = static_cast<std::size_t>(position_) + n;
    try {
      if (contents_.size() < end) contents_.resize(end);
    } catch (const std::bad_alloc&) {
      NoMemory(COMMON_ERROR_SITE);
      return;
    }
    std::memcpy(contents_.data() + position_, buffer, n);
    position_ += n;
    written = n;
  }

  void Truncate(std::uint64_t size) override {
    if (HasError() || size == contents_.size()) return;
    if (size > kMemoryFileLimit) {
      AssignError(MakeErrorWithMessage(COMMON_ERROR_SITE, kWriteFileErrorCode,
                                       GetMessageText(Msg::FileWriteFailed)));
      return;
    }
    try {
      contents_.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      NoMemory(COMMON_ERROR_SITE);
    }
  }

  std::int64_t Seek(std::int64_t position) override { return position_ = position; }
  std::int64_t SeekRel(std::int64_t distance) override { return position_ += distance; }
  std::int64_t SeekEnd(std::int64_t distance) override {
    return position_ = static_cast<std::int64_t>(contents_.size()) + distance;
  }
  void Rewind() override { Seek(0); }
  std::uint64_t Size() override { return contents_.size(); }
  const std::uint8_t* GetData() override { return contents_.empty() ? nullptr : contents_.data(); }

 private:
  void NoMemory(const ErrorLocation& location) {
    AssignError(MakeErrorWithMessage(location, kFileNoMemoryErrorCode, GetMessageText(Msg::FileNoMemory)));
  }

  std::vector<std::uint8_t> contents_;
  std::int64_t position_ = 0;
};

}  // namespace

std::shared_ptr<MemoryFile> CreateMemoryFile() { return std::make_shared<MemoryFileImpl>(); }

}  // namespace Common
