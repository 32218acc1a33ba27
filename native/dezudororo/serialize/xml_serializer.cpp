#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/assert.h"
#include "common/error_binary.h"
#include "dezudororo/serialize/append.h"
#include "dezudororo/serialize/base64.h"
#include "dezudororo/include/serialize/serializer.h"

namespace Serialization {
namespace {

constexpr char kRootOpen[] = "\xEF\xBB\xBF<XML_SERIALIZER>";
constexpr char kRootClose[] = "</XML_SERIALIZER>";

void AppendUtf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | code_point >> 6);
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | code_point >> 12);
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code_point >> 18);
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

void AppendReference(std::string& out, std::uint32_t value) {
  char reference[16];
  std::snprintf(reference, sizeof reference, "&#%u;", static_cast<unsigned>(value));
  out += reference;
}

bool IsSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The code point at position i, which moves past it; a surrogate without its partner stays a lone unit.
template <typename Text>
std::uint32_t NextPoint(const Text& text, std::size_t& i) {
  std::uint32_t unit = static_cast<std::make_unsigned_t<typename Text::value_type>>(text[i++]);
  if constexpr (sizeof(typename Text::value_type) == 2) {
    if (unit >= 0xD800 && unit < 0xDC00 && i < text.size()) {
      std::uint32_t low = static_cast<std::uint16_t>(text[i]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        ++i;
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      }
    }
  }
  return unit;
}

bool NeedsReference(std::uint32_t point) {
  return point < 32 || IsSurrogate(point) || point == 0xFFFE || point == 0xFFFF;
}

template <typename Text>
bool FitsCdata(const Text& text) {
  if (text.find(typename Text::value_type('\n')) == Text::npos) return false;
  bool line_feed = false;
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t point = NextPoint(text, i);
    if (point == '\n') {
      line_feed = true;
    } else if (point != '\t' && NeedsReference(point)) {
      return false;
    } else if (point == '>' && i >= 3 && text[i - 2] == ']' && text[i - 3] == ']') {
      return false;
    }
  }
  return line_feed;
}

// Printable ASCII that element text holds as it is: no space (its form depends on its neighbours), no
// markup character.
template <typename Unit>
bool IsPlainAscii(Unit unit) {
  const auto code = static_cast<std::make_unsigned_t<Unit>>(unit);
  return code > ' ' && code < 0x7F && code != '<' && code != '&' && code != '>';
}

// ASCII that a CDATA section holds as it is: everything but the line feed, which goes as CR LF.
template <typename Unit>
bool IsAsciiInCdata(Unit unit) {
  const auto code = static_cast<std::make_unsigned_t<Unit>>(unit);
  return code < 0x80 && code != '\n';
}

void AppendAscii(std::string& out, const std::string& text, std::size_t first, std::size_t last) {
  detail::AppendInPlace(out, last - first,
                        [&](char* at) { return detail::CopyText(at, text.data() + first, last - first); });
}

template <typename Text>
void AppendAscii(std::string& out, const Text& text, std::size_t first, std::size_t last) {
  const std::size_t at = out.size();
  out.resize(at + (last - first));
  for (std::size_t i = first; i < last; ++i) out[at + i - first] = static_cast<char>(text[i]);
}

