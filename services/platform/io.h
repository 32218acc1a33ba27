// Byte streams: the interfaces that logs, request and response bodies and files are written and read through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::io {

// Read returns the number of bytes read; 0 means the end of the stream.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<std::size_t> Read(std::span<char> buffer) = 0;
};

// Write writes all of data or fails; the result is the number of bytes written.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Result<std::size_t> Write(std::string_view data) = 0;
};

class Closer {
 public:
  virtual ~Closer() = default;
  virtual Result<void> Close() = 0;
};

enum class Whence { kStart, kCurrent, kEnd };

class Seeker {
 public:
  virtual ~Seeker() = default;
  virtual Result<std::int64_t> Seek(std::int64_t offset, Whence whence) = 0;
};

class ReadCloser : public Reader, public Closer {};
class WriteCloser : public Writer, public Closer {};
class ReadSeeker : public Reader, public Seeker {};

// Reads r to its end.
Result<std::string> ReadAll(Reader& r);
// Writes all of data, in as many writes as it takes.
Result<void> WriteAll(Writer& w, std::string_view data);
// Fills buffer; an end of the stream before it is full fails with "unexpected EOF".
Result<void> ReadFull(Reader& r, std::span<char> buffer);

// A reader over a text held in memory; seekable.
class StringReader final : public ReadSeeker {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> Read(std::span<char> buffer) override;
  Result<std::int64_t> Seek(std::int64_t offset, Whence whence) override;

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

// A writer that appends to a text in memory.
class StringWriter final : public Writer {
 public:
  Result<std::size_t> Write(std::string_view data) override {
    data_.append(data);
    return data.size();
  }
  const std::string& str() const { return data_; }

 private:
  std::string data_;
};

}  // namespace platform::io
