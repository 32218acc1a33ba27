// Typed values written as an XML packet: a UTF-8 document (with its byte-order mark) whose root is
// XML_SERIALIZER, each value an element named by its caller, structures nested elements. No declaration, no
// indentation, no line break outside CDATA sections.
//
//   auto serializer = Serialization::CreateXMLPacketSerializer(2, 0);
//   {
//     Serialization::ScopedElementWriter record(*serializer, {"record"});
//     serializer->Write({"count"}, std::uint32_t{3});
//   }
//   std::vector<unsigned char> packet;
//   serializer->FinishToBytes(packet);
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/text.h"
#include "common/text_format.h"
#include "dezudororo/include/serialize/dynamic_caster.h"

namespace Common {

// Bytes with shared ownership; an empty buffer has a null pointer and count 0.
struct SharedBuffer {
  std::shared_ptr<unsigned char[]> data;
  std::uint64_t count = 0;
};

}  // namespace Common

namespace Serialization {

// One trait of an element; the texts belong to the caller.
struct MetaInfoTrait {
  const char* name;
  const char* type;
  const char* value;
};
using MetaInfoTraits = std::shared_ptr<std::vector<MetaInfoTrait>>;

struct ElementContext {
  std::string name;  // empty: the element is transparent and its value is bare text in the enclosing one
  std::uint64_t version = 0;  // non-zero: written as the version attribute
  MetaInfoTraits traits;
  MetaInfoTraits more_traits;
  bool sequential = false;  // for readers: take the next child in document order
  std::int32_t subject_version = 0;  // 0: any
  std::uint64_t subject_element_version = 0;  // the version attribute when the subject versions match
};

// Traits are equal when their three texts are byte for byte (two null texts are equal); contexts when their
// names are and each trait list is absent on both sides or holds equal traits in the same order.
bool operator==(const MetaInfoTrait& a, const MetaInfoTrait& b);
bool operator==(const ElementContext& a, const ElementContext& b);

class Serializer : public virtual Common::DynamicCasterImpl {
 public:
  virtual Serializer& Write(const ElementContext& context, const Common::SharedBuffer& value) = 0;
  virtual Serializer& Write(const ElementContext& context, const std::vector<unsigned char>& value) = 0;
  virtual Serializer& Write(const ElementContext& context, const std::uint16_t& value) = 0;
  virtual Serializer& Write(const ElementContext& context, const std::int16_t& value) = 0;
  virtual Serializer& Write(const ElementContext& context, const std::string& value) = 0;
  virtual Serializer& Write(const ElementContext& context, const std::int64_t& value) = 0;
  virtual Serializer& Write(const ElementContext& context, const std::int32_t& value) = 0;
  virtual Serializer& Write(const ElementContext& context, const std::uint64_t& value) = 0;
  virtual Serializer& Write(const ElementContext& context, const double& value) = 0;
  virtual Serializer& Write(const ElementContext& context, const std::uint32_t& value) = 0;
  virtual Serializer& Write(const ElementContext& context, const Common::WideString& value) = 0;
  virtual Serializer& Write(const ElementContext& context, const Common::Error& value) = 0;
  virtual Serializer& Write(const ElementContext& context, const Common::Guid& value) = 0;
  virtual Serializer& Write(const ElementContext& context, std::uint8_t value) = 0;
  virtual Serializer& Write(const ElementContext& context, bool value) = 0;
  // Closes the root, replaces out with the packet and empties the text: a second finish gives only the
  // closing tag. Elements still open are not closed.
  virtual void FinishToBytes(std::vector<unsigned char>& out) = 0;
  virtual Common::SharedBuffer FinishToBuffer() = 0;
  // The innermost open element's name (empty when none), every other field zero.
  virtual ElementContext GetCurrentElement() = 0;
  virtual void BeginElement(const ElementContext& context) = 0;
  virtual void EndElement(const ElementContext& context) = 0;
  virtual void SetNode(void* node) = 0;
  virtual void* GetNode() = 0;
};

namespace detail {

// A packet's text as it is written: bytes in a vector that is handed over whole when the packet is done. The
// vector's elements past size() are room made ahead (zeroed once, as the vector grows), so text goes in place
// with no fill of its own.
class PacketText {
 public:
  explicit PacketText(std::string_view start) { append(start.data(), start.size()); }

  std::size_t size() const { return size_; }
  const unsigned char* data() const { return bytes_.data(); }
  // Room for count more bytes at the end of the text; End(at) then makes at the text's end.
  char* Room(std::size_t count) {
    if (bytes_.size() - size_ < count) Grow(count);
    return reinterpret_cast<char*>(bytes_.data()) + size_;
  }
  void End(const char* at) {
    size_ = static_cast<std::size_t>(at - reinterpret_cast<const char*>(bytes_.data()));
  }
  // Keeps the first size bytes only.
  void Truncate(std::size_t size) { size_ = size; }
  void append(const char* text, std::size_t count);
  PacketText& operator+=(std::string_view text) {
    append(text.data(), text.size());
    return *this;
  }
  PacketText& operator+=(char c) {
    char* const at = Room(1);
    *at = c;
    End(at + 1);
    return *this;
  }
  // Replaces out with the text's bytes and empties the text.
  void MoveTo(std::vector<unsigned char>& out);

