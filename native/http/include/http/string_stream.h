// A growable text buffer with printf-style appending, for the statistics text and the request dumps.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

#include "common/noncopyable.h"

namespace Http {

class StringStream : public Common::NonCopyable {
 public:
  virtual ~StringStream() = default;
  virtual void Printf(const char* format, ...) __attribute__((format(gnu_printf, 2, 3))) = 0;
  virtual std::string Str() const = 0;
};

namespace detail {

// The buffer behind BufferedStringStream: room for the capacity and a closing NUL; growing makes the
// capacity 2 * capacity + 1 until the appended text fits.
class GrowingText {
 public:
  explicit GrowingText(std::uint64_t capacity);
  void AppendV(const char* format, va_list arguments);
  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t size() const { return used_; }
  const char* data() const { return data_.get(); }

 private:
  void Grow();

  std::uint64_t capacity_;
  std::uint64_t used_ = 0;
  std::unique_ptr<char[]> data_;
};

}  // namespace detail

// The library uses N = 128, 1024 and 524288.
template <std::uint64_t N>
class BufferedStringStream final : public StringStream {
 public:
  BufferedStringStream() : text_(N) {}
  void Printf(const char* format, ...) override __attribute__((format(gnu_printf, 2, 3))) {
    va_list arguments;
    va_start(arguments, format);
    text_.AppendV(format, arguments);
    va_end(arguments);
  }
  std::string Str() const override { return std::string(text_.data(), text_.size()); }
  std::uint64_t Capacity() const { return text_.capacity(); }

 private:
  detail::GrowingText text_;
};

}  // namespace Http
