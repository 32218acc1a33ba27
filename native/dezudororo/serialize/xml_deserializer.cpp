// Typed values read back from an XML packet's element tree.
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

#include "common/assert.h"
#include "common/error_binary.h"
#include "common/messages.h"
#include "common/text.h"
#include "dezudororo/include/serialize/deserializer.h"
#include "dezudororo/serialize/base64.h"
#include "file/buf_file.h"

namespace Serialization {
namespace {

[[noreturn]] void ThrowInconsistentMeta(const Common::ErrorLocation& site) {
  throw Common::MakeErrorWithMessage(site, kInconsistentMetaCode,
                                     Common::GetMessageText(Common::Msg::SerializerInconsistentMeta));
}

[[noreturn]] void ThrowNoMetaInfo(const Common::ErrorLocation& site) {
  throw Common::MakeErrorWithMessage(site, kNoMetaInfoCode,
                                     Common::GetMessageText(Common::Msg::SerializerNoMetaInfo));
}

[[noreturn]] void ThrowNoData(const Common::ErrorLocation& site) {
  throw Common::MakeErrorWithText(site, kNoDataCode, "SERIALIZER_ERROR_NO_DATA");
}

// A decimal number as strtoll and strtoull read it: blanks skipped, an optional sign, the digits up to the
// first other character (none: 0). overflow is set when the magnitude does not fit in 64 bits.
struct ParsedNumber {
  bool negative = false;
  bool overflow = false;
  std::uint64_t magnitude = 0;
};

ParsedNumber ParseDecimal(const Common::WideString& text) {
  ParsedNumber number;
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) number.negative = text[at++] == '-';
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const std::uint64_t digit = text[at] - '0';
    if (number.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) number.overflow = true;
    number.magnitude = number.magnitude * 10 + digit;
  }
  return number;
}

// The number cut to T's width. Values that neither T nor T's other-signedness twin can hold fail: a text
// outside both ranges is no value this writer or its peers produced.
template <typename T>
bool NumberFits(const ParsedNumber& number, T& out) {
  constexpr unsigned bits = sizeof(T) * 8;
  const std::uint64_t unsigned_max = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  const std::uint64_t negative_max = std::uint64_t{1} << (bits - 1);
  if (number.overflow) return false;
  if (number.negative ? number.magnitude > negative_max : number.magnitude > unsigned_max) return false;
  const std::uint64_t value = number.negative ? ~number.magnitude + 1 : number.magnitude;
  out = static_cast<T>(value);
  return true;
}

}  // namespace

XMLPacketDeserializer::XMLPacketDeserializer(const void* data, std::size_t count,
                                             std::uint64_t subject_version) {
  buf_ifile file(static_cast<const unsigned char*>(data), data != nullptr ? count : 0, false);
  std::uint32_t line = 0, column = 0;
  const bool result = xml_parser::ParseDocument(document_, file, line, column) && !file.HasError();
  if (!result) {
    Common::AssertionFailed("result && \"Cannot read xml document from string.\"", __FILE__, __LINE__);
    document_.reset();
    return;
  }
  if (!document_) {
    Common::AssertionFailed("RootTag", __FILE__, __LINE__);
    return;
  }
  current_ = document_.get();
  cursors_.push_back({current_->children.begin(), current_->children.begin(), current_->children.end(), {}});
  versions_.push_back(subject_version);
}

std::unique_ptr<XMLPacketDeserializer> CreateXMLPacketDeserializer(const void* data, std::size_t count,
                                                                   std::uint64_t subject_version) {
  return std::make_unique<XMLPacketDeserializer>(data, count, subject_version);
}

void XMLPacketDeserializer::IndexNames(Cursor& cursor) {
  const auto count = static_cast<std::size_t>(cursor.end - cursor.first);
  std::size_t size = 2;
  while (size < count + count / 3 + 1) size *= 2;
  cursor.first_of_name.assign(size, {});
  const std::size_t mask = size - 1;
  for (std::size_t position = 0; position < count; ++position) {
    const std::string& name = cursor.first[position]->name;
    const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      NameSlot& entry = cursor.first_of_name[slot];
      if (entry.child == 0) {
        entry = {hash, static_cast<std::uint32_t>(position + 1)};
        break;
      }
      // An earlier child of that name stays.
      if (entry.hash == hash && cursor.first[entry.child - 1]->name == name) break;
    }
  }
}

xml_parser::tag* XMLPacketDeserializer::FirstOfName(const Cursor& cursor, std::string_view name) {
  const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
  const std::size_t mask = cursor.first_of_name.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const NameSlot& entry = cursor.first_of_name[slot];
    if (entry.child == 0) return nullptr;
    if (entry.hash == hash) {
      xml_parser::tag* const child = cursor.first[entry.child - 1].get();
      if (child->name == name) return child;
    }
  }
}