template <typename Text>
void EscapeText(std::string& out, const Text& text) {
  if (FitsCdata(text)) {
    out += "<![CDATA[";
    for (std::size_t i = 0; i < text.size();) {
      // A run of ASCII other than line feeds goes in whole.
      std::size_t run = i;
      while (run < text.size() && IsAsciiInCdata(text[run])) ++run;
      if (run != i) {
        AppendAscii(out, text, i, run);
        i = run;
        continue;
      }
      std::uint32_t point = NextPoint(text, i);
      if (point == '\n') {
        out += "\r\n";
      } else {
        AppendUtf8(out, point);
      }
    }
    out += "]]>";
    return;
  }
  bool plain_before = false;  // the character just written was written plainly and was no space
  for (std::size_t i = 0; i < text.size();) {
    // A run of printable ASCII that needs no reference goes in whole.
    std::size_t run = i;
    while (run < text.size() && IsPlainAscii(text[run])) ++run;
    if (run != i) {
      AppendAscii(out, text, i, run);
      i = run;
      plain_before = true;
      continue;
    }
    std::size_t at = i;
    std::uint32_t point = NextPoint(text, i);
    if (point == ' ') {
      if (plain_before && i < text.size()) {
        out += ' ';
        plain_before = false;
      } else {
        out += "&#32;";
        plain_before = true;
      }
      continue;
    }
    plain_before = false;
    if (point == '<') {
      out += "&lt;";
    } else if (point == '&') {
      out += "&amp;";
    } else if (point == '>' && at >= 2 && text[at - 1] == ']' && text[at - 2] == ']') {
      out += "&gt;";  // "]]>" may not stand in element text
    } else if (NeedsReference(point)) {
      AppendReference(out, point);
    } else {
      AppendUtf8(out, point);
      plain_before = true;
    }
  }
}

// Ends the element; an error goes to the trace hook and is dropped, as at the end of a scope.
void EndElementQuietly(Serializer& serializer, const ElementContext& context) noexcept {
  try {
    serializer.EndElement(context);
  } catch (const Common::Error& error) {
    Common::TraceError(4, error);
  } catch (...) {
    Common::TraceError(4, Common::Error(&Common::NoMemoryErrorRecord.base));
  }
}

// The scope of one value's element, over the caller's context (which outlives it).
class ValueScope {
 public:
  ValueScope(Serializer& serializer, const ElementContext& context) : serializer_(serializer), context_(context) {
    serializer_.BeginElement(context_);
  }
  ~ValueScope() { EndElementQuietly(serializer_, context_); }
  ValueScope(const ValueScope&) = delete;
  ValueScope& operator=(const ValueScope&) = delete;

 private:
  Serializer& serializer_;
  const ElementContext& context_;
};

// Decimal digits, as "%llu" and "%lli" write them, straight into the text.
void AppendDecimal(std::string& out, auto value) {
  detail::AppendInPlace(out, 24, [value](char* at) { return std::to_chars(at, at + 24, value).ptr; });
}

// A double as "%g" writes it: to_chars' general form at precision 6 is that form for finite values, and far
// cheaper than the C library's printf; infinities and NaNs keep printf's own words.
void AppendGeneral(std::string& out, double value) {
  if (std::isfinite(value)) {
    detail::AppendInPlace(out, 32, [value](char* at) {
      return std::to_chars(at, at + 32, value, std::chars_format::general, 6).ptr;
    });
    return;
  }
  char text[32];
  const int count = std::snprintf(text, sizeof text, "%g", value);
  if (count > 0) out.append(text, static_cast<std::size_t>(count) < sizeof text ? count : sizeof text - 1);
}

// "<name>" or "<name version=\"N\">", in one growth of the text.
void AppendOpenTag(std::string& out, const std::string& name, const std::uint64_t* version) {
  constexpr std::string_view kVersion = " version=\"";
  detail::AppendInPlace(out, name.size() + 2 + (version ? kVersion.size() + 21 : 0), [&](char* at) {
    *at++ = '<';
    at = detail::CopyText(at, name.data(), name.size());
    if (version) {
      at = std::copy(kVersion.begin(), kVersion.end(), at);
      at = std::to_chars(at, at + 20, *version).ptr;
      *at++ = '"';
    }
    *at++ = '>';
    return at;
  });
}

// "</name>", in one growth of the text.
void AppendCloseTag(std::string& out, const std::string& name) {
  detail::AppendInPlace(out, name.size() + 3, [&name](char* at) {
    *at++ = '<';
    *at++ = '/';
    at = detail::CopyText(at, name.data(), name.size());
    *at++ = '>';
    return at;
  });
}

}  // namespace

