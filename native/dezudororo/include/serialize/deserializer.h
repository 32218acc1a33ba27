// Typed values read back from an XML packet (text or binary XML), by name and under the element contexts the
// caller names, in any order of the packet's elements. Failures throw Common::Error: 0x9C0002 for a missing
// element or a mismatched leave, 0x9C0003 when nothing was entered, 0x9C0004 when there is no data.
//
//   auto reader = Serialization::CreateXMLPacketDeserializer(packet.data(), packet.size(), 0);
//   {
//     Serialization::ScopedElementReader record(*reader, {"record"});
//     std::uint32_t count = 0;
//     reader->Read({"count"}, count);
//   }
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
#include "common/xml_parser.h"
#include "dezudororo/include/serialize/dynamic_caster.h"
#include "dezudororo/include/serialize/serializer.h"

namespace Serialization {

inline constexpr std::uint32_t kInconsistentMetaCode = 0x9C0002;
inline constexpr std::uint32_t kNoMetaInfoCode = 0x9C0003;
inline constexpr std::uint32_t kNoDataCode = 0x9C0004;

class Deserializer : public virtual Common::DynamicCasterImpl {
 public:
  virtual Deserializer& Read(const ElementContext& context, Common::SharedBuffer& value) = 0;
  virtual Deserializer& Read(const ElementContext& context, std::vector<unsigned char>& value) = 0;
  virtual Deserializer& Read(const ElementContext& context, std::uint16_t& value) = 0;
  virtual Deserializer& Read(const ElementContext& context, std::int16_t& value) = 0;
  virtual Deserializer& Read(const ElementContext& context, std::string& value) = 0;
  virtual Deserializer& Read(const ElementContext& context, std::int64_t& value) = 0;
  virtual Deserializer& Read(const ElementContext& context, std::int32_t& value) = 0;
  virtual Deserializer& Read(const ElementContext& context, std::uint64_t& value) = 0;
  virtual Deserializer& Read(const ElementContext& context, double& value) = 0;
  virtual Deserializer& Read(const ElementContext& context, std::uint32_t& value) = 0;
  virtual Deserializer& Read(const ElementContext& context, Common::WideString& value) = 0;
  virtual Deserializer& Read(const ElementContext& context, Common::Error& value) = 0;
  virtual Deserializer& Read(const ElementContext& context, Common::Guid& value) = 0;
  virtual Deserializer& Read(const ElementContext& context, std::uint8_t& value) = 0;
  virtual Deserializer& Read(const ElementContext& context, bool& value) = 0;
  // The name of the child under the current element's cursor (every other field empty); an empty name when
  // none is left or nothing was entered.
  virtual ElementContext PeekNextElement() = 0;
  virtual void EnterElement(const ElementContext& context) = 0;
  virtual void FinishReadMetaInfo(const ElementContext& context) = 0;
  // The version of the element being read: its version attribute, else the enclosing element's.
  virtual std::uint64_t GetSubjectVersion() = 0;
};

class XMLPacketDeserializer : public Deserializer {
 public:
  // Parses the bytes (which need not outlive the call); a packet that cannot be read leaves no document.
  XMLPacketDeserializer(const void* data, std::size_t count, std::uint64_t subject_version);

  Deserializer& Read(const ElementContext& context, Common::SharedBuffer& value) override;
  Deserializer& Read(const ElementContext& context, std::vector<unsigned char>& value) override;
  Deserializer& Read(const ElementContext& context, std::uint16_t& value) override;
  Deserializer& Read(const ElementContext& context, std::int16_t& value) override;
  Deserializer& Read(const ElementContext& context, std::string& value) override;
  Deserializer& Read(const ElementContext& context, std::int64_t& value) override;
  Deserializer& Read(const ElementContext& context, std::int32_t& value) override;
  Deserializer& Read(const ElementContext& context, std::uint64_t& value) override;
  Deserializer& Read(const ElementContext& context, double& value) override;
  Deserializer& Read(const ElementContext& context, std::uint32_t& value) override;
  Deserializer& Read(const ElementContext& context, Common::WideString& value) override;
  Deserializer& Read(const ElementContext& context, Common::Error& value) override;
  Deserializer& Read(const ElementContext& context, Common::Guid& value) override;
  Deserializer& Read(const ElementContext& context, std::uint8_t& value) override;
  Deserializer& Read(const ElementContext& context, bool& value) override;
  ElementContext PeekNextElement() override;
  void EnterElement(const ElementContext& context) override;
  void FinishReadMetaInfo(const ElementContext& context) override;
  std::uint64_t GetSubjectVersion() override;

 private:
  using Children = std::vector<std::unique_ptr<xml_parser::tag>>;
  // A slot of a name index: the low half of a name's hash and its child's position among the cursor's
  // children plus one; 0 for an empty slot.
  struct NameSlot {
    std::uint32_t hash = 0;
    std::uint32_t child = 0;
  };
  struct Cursor {
    Children::const_iterator first;
    Children::const_iterator next;
    Children::const_iterator end;
    // Each name's first child, made at the first read out of document order: reading n values in any
    // order then costs n look-ups, not n searches from the first child. Open addressing in one block: a
    // power of two of slots, at least 4/3 as many as children.
    std::vector<NameSlot> first_of_name;
  };

  static void IndexNames(Cursor& cursor);
  // The first child of that name; null when none.
  static xml_parser::tag* FirstOfName(const Cursor& cursor, std::string_view name);
  xml_parser::tag* Child(const ElementContext& context);
  void UpdateMetainfoVersion();
  void ReleaseMetainfoVersion();
  // The current element's first text.
  const Common::WideString& ValueText() const;
  // The value's base64 text decoded; failures carry the calling Read's site.
  std::vector<unsigned char> Base64Value(const ElementContext& context, const Common::ErrorLocation& site);
  template <typename T>
  Deserializer& ReadNumber(const ElementContext& context, T& value, const Common::ErrorLocation& site);

  std::unique_ptr<xml_parser::tag> document_;
  xml_parser::tag* current_ = nullptr;
  std::deque<std::uint64_t> versions_;
  std::vector<Cursor> cursors_;
};

std::unique_ptr<XMLPacketDeserializer> CreateXMLPacketDeserializer(const void* data, std::size_t count,
                                                                   std::uint64_t subject_version);

// Enters the element and leaves it with the same context when the scope ends; an error then goes to the
// trace hook (level 4).
class ScopedElementReader {
 public:
  ScopedElementReader(Deserializer& deserializer, const ElementContext& context);
  ~ScopedElementReader();
  ScopedElementReader(const ScopedElementReader&) = delete;
  ScopedElementReader& operator=(const ScopedElementReader&) = delete;

 private:
  Deserializer& deserializer_;
  ElementContext context_;
};

}  // namespace Serialization