xml_parser::tag* XMLPacketDeserializer::Child(const ElementContext& context) {
  if (cursors_.empty()) {
    Common::AssertionFailed("!\"XMLPacketDeserializer: No meta.\"", __FILE__, __LINE__);
    ThrowNoMetaInfo(COMMON_ERROR_SITE);
  }
  Cursor& cursor = cursors_.back();
  if (cursor.next == cursor.end) ThrowInconsistentMeta(COMMON_ERROR_SITE);
  xml_parser::tag* child = cursor.next->get();
  ++cursor.next;
  if (child->name != context.name && !context.sequential) {
    if (cursor.first_of_name.empty()) IndexNames(cursor);
    if (xml_parser::tag* const found = FirstOfName(cursor, context.name)) child = found;
  }
  if (child->name != context.name) ThrowInconsistentMeta(COMMON_ERROR_SITE);
  return child;
}

void XMLPacketDeserializer::UpdateMetainfoVersion() {
  if (versions_.empty()) ThrowInconsistentMeta(COMMON_ERROR_SITE);
  std::uint64_t version = 0;
  if (const auto found = current_->attributes.find("version"); found != current_->attributes.end()) {
    const ParsedNumber number = ParseDecimal(found->second);
    version = number.negative ? ~number.magnitude + 1 : number.magnitude;
  }
  versions_.push_back(version != 0 ? version : versions_.back());
}

void XMLPacketDeserializer::ReleaseMetainfoVersion() {
  if (versions_.empty()) ThrowInconsistentMeta(COMMON_ERROR_SITE);
  versions_.pop_back();
}

void XMLPacketDeserializer::EnterElement(const ElementContext& context) {
  if (context.name.empty()) return;
  xml_parser::tag* child = Child(context);
  current_ = child;
  UpdateMetainfoVersion();
  cursors_.push_back({current_->children.begin(), current_->children.begin(), current_->children.end(), {}});
}

void XMLPacketDeserializer::FinishReadMetaInfo(const ElementContext& context) {
  if (context.name.empty()) return;
  if (current_ == nullptr) {
    Common::AssertionFailed("!\"XMLPacketDeserializer: No tags.\"", __FILE__, __LINE__);
    ThrowNoMetaInfo(COMMON_ERROR_SITE);
  }
  if (context.name != current_->name || context.traits) {
    Common::AssertionFailed("!\"XMLPacketDeserializer: Inconsistent meta.\"", __FILE__, __LINE__);
    ThrowInconsistentMeta(COMMON_ERROR_SITE);
  }
  current_ = current_->parent;
  if (cursors_.empty()) {
    Common::AssertionFailed("!\"XMLPacketDeserializer: Stack is empty somehow.\"", __FILE__, __LINE__);
    ThrowInconsistentMeta(COMMON_ERROR_SITE);
  }
  cursors_.pop_back();
  if (current_ == nullptr) {
    Common::AssertionFailed("CurrentTag", __FILE__, __LINE__);
    ThrowInconsistentMeta(COMMON_ERROR_SITE);
  }
  ReleaseMetainfoVersion();
}

std::uint64_t XMLPacketDeserializer::GetSubjectVersion() {
  if (versions_.empty()) ThrowInconsistentMeta(COMMON_ERROR_SITE);
  return versions_.back();
}

ElementContext XMLPacketDeserializer::PeekNextElement() {
  ElementContext next;
  if (!cursors_.empty() && cursors_.back().next != cursors_.back().end)
    next.name = (*cursors_.back().next)->name;
  return next;
}

const Common::WideString& XMLPacketDeserializer::ValueText() const {
  static const Common::WideString empty;
  return current_->texts.empty() ? empty : current_->texts.front();
}

// Every Read: no document fails with 0x9C0004; the element is entered, its first text converted and the
// element left again by the scope, also when the conversion throws.
#define DESERIALIZER_READ_PROLOGUE(context, site)  \
  if (current_ == nullptr) ThrowNoData(site);      \
  ScopedElementReader value_scope(*this, context); \
  const Common::WideString& text = ValueText()

std::vector<unsigned char> XMLPacketDeserializer::Base64Value(const ElementContext& context,
                                                              const Common::ErrorLocation& site) {
  DESERIALIZER_READ_PROLOGUE(context, site);
  std::vector<unsigned char> bytes;
  for (Common::WideChar unit : text)
    if (unit > 127) ThrowNoData(site);
  if (!detail::DecodeBase64(bytes, Common::WideToLatin1(text))) ThrowNoData(site);
  return bytes;
}