 private:
  void Grow(std::size_t count);

  std::vector<unsigned char> bytes_;
  std::size_t size_ = 0;
};

}  // namespace detail

class XMLPacketSerializer : public Serializer {
 public:
  XMLPacketSerializer(std::int32_t format_number, std::int32_t subject_version);

  Serializer& Write(const ElementContext& context, const Common::SharedBuffer& value) override;
  Serializer& Write(const ElementContext& context, const std::vector<unsigned char>& value) override;
  Serializer& Write(const ElementContext& context, const std::uint16_t& value) override;
  Serializer& Write(const ElementContext& context, const std::int16_t& value) override;
  Serializer& Write(const ElementContext& context, const std::string& value) override;
  Serializer& Write(const ElementContext& context, const std::int64_t& value) override;
  Serializer& Write(const ElementContext& context, const std::int32_t& value) override;
  Serializer& Write(const ElementContext& context, const std::uint64_t& value) override;
  Serializer& Write(const ElementContext& context, const double& value) override;
  Serializer& Write(const ElementContext& context, const std::uint32_t& value) override;
  Serializer& Write(const ElementContext& context, const Common::WideString& value) override;
  Serializer& Write(const ElementContext& context, const Common::Error& value) override;
  Serializer& Write(const ElementContext& context, const Common::Guid& value) override;
  Serializer& Write(const ElementContext& context, std::uint8_t value) override;
  Serializer& Write(const ElementContext& context, bool value) override;
  void FinishToBytes(std::vector<unsigned char>& out) override;
  Common::SharedBuffer FinishToBuffer() override;
  ElementContext GetCurrentElement() override;
  void BeginElement(const ElementContext& context) override;
  void EndElement(const ElementContext& context) override;
  void SetNode(void* node) override { node_ = node; }
  void* GetNode() override { return node_; }

  // Appends bytes unchanged, such as the content of another packet without its root tags.
  void AppendRaw(const char* bytes, std::size_t count) { text_.append(bytes, count); }

 private:
  bool Skipped(const ElementContext& context) const;
  // A named element with no traits outside a skipped structure, whose tags go in with its value.
  bool Plain(const ElementContext& context) const;
  // Null when the element has no version attribute, else &version holding the attribute's value.
  const std::uint64_t* TagVersion(const ElementContext& context, std::uint64_t& version) const;
  // The element's opening tag, with its version attribute when it has one.
  void OpenTag(const ElementContext& context);
  Serializer& WriteText(const ElementContext& context, std::string_view text);
  // The value's element with the text that append(text_) adds; a throw leaves the packet as it was.
  template <typename Append>
  Serializer& WriteValue(const ElementContext& context, Append append);
  // The value's element with the text that piece.write(at) puts from at in at most piece.room characters
  // (giving its end); a plain element goes in whole, tags and text, in one growth of the text.
  template <typename Piece>
  Serializer& WritePiece(const ElementContext& context, Piece piece);

  detail::PacketText text_;
  std::deque<std::string> names_;
  std::int32_t format_number_;
  std::int32_t subject_version_;
  void* node_ = nullptr;
  // Structures skipped for their subject version that are still open: everything under them is left out.
  std::size_t skip_depth_ = 0;
};

std::unique_ptr<XMLPacketSerializer> CreateXMLPacketSerializer(std::int32_t format_number,
                                                               std::int32_t subject_version);

// Appends the text escaped as XML element text: the CDATA form (line feeds as CR LF) for a multi-line text
// that allows it, otherwise entity form. Narrow texts are Latin-1, wide texts UTF-16; the output is UTF-8.
void XmlEscapeText(std::string& out, const std::string& text);
void XmlEscapeText(std::string& out, const Common::WideString& text);

// Begins the element and ends it with the same context when the scope ends; an error then goes to the trace hook (level 4).
class ScopedElementWriter {
 public:
  ScopedElementWriter(Serializer& serializer, const ElementContext& context);
  ~ScopedElementWriter();
  ScopedElementWriter(const ScopedElementWriter&) = delete;
  ScopedElementWriter& operator=(const ScopedElementWriter&) = delete;

 private:
  Serializer& serializer_;
  ElementContext context_;
};

// The subject version of the records being written, which record writers keep in the serializer's node: 0
// when a packet starts, never read by the serializer itself.
std::uint64_t GetSubjectVersion(Serializer& serializer);
void SetSubjectVersion(Serializer& serializer, std::uint64_t version);

// Sets the serializer's node for the scope and puts the previous one back when it ends; no node, or the
// current one, changes nothing.
class NodeSwitch {
 public:
  NodeSwitch(Serializer& serializer, void* node);
  ~NodeSwitch() {
    if (restore_) serializer_.SetNode(previous_);
  }
  NodeSwitch(const NodeSwitch&) = delete;
  NodeSwitch& operator=(const NodeSwitch&) = delete;

 private:
  Serializer& serializer_;
  void* node_;
  void* previous_;
  bool restore_ = false;
};

}  // namespace Serialization
