// What the XML fuzz targets share: the input as a read-only file, trees compared, a failed check as an abort.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/xml_parser.h"
#include "file/file_object.h"

namespace xml_fuzz {

class BytesFile final : public i_file {
 public:
  BytesFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  using i_file::Read;
  void Read(void* buffer, std::uint32_t count, std::uint32_t& read) override {
    read = static_cast<std::uint32_t>(std::min<std::size_t>(count, size_ - position_));
    if (HasError()) read = 0;
    if (read != 0) std::memcpy(buffer, data_ + position_, read);
    position_ += read;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// Collects what is written.
class StringFile final : public o_file {
 public:
  using o_file::Write;
  void Write(const void* buffer, std::uint32_t count, std::uint32_t& written) override {
    bytes.append(static_cast<const char*>(buffer), count);
    written = count;
  }
  std::string bytes;
};

inline bool SameTree(const xml_parser::tag& a, const xml_parser::tag& b) {
  if (a.name != b.name || a.attributes != b.attributes || a.texts != b.texts ||
      a.children.size() != b.children.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.children.size(); ++i) {
    if (b.children[i]->parent != &b || !SameTree(*a.children[i], *b.children[i])) return false;
  }
  return true;
}

// Writes the tree with the flags, reads it back and aborts unless the same tree comes back.
inline void ExpectRoundTrip(const xml_parser::tag& root, std::uint32_t flags) {
  StringFile out;
  xml_parser::WriteDocument(&root, out, flags);
  if (out.HasError()) std::abort();
  BytesFile in(reinterpret_cast<const std::uint8_t*>(out.bytes.data()), out.bytes.size());
  std::unique_ptr<xml_parser::tag> again;
  std::uint32_t line = 0, column = 0;
  if (!xml_parser::ParseDocument(again, in, line, column) || !SameTree(root, *again)) std::abort();
}

}  // namespace xml_fuzz