template <typename T>
Deserializer& XMLPacketDeserializer::ReadNumber(const ElementContext& context, T& value,
                                                const Common::ErrorLocation& site) {
  DESERIALIZER_READ_PROLOGUE(context, site);
  T number{};
  if (!NumberFits(ParseDecimal(text), number)) ThrowInconsistentMeta(site);
  value = number;
  return *this;
}

Deserializer& XMLPacketDeserializer::Read(const ElementContext& context, Common::SharedBuffer& value) {
  std::vector<unsigned char> bytes = Base64Value(context, COMMON_ERROR_SITE);
  Common::SharedBuffer buffer;
  if (!bytes.empty()) {
    buffer.data.reset(new unsigned char[bytes.size()]);
    std::memcpy(buffer.data.get(), bytes.data(), bytes.size());
    buffer.count = bytes.size();
  }
  value = std::move(buffer);
  return *this;
}

Deserializer& XMLPacketDeserializer::Read(const ElementContext& context, std::vector<unsigned char>& value) {
  value = Base64Value(context, COMMON_ERROR_SITE);
  return *this;
}

Deserializer& XMLPacketDeserializer::Read(const ElementContext& context, Common::Error& value) {
  const std::vector<unsigned char> bytes = Base64Value(context, COMMON_ERROR_SITE);
  value = Common::DeserializeError(bytes.data(), bytes.size());
  return *this;
}

Deserializer& XMLPacketDeserializer::Read(const ElementContext& context, std::uint16_t& value) {
  return ReadNumber(context, value, COMMON_ERROR_SITE);
}
Deserializer& XMLPacketDeserializer::Read(const ElementContext& context, std::int16_t& value) {
  return ReadNumber(context, value, COMMON_ERROR_SITE);
}
Deserializer& XMLPacketDeserializer::Read(const ElementContext& context, std::int64_t& value) {
  return ReadNumber(context, value, COMMON_ERROR_SITE);
}
Deserializer& XMLPacketDeserializer::Read(const ElementContext& context, std::int32_t& value) {
  return ReadNumber(context, value, COMMON_ERROR_SITE);
}
Deserializer& XMLPacketDeserializer::Read(const ElementContext& context, std::uint64_t& value) {
  return ReadNumber(context, value, COMMON_ERROR_SITE);
}
Deserializer& XMLPacketDeserializer::Read(const ElementContext& context, std::uint32_t& value) {
  return ReadNumber(context, value, COMMON_ERROR_SITE);
}
Deserializer& XMLPacketDeserializer::Read(const ElementContext& context, std::uint8_t& value) {
  return ReadNumber(context, value, COMMON_ERROR_SITE);
}

Deserializer& XMLPacketDeserializer::Read(const ElementContext& context, bool& value) {
  std::uint64_t number = 0;
  ReadNumber(context, number, COMMON_ERROR_SITE);
  value = number != 0;
  return *this;
}

Deserializer& XMLPacketDeserializer::Read(const ElementContext& context, double& value) {
  DESERIALIZER_READ_PROLOGUE(context, COMMON_ERROR_SITE);
  double number = 0;
  if (std::sscanf(Common::WideToLatin1(text).c_str(), "%lf", &number) == 1) value = number;
  return *this;
}

Deserializer& XMLPacketDeserializer::Read(const ElementContext& context, std::string& value) {
  DESERIALIZER_READ_PROLOGUE(context, COMMON_ERROR_SITE);
  value = Common::WideToLatin1(text);
  return *this;
}

Deserializer& XMLPacketDeserializer::Read(const ElementContext& context, Common::WideString& value) {
  DESERIALIZER_READ_PROLOGUE(context, COMMON_ERROR_SITE);
  value = text;
  return *this;
}

Deserializer& XMLPacketDeserializer::Read(const ElementContext& context, Common::Guid& value) {
  DESERIALIZER_READ_PROLOGUE(context, COMMON_ERROR_SITE);
  Common::Guid::Parse(value, Common::WideToLatin1(text).c_str());
  return *this;
}

#undef DESERIALIZER_READ_PROLOGUE

ScopedElementReader::ScopedElementReader(Deserializer& deserializer, const ElementContext& context)
    : deserializer_(deserializer), context_(context) {
  deserializer_.EnterElement(context_);
}

ScopedElementReader::~ScopedElementReader() {
  try {
    deserializer_.FinishReadMetaInfo(context_);
  } catch (const Common::Error& error) {
    Common::TraceError(4, error);
  } catch (...) {
    Common::TraceError(4, Common::Error(&Common::NoMemoryErrorRecord.base));
  }
}

}  // namespace Serialization
