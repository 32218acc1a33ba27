#include <algorithm>
#include <bit>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "common/assert.h"
#include "common/error_binary.h"
#include "dezudororo/serialize/append.h"
#include "dezudororo/serialize/base64.h"
#include "dezudororo/include/serialize/serializer.h"

namespace Serialization {
namespace {

constexpr char kRootOpen[] = "\xEF\xBB\xBF<XML_SERIALIZER>";
constexpr char kRootClose[] = "</XML_SERIALIZER>";

template <typename Out>
void AppendUtf8(Out& out, std::uint32_t code_point) {
  detail::AppendInPlace(out, 4, [code_point](char* at) {
    if (code_point < 0x80) {
      *at++ = static_cast<char>(code_point);
    } else if (code_point < 0x800) {
      *at++ = static_cast<char>(0xC0 | code_point >> 6);
      *at++ = static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
      *at++ = static_cast<char>(0xE0 | code_point >> 12);
      *at++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      *at++ = static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
      *at++ = static_cast<char>(0xF0 | code_point >> 18);
      *at++ = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
      *at++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      *at++ = static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return at;
  });
}

// "&#N;" with the value in decimal.
template <typename Out>
void AppendReference(Out& out, std::uint32_t value) {
  detail::AppendInPlace(out, 13, [value](char* at) {
    *at++ = '&';
    *at++ = '#';
    at = std::to_chars(at, at + 10, value).ptr;
    *at++ = ';';
    return at;
  });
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

template <typename Out, typename Text>
void AppendAscii(Out& out, const Text& text, std::size_t first, std::size_t last) {
  detail::AppendInPlace(out, last - first, [&](char* at) {
    if constexpr (std::is_same_v<Text, std::string>) {
      return detail::CopyText(at, text.data() + first, last - first);
    } else {
      for (std::size_t i = first; i < last; ++i) *at++ = static_cast<char>(text[i]);
      return at;
    }
  });
}

template <typename Out, typename Text>
void EscapeText(Out& out, const Text& text) {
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

// The writers of a value's or tag's characters from at give their end; each has the most it writes beside it.

// Decimal digits, as "%llu" and "%lli" write them.
constexpr std::size_t kDecimalRoom = 24;
char* WriteDecimal(char* at, auto value) { return std::to_chars(at, at + kDecimalRoom, value).ptr; }

// 10 to the powers 0 to 20, all exact doubles.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9, 1e10,
                                   1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20};

// A positive magnitude from 1e-5 to below 1e20 rounded to six significant digits (100000 to 999999) and the
// decimal exponent of the first. The magnitude is scaled by one exact power of ten, a single rounding, whose
// error (below 1.2e-10 at that scale) decides nothing unless the fraction is that close to one half: false
// then, as outside that range, and an exact conversion decides.
bool SixDigits(double magnitude, std::uint32_t& digits, int& exponent) {
  if (!(magnitude >= 1e-5 && magnitude < 1e20)) return false;
  const int binary = static_cast<int>(std::bit_cast<std::uint64_t>(magnitude) >> 52) - 1023;
  int decimal = (binary * 78913) >> 18;  // floor(binary * log10(2)): the exponent or one below it
  const int next = decimal + 1;
  if (next >= 0 ? magnitude >= kPowersOfTen[next] : magnitude * kPowersOfTen[-next] >= 1.0) decimal = next;
  const int shift = 5 - decimal;
  const double scaled = shift >= 0 ? magnitude * kPowersOfTen[shift] : magnitude / kPowersOfTen[-shift];
  const double whole = std::floor(scaled);
  const double fraction = scaled - whole;
  if (std::fabs(fraction - 0.5) <= 1e-9) return false;
  digits = static_cast<std::uint32_t>(whole) + (fraction > 0.5 ? 1 : 0);
  if (digits == 1000000) {
    digits = 100000;
    ++decimal;
  }
  exponent = decimal;
  return digits >= 100000 && digits <= 999999;
}

// "%g"'s text of six significant digits whose first has that decimal exponent: the fixed form for an exponent
// from -4 to 5, else the exponential one with at least two exponent digits; trailing zeros and point dropped.
char* WriteSixDigits(char* at, std::uint32_t digits, int exponent) {
  char text[6];
  for (int i = 5; i >= 0; --i) {
    text[i] = static_cast<char>('0' + digits % 10);
    digits /= 10;
  }
  int last = 5;
  while (last > 0 && text[last] == '0') --last;
  if (exponent < -4 || exponent >= 6) {
    *at++ = text[0];
    if (last > 0) {
      *at++ = '.';
      at = std::copy(text + 1, text + last + 1, at);
    }
    *at++ = 'e';
    *at++ = exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) *at++ = '0';
    return std::to_chars(at, at + 2, magnitude).ptr;
  }
  if (exponent < 0) {
    *at++ = '0';
    *at++ = '.';
    for (int i = -1; i > exponent; --i) *at++ = '0';
    return std::copy(text, text + last + 1, at);
  }
  at = std::copy(text, text + exponent + 1, at);
  if (last > exponent) {
    *at++ = '.';
    at = std::copy(text + exponent + 1, text + last + 1, at);
  }
  return at;
}

// A double as "%g" writes it: most finite values by the six digits above, the others by to_chars' general form
// at precision 6, which is that form for finite values and far cheaper than the C library's printf;
// infinities and NaNs keep printf's own words.
constexpr std::size_t kGeneralRoom = 32;
char* WriteGeneral(char* at, double value) {
  if (std::isfinite(value)) {
    std::uint32_t digits = 0;
    int exponent = 0;
    if (SixDigits(std::fabs(value), digits, exponent)) {
      if (std::signbit(value)) *at++ = '-';
      return WriteSixDigits(at, digits, exponent);
    }
    return std::to_chars(at, at + kGeneralRoom, value, std::chars_format::general, 6).ptr;
  }
  char text[kGeneralRoom];
  const int count = std::snprintf(text, sizeof text, "%g", value);
  if (count <= 0) return at;
  return detail::CopyText(at, text, static_cast<std::size_t>(count) < sizeof text ? count : sizeof text - 1);
}

// "<name>" or "<name version=\"N\">".
constexpr std::string_view kVersion = " version=\"";
std::size_t OpenTagRoom(const std::string& name, const std::uint64_t* version) {
  return name.size() + 2 + (version ? kVersion.size() + 21 : 0);
}
char* WriteOpenTag(char* at, const std::string& name, const std::uint64_t* version) {
  *at++ = '<';
  at = detail::CopyText(at, name.data(), name.size());
  if (version) {
    at = std::copy(kVersion.begin(), kVersion.end(), at);
    at = std::to_chars(at, at + 20, *version).ptr;
    *at++ = '"';
  }
  *at++ = '>';
  return at;
}

// "</name>".
std::size_t CloseTagRoom(const std::string& name) { return name.size() + 3; }
char* WriteCloseTag(char* at, const std::string& name) {
  *at++ = '<';
  *at++ = '/';
  at = detail::CopyText(at, name.data(), name.size());
  *at++ = '>';
  return at;
}

void AppendCloseTag(detail::PacketText& out, const std::string& name) {
  detail::AppendInPlace(out, CloseTagRoom(name), [&name](char* at) { return WriteCloseTag(at, name); });
}

}  // namespace

void XmlEscapeText(std::string& out, const std::string& text) { EscapeText(out, text); }
void XmlEscapeText(std::string& out, const Common::WideString& text) { EscapeText(out, text); }

namespace detail {

void PacketText::append(const char* text, std::size_t count) {
  char* const at = Room(count);
  End(CopyText(at, text, count));
}

// The capacity doubles; the room made ahead within it is at most 16 KiB beyond what is asked for, so that pages
// the text never reaches are not touched by the fill.
void PacketText::Grow(std::size_t count) {
  constexpr std::size_t kAhead = 16384;
  const std::size_t size = size_ + count;
  if (size > bytes_.capacity()) bytes_.reserve(std::max({bytes_.capacity() * 2, size, std::size_t{256}}));
  bytes_.resize(std::min(bytes_.capacity(), size + kAhead));
}

void PacketText::MoveTo(std::vector<unsigned char>& out) {
  bytes_.resize(size_);
  out.swap(bytes_);
  std::vector<unsigned char>().swap(bytes_);
  size_ = 0;
}

}  // namespace detail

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

bool XMLPacketSerializer::Plain(const ElementContext& context) const {
  return !context.name.empty() && skip_depth_ == 0 && !context.traits && !context.more_traits;
}

const std::uint64_t* XMLPacketSerializer::TagVersion(const ElementContext& context,
                                                     std::uint64_t& version) const {
  if (context.version == 0) return nullptr;
  const bool subject = subject_version_ != 0 && context.subject_version == subject_version_;
  version = subject ? context.subject_element_version : context.version;
  return &version;
}

void XMLPacketSerializer::OpenTag(const ElementContext& context) {
  std::uint64_t value = 0;
  const std::uint64_t* const version = TagVersion(context, value);
  detail::AppendInPlace(text_, OpenTagRoom(context.name, version),
                        [&](char* at) { return WriteOpenTag(at, context.name, version); });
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
        EscapeText(text_, std::string(trait.value ? trait.value : ""));
        text_ += "</trait>";
      }
    }
    EndElement(traits);
  }
  AppendCloseTag(text_, context.name);
  if (!names_.empty()) names_.pop_back();
}