void XmlEscapeText(std::string& out, const std::string& text) { EscapeText(out, text); }
void XmlEscapeText(std::string& out, const Common::WideString& text) { EscapeText(out, text); }

XMLPacketSerializer::XMLPacketSerializer(std::int32_t format_number, std::int32_t subject_version)
    : text_(kRootOpen), format_number_(format_number), subject_version_(subject_version) {}

std::unique_ptr<XMLPacketSerializer> CreateXMLPacketSerializer(std::int32_t format_number,
                                                               std::int32_t subject_version) {
  return std::make_unique<XMLPacketSerializer>(format_number, subject_version);
}

bool XMLPacketSerializer::Skipped(const ElementContext& context) const {
  return subject_version_ != 0 && context.subject_version != 0 && subject_version_ != context.subject_version;
}

void XMLPacketSerializer::BeginElement(const ElementContext& context) {
  if (context.name.empty()) return;
  if (skip_depth_ != 0 || Skipped(context)) {
    ++skip_depth_;
    return;
  }
  names_.push_back(context.name);
  OpenTag(context);
}

void XMLPacketSerializer::OpenTag(const ElementContext& context) {
  if (context.version == 0) {
    AppendOpenTag(text_, context.name, nullptr);
    return;
  }
  std::uint64_t version = context.version;
  if (subject_version_ != 0 && context.subject_version == subject_version_) {
    version = context.subject_element_version;
  }
  AppendOpenTag(text_, context.name, &version);
}

void XMLPacketSerializer::EndElement(const ElementContext& context) {
  if (context.name.empty()) return;
  if (skip_depth_ != 0) {
    --skip_depth_;
    return;
  }
  if (context.traits || context.more_traits) {
    ElementContext traits{"traits"};
    BeginElement(traits);
    for (const MetaInfoTraits* list : {&context.traits, &context.more_traits}) {
      if (!*list) continue;
      for (const MetaInfoTrait& trait : **list) {
        text_ += "<trait  name=\"";
        text_ += trait.name ? trait.name : "";
        text_ += "\" type=\"";
        text_ += trait.type ? trait.type : "";
        text_ += "\">";
        XmlEscapeText(text_, std::string(trait.value ? trait.value : ""));
        text_ += "</trait>";
      }
    }
    EndElement(traits);
  }
  AppendCloseTag(text_, context.name);
  if (!names_.empty()) names_.pop_back();
}

template <typename Append>
Serializer& XMLPacketSerializer::WriteValue(const ElementContext& context, Append append) {
  if (Skipped(context)) return *this;
  const std::size_t before = text_.size();
  if (!context.name.empty() && skip_depth_ == 0 && !context.traits && !context.more_traits) {
    // A plain element: its tags go in here, with no entry in the open names (nothing reads them meanwhile).
    try {
      OpenTag(context);
      append(text_);
      AppendCloseTag(text_, context.name);
    } catch (...) {
      text_.resize(before);
      throw;
    }
    return *this;
  }
  try {
    ValueScope element(*this, context);
    if (skip_depth_ == 0) append(text_);
  } catch (...) {
    text_.resize(before);  // the element's tags and the part of its text that went in
    throw;
  }
  return *this;
}

Serializer& XMLPacketSerializer::WriteText(const ElementContext& context, std::string_view text) {
  return WriteValue(context, [text](std::string& out) { out += text; });
}

