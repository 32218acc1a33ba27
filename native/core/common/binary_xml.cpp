// Binary XML: the readers of versions 1 and 2, the tree builder and the version 1 writer.
#include "common/binary_xml.h"

#include <algorithm>
#include <utility>

namespace {

// Announced lengths are read this much at a time, so a false length costs no more than the bytes that exist.
constexpr std::uint32_t kChunk = 65536;

// Leaves the depth on every way out of ReadElement.
class DepthScope {
 public:
  // Holds a reference to the reader's own counter, so nested calls of ReadElement share one depth.
  explicit DepthScope(std::size_t& depth) : depth_(depth) { ++depth_; }
  ~DepthScope() { --depth_; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;

 private:
  std::size_t& depth_;
};

}  // namespace

// Seven bits per byte, lowest group first, with the top bit set while more follow: AC 02 gives
// 0x2C + (2 << 7) = 300. True does not rule out an input error; callers find that through
// HasError.
bool xml_reader_core::ReadVarint(std::uint32_t& value) {
  value = 0;
  for (int group = 0;; ++group) {
    unsigned char byte = 0;
    input_.Read(&byte, 1);
    // The fifth group holds the top 4 bits and ends the number.
    if (group == 4 && (byte & 0xF0) != 0) return false;
    value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * group);
    if ((byte & 0x80) == 0) return true;
  }
}

// out grows by at most kChunk at a time: 150000 bytes come as 65536, 65536 and 18928. On an input
// error out is emptied and the result is false, so no partial data gets through.
bool xml_reader_core::ReadBytes(std::uint32_t count, std::string& out) {
  out.clear();
  while (out.size() < count) {
    const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(count - out.size(), kChunk));
    const std::size_t old_size = out.size();
    out.resize(old_size + chunk);
    input_.Read(out.data() + old_size, chunk);
    if (input_.HasError()) {
      out.clear();
      return false;
    }
  }
  return !input_.HasError();
}

// A failed read and an empty text look alike here; the input keeps the error, and the caller has
// to test for it.
Common::WideString xml_reader_core::ReadText(std::uint32_t count) {
  Common::WideString text;
  std::string bytes;
  if (count == 0 || input_.HasError() || !ReadBytes(count, bytes)) return text;
  Common::DecodeUtf8(text, bytes.data(), bytes.size());
  return text;
}

// The text of a name comes with the first use of its id; later uses carry the id alone and are
// looked up in names_. When 0 is taken as the end mark, name is left as it was.
bool xml_reader_core::ReadName(bool id_zero_ends, std::string& name, bool& ended) {
  ended = false;
  std::uint32_t id = 0;
  if (!ReadVarint(id)) return false;
  if (id_zero_ends && id == 0) {
    ended = true;
    return true;
  }
  if (const auto known = names_.find(id); known != names_.end()) {
    name = known->second;
    return true;
  }
  std::uint32_t length = 0;
  if (!ReadVarint(length) || input_.HasError() || !ReadBytes(length, name)) return false;
  names_.emplace(id, name);
  return true;
}

xml_reader_core::Outcome xml_reader_binary_old::ReadElement() {
  if (depth_ >= xml_parser::kMaxDepth) return Outcome::kFailed;
  DepthScope scope(depth_);
  std::string name;
  bool ended = false;
  if (!ReadName(false, name, ended)) return Outcome::kFailed;
  handler_.StartElement(name);
  if (input_.HasError()) return Outcome::kFailed;
  unsigned char attributes = 0;
  input_.Read(&attributes, 1);
  for (unsigned i = 0; i < attributes; ++i) {
    std::uint32_t length = 0;
    if (!ReadName(false, name, ended) || !ReadVarint(length)) return Outcome::kFailed;
    handler_.Attribute(name, ReadText(length));
  }
  std::uint32_t texts = 0;
  // An element has one text more than it has children, so the count is at least 1: 3 means text,
  // child, text, child, text.
  if (!ReadVarint(texts) || texts == 0) return Outcome::kFailed;
  for (std::uint32_t i = 0; i < texts; ++i) {
    if (i > 0 && ReadElement() != Outcome::kElement) return Outcome::kFailed;
    std::uint32_t length = 0;
    if (!ReadVarint(length)) return Outcome::kFailed;
    handler_.Text(ReadText(length));
  }
  handler_.EndElement();
  return Outcome::kElement;
}

// The low bit tells the kind and the rest the byte length: 10 is a text of 5 bytes, 11 is raw data
// of 5 bytes.
bool xml_reader_binary_new::ReadContent() {
  std::uint32_t value = 0;
  if (!ReadVarint(value)) return false;
  if ((value & 1) == 0) {
    handler_.Text(ReadText(value / 2));
    return true;
  }
  std::string raw;
  if (value / 2 != 0 && !input_.HasError()) ReadBytes(value / 2, raw);
  handler_.RawData(raw);
  return true;
}

