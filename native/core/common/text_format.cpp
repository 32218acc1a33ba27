// The text utilities that build anywhere: GUID text, "{N}" formatting, number parsing and writing.
#include "common/text_format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "common/assert.h"
#include "common/error.h"
#include "common/messages.h"

namespace Common {

namespace {

constexpr std::uint32_t kUtf8ConversionErrorCode = 0xE60003;

// ---- Formatting

template <typename Char>
std::basic_string<Char> FormatWith(const std::basic_string<Char>& pattern,
                                   std::span<const std::basic_string<Char>> arguments,
                                   std::size_t max_digits) {
  std::basic_string<Char> result = pattern;
  std::size_t search = 0;
  for (;;) {
    const std::size_t open = result.find(Char('{'), search);
    if (open == std::basic_string<Char>::npos) return result;
    std::size_t end = open + 1;
    std::uint64_t index = 0;
    bool too_big = false;
    while (end < result.size() && result[end] >= Char('0') && result[end] <= Char('9')) {
      if (end - open > max_digits || index > (std::numeric_limits<std::uint64_t>::max() - 9) / 10)
        too_big = true;
      if (!too_big) index = index * 10 + static_cast<unsigned>(result[end] - Char('0'));
      ++end;
    }
    if (end == open + 1 || end >= result.size() || result[end] != Char('}')) {
      search = end == open + 1 ? open + 1 : end;
      continue;
    }
    if (too_big || index >= arguments.size()) return result;
    const std::basic_string<Char>& argument = arguments[static_cast<std::size_t>(index)];
    result.replace(open, end + 1 - open, argument);
    search = open + argument.size();
  }
}

bool IsBlank(WideChar c) {
  return c == ' ';
}

// ---- Number writers

std::size_t WriteHex(WideChar* buffer, std::uint64_t value, unsigned digits, unsigned flags) {
  static const char kDigits[] = "0123456789ABCDEF";
  const bool upper = (flags & kUpperLetters) != 0;
  std::size_t at = 0;
  if (flags & kPrefix0x) {
    buffer[at++] = '0';
    buffer[at++] = upper ? 'X' : 'x';
  }
  if (flags & kSuffixH) buffer[at++] = '0';
  for (unsigned i = digits; i-- > 0;) buffer[at++] = static_cast<WideChar>(kDigits[(value >> (4 * i)) & 0xF]);
  if (flags & kSuffixH) buffer[at++] = upper ? 'H' : 'h';
  if (flags & kTerminate) buffer[at] = 0;
  return at;
}

std::size_t WriteDecimal(WideChar* buffer, std::uint64_t value, unsigned width, unsigned flags) {
  WideChar digits[20];
  unsigned count = 0;
  do {
    digits[count++] = static_cast<WideChar>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  std::size_t at = 0;
  if (flags & kFixedWidth) {
    for (unsigned i = count; i < width; ++i) buffer[at++] = ' ';
  }
  while (count > 0) buffer[at++] = digits[--count];
  if (flags & kTerminate) buffer[at] = 0;
  return at;
}

}  // namespace

// ---- Guid

std::string Guid::ToString(const Guid& guid) {
  char text[40];
  std::snprintf(text, sizeof text, "%08lX-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned long>(guid.data1), guid.data2, guid.data3, guid.data4[0], guid.data4[1],
                guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
  return text;
}

bool Guid::Parse(Guid& guid, const char* text) {
  if (text == nullptr) {
    AssertionFailed("t", __FILE__, __LINE__);
    return false;
  }
  unsigned long first = 0;
  unsigned short second = 0, third = 0;
  unsigned int bytes[8] = {};
  if (std::sscanf(text, "%8lx-%4hx-%4hx-%2x%2x-%2x%2x%2x%2x%2x%2x", &first, &second, &third, &bytes[0],
                  &bytes[1], &bytes[2], &bytes[3], &bytes[4], &bytes[5], &bytes[6], &bytes[7]) != 11) {
    return false;
  }
  guid.data1 = static_cast<std::uint32_t>(first);
  guid.data2 = second;
  guid.data3 = third;
  for (int i = 0; i < 8; ++i) guid.data4[i] = static_cast<std::uint8_t>(bytes[i]);
  return true;
}

bool IsGuidText(const char* text) {
  if (text == nullptr) return false;
  std::string_view body(text);
  if (body.size() == 38 && body.front() == '{' && body.back() == '}') body = body.substr(1, 36);
  if (body.size() != 36) return false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(body[i]);
    const bool separator = i == 8 || i == 13 || i == 18 || i == 23;
    const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (separator ? c != '-' && c != ' ' : !alphanumeric) return false;
  }
  return true;
}

// ---- Format

std::string Format(const std::string& pattern, std::span<const std::string> arguments) {
  return FormatWith(pattern, arguments, 63);
}

WideString Format(const WideString& pattern, std::span<const WideString> arguments) {
  return FormatWith(pattern, arguments, std::numeric_limits<std::size_t>::max());
}

std::string Format(const std::string& pattern, std::initializer_list<std::string> arguments) {
  return Format(pattern, std::span<const std::string>(arguments.begin(), arguments.size()));
}

namespace {
template <typename Number>
WideString DecimalText(Number value) {
  const std::string digits = std::to_string(value);
  return WideString(digits.begin(), digits.end());
}
}  // namespace

WideString ToWideString(int value) {
  return DecimalText(static_cast<std::uint32_t>(value));
}
WideString ToWideString(unsigned short value) {
  return DecimalText(static_cast<unsigned>(value));
}
WideString ToWideString(unsigned long long value) {
  return DecimalText(value);
}

WideString JoinQuoted(std::span<const WideString> items, const WideString& separator, const WideString& quote) {
  WideString joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    static const WideString kFirst = {'{', '1', '}', '{', '0', '}', '{', '1', '}'};
    static const WideString kNext = {'{', '0', '}', '{', '2', '}', '{', '1', '}', '{', '2', '}'};
    joined += i == 0 ? Format(kFirst, {items[i], quote}) : Format(kNext, {separator, items[i], quote});
  }
  return joined;
}

WideString Format(const WideString& pattern, std::initializer_list<WideString> arguments) {
  return Format(pattern, std::span<const WideString>(arguments.begin(), arguments.size()));
}

WideString Format(const WideString& pattern, const WideString& first, const WideString& second) {
  const WideString arguments[] = {first, second};
  return Format(pattern, std::span<const WideString>(arguments));
}

// ---- Parsing

bool ParseNumber(std::uint64_t& value, const WideChar* text, unsigned radix) {
  if (text == nullptr) return false;
  const bool decimal_rules = radix == 10;
  std::size_t length = std::char_traits<WideChar>::length(text);
  if (decimal_rules) {
    std::size_t last = length;
    while (last > 0 && IsBlank(text[last - 1])) --last;
    if (last > 0 && (text[last - 1] == 'h' || text[last - 1] == 'H')) radix = 16;
  }
  std::size_t at = 0;
  while (at < length && IsBlank(text[at])) ++at;
  std::uint64_t number = 0;
  std::size_t digits = 0;
  bool prefixed = false, ended = false;
  for (; at < length; ++at) {
    const WideChar c = text[at];
    if (ended) {
      if (!IsBlank(c)) return false;
      continue;
    }
    if (IsBlank(c)) {
      ended = true;
      continue;
    }
    if (decimal_rules && (c == 'h' || c == 'H')) {
      if (prefixed) return false;
      ended = true;
      continue;
    }
    if (decimal_rules && (c == 'x' || c == 'X')) {
      if (prefixed || digits == 0 || number != 0) return false;
      prefixed = true;
      radix = 16;
      digits = 0;
      continue;
    }
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      digit = static_cast<unsigned>(c - 'a') + 10;
    } else if (c >= 'A' && c <= 'Z') {
      digit = static_cast<unsigned>(c - 'A') + 10;
    } else {
      return false;
    }
    if (digit >= radix) return false;
    if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / radix) return false;
    number = number * radix + digit;
    ++digits;
  }
  if (digits == 0) return false;
  value = number;
  return true;
}