namespace {

auto DecimalOf(auto value) {
  return [value](std::string& out) { AppendDecimal(out, value); };
}

auto Base64Of(const unsigned char* bytes, std::size_t count) {
  return [bytes, count](std::string& out) { detail::AppendBase64(out, bytes, count); };
}

template <typename Text>
auto EscapedOf(const Text& text) {
  return [&text](std::string& out) { XmlEscapeText(out, text); };
}

}  // namespace

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const Common::SharedBuffer& value) {
  return WriteValue(context, Base64Of(value.data.get(), value.data ? static_cast<std::size_t>(value.count) : 0));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const std::vector<unsigned char>& value) {
  return WriteValue(context, Base64Of(value.data(), value.size()));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const std::uint16_t& value) {
  return WriteValue(context, DecimalOf(static_cast<unsigned long long>(value)));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const std::int16_t& value) {
  return WriteValue(context, DecimalOf(static_cast<long long>(value)));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const std::string& value) {
  return WriteValue(context, EscapedOf(value));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const std::int64_t& value) {
  return WriteValue(context, DecimalOf(static_cast<long long>(value)));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const std::int32_t& value) {
  return WriteValue(context, DecimalOf(static_cast<long long>(value)));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const std::uint64_t& value) {
  return WriteValue(context, DecimalOf(static_cast<unsigned long long>(value)));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const double& value) {
  return WriteValue(context, [value](std::string& out) { AppendGeneral(out, value); });
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const std::uint32_t& value) {
  return WriteValue(context, DecimalOf(static_cast<unsigned long long>(value)));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const Common::WideString& value) {
  return WriteValue(context, EscapedOf(value));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const Common::Error& value) {
  std::size_t size = 0;
  std::unique_ptr<unsigned char[]> block(Common::SerializeError(value, size));
  if (!block) throw std::bad_alloc();
  return WriteValue(context, Base64Of(block.get(), size));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const Common::Guid& value) {
  return WriteText(context, Common::Guid::ToString(value));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, std::uint8_t value) {
  return WriteValue(context, DecimalOf(static_cast<unsigned>(value)));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, bool value) {
  return WriteText(context, value ? "1" : "0");
}

void XMLPacketSerializer::FinishToBytes(std::vector<unsigned char>& out) {
  text_ += kRootClose;
  const auto* const bytes = reinterpret_cast<const unsigned char*>(text_.data());
  out.assign(bytes, bytes + text_.size());
  text_.clear();
}

Common::SharedBuffer XMLPacketSerializer::FinishToBuffer() {
  text_ += kRootClose;
  Common::SharedBuffer buffer;
  buffer.count = text_.size();
  buffer.data = std::shared_ptr<unsigned char[]>(new unsigned char[text_.size()]);
  std::memcpy(buffer.data.get(), text_.data(), text_.size());
  text_.clear();
  return buffer;
}

ElementContext XMLPacketSerializer::GetCurrentElement() {
  ElementContext current;
  if (!names_.empty()) current.name = names_.back();
  return current;
}

ScopedElementWriter::ScopedElementWriter(Serializer& serializer, const ElementContext& context)
    : serializer_(serializer), context_(context) {
  serializer_.BeginElement(context_);
}

ScopedElementWriter::~ScopedElementWriter() { EndElementQuietly(serializer_, context_); }

std::uint64_t GetSubjectVersion(Serializer& serializer) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(serializer.GetNode()));
}

void SetSubjectVersion(Serializer& serializer, std::uint64_t version) {
  serializer.SetNode(reinterpret_cast<void*>(static_cast<std::uintptr_t>(version)));
}

NodeSwitch::NodeSwitch(Serializer& serializer, void* node)
    : serializer_(serializer), node_(node), previous_(serializer.GetNode()) {
  if (node_ != nullptr && node_ != previous_) {
    serializer_.SetNode(node_);
    restore_ = true;
  }
}

namespace {

bool SameText(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

bool SameTraits(const MetaInfoTraits& a, const MetaInfoTraits& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

}  // namespace

bool operator==(const MetaInfoTrait& a, const MetaInfoTrait& b) {
  return SameText(a.name, b.name) && SameText(a.type, b.type) && SameText(a.value, b.value);
}

bool operator==(const ElementContext& a, const ElementContext& b) {
  return a.name == b.name && SameTraits(a.traits, b.traits) && SameTraits(a.more_traits, b.more_traits);
}

}  // namespace Serialization
