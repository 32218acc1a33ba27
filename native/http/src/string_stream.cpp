#include "http/include/http/string_stream.h"

#include <cstdio>
#include <cstring>

namespace Http::detail {

namespace {
constexpr std::uint64_t kGiveUpCapacity = std::uint64_t{1} << 30;
}  // namespace

GrowingText::GrowingText(std::uint64_t capacity)
    : capacity_(capacity), data_(std::make_unique<char[]>(capacity + 1)) {}

void GrowingText::Grow() {
  const std::uint64_t capacity = 2 * capacity_ + 1;
  auto data = std::make_unique<char[]>(capacity + 1);
  std::memcpy(data.get(), data_.get(), used_ + 1);
  data_ = std::move(data);
  capacity_ = capacity;
}

void GrowingText::AppendV(const char* format, va_list arguments) {
  for (;;) {
    const std::uint64_t room = capacity_ - used_;
    va_list copy;
    va_copy(copy, arguments);
    const int written = std::vsnprintf(data_.get() + used_, room + 1, format, copy);
    va_end(copy);
    if (written >= 0 && static_cast<std::uint64_t>(written) <= room) {
      used_ += static_cast<std::uint64_t>(written);
      return;
    }
    data_[used_] = 0;
    // A runtime that answers -1 for "did not fit" gets more room too, up to a bound past which the format
    // itself must be what fails.
    if (written < 0 && capacity_ >= kGiveUpCapacity) return;
    Grow();
  }
}

}  // namespace Http::detail