xml_reader_core::Outcome xml_reader_binary_new::ReadElement() {
  std::string name;
  bool ended = false;
  if (!ReadName(true, name, ended)) return Outcome::kFailed;
  if (ended) return Outcome::kEndOfList;
  // Tested after the end mark, so an element at the greatest depth can still close its empty child
  // list.
  if (depth_ >= xml_parser::kMaxDepth) return Outcome::kFailed;
  DepthScope scope(depth_);
  handler_.StartElement(name);
  for (;;) {
    if (!ReadName(true, name, ended)) return Outcome::kFailed;
    if (ended) break;
    std::uint32_t length = 0;
    // An attribute can only be a text, so a length with the raw-data bit is refused.
    if (!ReadVarint(length) || (length & 1) != 0) return Outcome::kFailed;
    handler_.Attribute(name, ReadText(length / 2));
  }
  if (!ReadContent()) return Outcome::kFailed;
  for (;;) {
    const Outcome child = ReadElement();
    if (child == Outcome::kEndOfList) break;
    if (child == Outcome::kFailed || !ReadContent()) return Outcome::kFailed;
  }
  handler_.EndElement();
  return input_.HasError() ? Outcome::kFailed : Outcome::kElement;
}

void binary_reader::StartElement(const std::string& name) {
  auto element = std::make_unique<xml_parser::tag>(name);
  // The tree owns the elements; open_ holds plain pointers to the chain from the root down to the
  // current one.
  if (open_.empty()) {
    root_ = std::move(element);
    open_.push_back(root_.get());
  } else {
    open_.push_back(open_.back()->AddChild(std::move(element)));
  }
}

void binary_reader::EndElement() {
  if (!open_.empty()) open_.pop_back();
}

void binary_reader::Attribute(const std::string& name, const Common::WideString& value) {
  if (!open_.empty()) open_.back()->attributes.emplace(name, value);
}

void binary_reader::Text(const Common::WideString& value) {
  // Replaces the last text, the one after the newest child, so texts must not be empty here.
  if (!open_.empty()) open_.back()->texts.back() = value;
}

namespace xml_parser {
namespace {

// Output goes out in blocks of about this size.
constexpr std::size_t kWriteBlock = 65536;

class BinaryWriter {
 public:
  explicit BinaryWriter(o_file& output) : output_(output) {}

  bool Document(const tag& root) {
    // The length is explicit: four letters, then the two bytes that ReadBinaryDocument reads as
    // its header, the first being the version, 1.
    buffer_.assign("BXML\x01\x01", 6);
    const bool written = Element(root);
    // Flush stands first so that it runs even after Element failed; a false result can therefore
    // leave part of a document in the output.
    return Flush() && written;
  }

 private:
  bool Element(const tag& element) {
    if (element.attributes.size() > 255) return false;
    Name(element.name);
    buffer_.push_back(static_cast<char>(element.attributes.size()));
    for (const auto& [name, value] : element.attributes) {
      Name(name);
      Text(value);
    }
    Varint(static_cast<std::uint32_t>(element.texts.size()));
    if (element.texts.size() != element.children.size() + 1) return false;
    Text(element.texts.front());
    for (std::size_t i = 0; i < element.children.size(); ++i) {
      if (buffer_.size() >= kWriteBlock && !Flush()) return false;
      if (!Element(*element.children[i])) return false;
      Text(element.texts[i + 1]);
    }
    return true;
  }

  void Varint(std::uint32_t value) {
    do {
      auto byte = static_cast<unsigned char>(value & 0x7F);
      value >>= 7;
      if (value != 0) byte |= 0x80;
      buffer_.push_back(static_cast<char>(byte));
    } while (value != 0);
  }

  void Name(const std::string& name) {
    // The first use writes id, length and bytes, later ones the id alone: with id 0, "ab" goes out
    // as 00 02 61 62 and then as 00.
    if (const auto known = ids_.find(name); known != ids_.end()) {
      Varint(known->second);
      return;
    }
    Varint(next_id_);
    Varint(static_cast<std::uint32_t>(name.size()));
    buffer_ += name;
    ids_.emplace(name, next_id_++);
  }

  void Text(const Common::WideString& text) {
    Common::EncodeUtf8(utf8_, text.data(), text.size());
    Varint(static_cast<std::uint32_t>(utf8_.size()));
    buffer_ += utf8_;
  }

  // Hands the buffer to the output; false once the output holds an error.
  bool Flush() {
    if (output_.HasError()) return false;
    if (!buffer_.empty()) output_.Write(buffer_.data(), static_cast<std::uint32_t>(buffer_.size()));
    buffer_.clear();
    return !output_.HasError();
  }

  o_file& output_;
  std::string buffer_;
  std::string utf8_;
  std::map<std::string, std::uint32_t, std::less<>> ids_;
  // 0 is an ordinary id in version 1, whose reader does not take it as an end mark.
  std::uint32_t next_id_ = 0;
};

}  // namespace

// The input has to stand just behind the four letters. False may come after elements were already
// built, so the tree counts only when the result is true.
bool ReadBinaryDocument(i_file& input, std::unique_ptr<tag>& root) {
  unsigned char header[2] = {};
  input.Read(header, sizeof header);
  if (input.HasError()) return false;
  binary_reader builder(root);
  std::unique_ptr<xml_reader_core> reader;
  if (header[0] == 1) {
    reader = std::make_unique<xml_reader_binary_old>(input, builder);
  } else if (header[0] == 2) {
    reader = std::make_unique<xml_reader_binary_new>(input, builder);
  } else {
    return false;
  }
  builder.StartDocument();
  // kEndOfList here means a version 2 document that starts with id 0; it has no root and counts as
  // a failure.
  const bool read = reader->ReadElement() == xml_reader_core::Outcome::kElement;
  builder.EndDocument();
  return read && !input.HasError();
}

// Each call uses a fresh writer, so name ids start again from 0.
bool WriteBinaryDocument(const tag& root, o_file& output) { return BinaryWriter(output).Document(root); }

}  // namespace xml_parser
