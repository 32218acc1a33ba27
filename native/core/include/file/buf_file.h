// A readable, seekable file over bytes in memory, copied at construction or borrowed from the caller (who
// then keeps them alive for the file's life).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "file/file_object.h"

template <typename T>
class buf_file : public ri_file {
 public:
  // copy: the file keeps its own copy of the count elements.
  buf_file(const T* data, std::uint64_t count, bool copy) : size_(count * sizeof(T)) {
    if (copy && count != 0) {
      owned_.reset(new unsigned char[size_]);
      std::memcpy(owned_.get(), data, size_);
      data_ = owned_.get();
    } else {
      data_ = reinterpret_cast<const unsigned char*>(data);
    }
  }

  void Read(void* buffer, std::uint32_t count, std::uint32_t& read) override {
    read = 0;
    if (HasError() || position_ < 0 || static_cast<std::uint64_t>(position_) >= size_) return;
    const std::uint64_t left = size_ - static_cast<std::uint64_t>(position_);
    read = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, left));
    std::memcpy(buffer, data_ + position_, read);
    position_ += read;
  }
  using i_file::Read;
  std::int64_t Seek(std::int64_t position) override { return position_ = position; }
  std::int64_t SeekRel(std::int64_t distance) override { return position_ += distance; }
  std::int64_t SeekEnd(std::int64_t distance) override {
    return position_ = static_cast<std::int64_t>(size_) + distance;
  }
  void Rewind() override { position_ = 0; }
  std::uint64_t Size() override { return size_; }

 private:
  std::unique_ptr<unsigned char[]> owned_;
  const unsigned char* data_ = nullptr;
  std::int64_t position_ = 0;
  std::uint64_t size_;
};

using buf_ifile = buf_file<unsigned char>;