namespace {

// A value's text as its writer and the most it writes.
template <typename Write>
struct TextPiece {
  std::size_t room;
  Write write;
};
template <typename Write>
TextPiece(std::size_t, Write) -> TextPiece<Write>;

auto TextOf(std::string_view text) {
  return TextPiece{text.size(), [text](char* at) { return detail::CopyText(at, text.data(), text.size()); }};
}

auto DecimalOf(auto value) {
  return TextPiece{kDecimalRoom, [value](char* at) { return WriteDecimal(at, value); }};
}

auto GeneralOf(double value) {
  return TextPiece{kGeneralRoom, [value](char* at) { return WriteGeneral(at, value); }};
}

auto Base64Of(const unsigned char* bytes, std::size_t count) {
  return TextPiece{detail::Base64Length(count),
                   [bytes, count](char* at) { return detail::WriteBase64(at, bytes, count); }};
}

template <typename Text>
auto EscapedOf(const Text& text) {
  return [&text](detail::PacketText& out) { EscapeText(out, text); };
}

}  // namespace

template <typename Append>
Serializer& XMLPacketSerializer::WriteValue(const ElementContext& context, Append append) {
  if (Skipped(context)) return *this;
  const std::size_t before = text_.size();
  if (Plain(context)) {
    // Its tags go in here, with no entry in the open names (nothing reads them meanwhile).
    try {
      OpenTag(context);
      append(text_);
      AppendCloseTag(text_, context.name);
    } catch (...) {
      text_.Truncate(before);
      throw;
    }
    return *this;
  }
  try {
    ValueScope element(*this, context);
    if (skip_depth_ == 0) append(text_);
  } catch (...) {
    text_.Truncate(before);  // the element's tags and the part of its text that went in
    throw;
  }
  return *this;
}