std::int16_t ParseInt16(const WideChar* text) {
  std::unique_ptr<char[]> narrow(NarrowCopy(text, kUpToZero));
  return narrow ? static_cast<std::int16_t>(std::strtoull(narrow.get(), nullptr, 10)) : 0;
}

std::int32_t ParseInt32(const char* text) {
  return text != nullptr ? static_cast<std::int32_t>(std::strtoull(text, nullptr, 10)) : 0;
}

std::uint32_t ParseCountedInt(const char* text, std::size_t length) {
  if (text == nullptr) return 0;
  char copy[64];
  const std::size_t used = length < 63 ? length : 63;
  std::memcpy(copy, text, used);
  copy[used] = 0;
  return static_cast<std::uint32_t>(std::strtoull(copy, nullptr, 10));
}

// ---- Writers

std::size_t FormatHexByte(WideChar* buffer, std::uint8_t value, unsigned flags) {
  return WriteHex(buffer, value, 2, flags);
}
std::size_t FormatHex32(WideChar* buffer, std::uint32_t value, unsigned flags) {
  return WriteHex(buffer, value, 8, flags);
}
std::size_t FormatHex64(WideChar* buffer, std::uint64_t value, unsigned flags) {
  return WriteHex(buffer, value, 16, flags);
}
std::size_t FormatDecimal8(WideChar* buffer, std::uint8_t value, unsigned flags) {
  return WriteDecimal(buffer, value, 3, flags);
}
std::size_t FormatDecimal32(WideChar* buffer, std::uint32_t value, unsigned flags) {
  return WriteDecimal(buffer, value, 10, flags);
}
std::size_t FormatDecimal64(WideChar* buffer, std::uint64_t value, unsigned flags) {
  return WriteDecimal(buffer, value, 20, flags);
}

// ---- Narrow copies

char* NarrowCopy(const WideChar* text, std::size_t count) {
  if (text == nullptr) return nullptr;
  if (count == kUpToZero) count = std::char_traits<WideChar>::length(text);
  char* copy = new char[count + 1];
  for (std::size_t i = 0; i < count; ++i) copy[i] = static_cast<char>(text[i] & 0xFF);
  copy[count] = 0;
  return copy;
}

}  // namespace Common

namespace Core {

std::string ConvertToUtf8(const Common::WideString& text) {
  std::string out;
  if (!Common::EncodeUtf8(out, text.c_str())) {
    throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, Common::kUtf8ConversionErrorCode,
                                       Common::GetMessageText(Common::Msg::Utf8ConversionFailed));
  }
  return out;
}

}  // namespace Core