template <typename Piece>
Serializer& XMLPacketSerializer::WritePiece(const ElementContext& context, Piece piece) {
  if (Skipped(context)) return *this;
  if (!Plain(context)) {
    const auto append = [&piece](detail::PacketText& out) { detail::AppendInPlace(out, piece.room, piece.write); };
    return WriteValue(context, append);
  }
  std::uint64_t value = 0;
  const std::uint64_t* const version = TagVersion(context, value);
  const std::string& name = context.name;
  detail::AppendInPlace(text_, OpenTagRoom(name, version) + piece.room + CloseTagRoom(name), [&](char* at) {
    return WriteCloseTag(piece.write(WriteOpenTag(at, name, version)), name);
  });
  return *this;
}

Serializer& XMLPacketSerializer::WriteText(const ElementContext& context, std::string_view text) {
  return WritePiece(context, TextOf(text));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const Common::SharedBuffer& value) {
  const std::size_t count = value.data ? static_cast<std::size_t>(value.count) : 0;
  return WritePiece(context, Base64Of(value.data.get(), count));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const std::vector<unsigned char>& value) {
  return WritePiece(context, Base64Of(value.data(), value.size()));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const std::uint16_t& value) {
  return WritePiece(context, DecimalOf(static_cast<unsigned long long>(value)));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const std::int16_t& value) {
  return WritePiece(context, DecimalOf(static_cast<long long>(value)));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const std::string& value) {
  return WriteValue(context, EscapedOf(value));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const std::int64_t& value) {
  return WritePiece(context, DecimalOf(static_cast<long long>(value)));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const std::int32_t& value) {
  return WritePiece(context, DecimalOf(static_cast<long long>(value)));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const std::uint64_t& value) {
  return WritePiece(context, DecimalOf(static_cast<unsigned long long>(value)));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const double& value) {
  return WritePiece(context, GeneralOf(value));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const std::uint32_t& value) {
  return WritePiece(context, DecimalOf(static_cast<unsigned long long>(value)));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const Common::WideString& value) {
  return WriteValue(context, EscapedOf(value));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const Common::Error& value) {
  std::size_t size = 0;
  std::unique_ptr<unsigned char[]> block(Common::SerializeError(value, size));
  if (!block) throw std::bad_alloc();
  return WritePiece(context, Base64Of(block.get(), size));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, const Common::Guid& value) {
  return WriteText(context, Common::Guid::ToString(value));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, std::uint8_t value) {
  return WritePiece(context, DecimalOf(static_cast<unsigned>(value)));
}

Serializer& XMLPacketSerializer::Write(const ElementContext& context, bool value) {
  return WriteText(context, value ? "1" : "0");
}

void XMLPacketSerializer::FinishToBytes(std::vector<unsigned char>& out) {
  text_ += kRootClose;
  text_.MoveTo(out);
}

Common::SharedBuffer XMLPacketSerializer::FinishToBuffer() {
  text_ += kRootClose;
  Common::SharedBuffer buffer;
  buffer.count = text_.size();
  buffer.data = std::shared_ptr<unsigned char[]>(new unsigned char[text_.size()]);
  std::memcpy(buffer.data.get(), text_.data(), text_.size());
  text_.Truncate(0);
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
