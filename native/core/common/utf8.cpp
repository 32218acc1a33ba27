/*
 * Converts text between 16-bit units and UTF-8 or single-byte forms. DecodeUtf8 and EncodeUtf8 do
 * the UTF-8 work into a caller's string, which they clear first, and Utf8ToWide and WideToUtf8
 * wrap them for callers that need no status. The remaining functions map one byte to one unit and
 * know nothing of sequences.
 */
#include <cstdint>

#include "common/text.h"

namespace Common {
namespace {

constexpr WideChar kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

bool DecodeUtf8(WideString& out, const char* text, std::size_t max_bytes) {
  out.clear();
  if (text == nullptr) return true;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  bool valid = true;
  std::size_t i = 0;
  while (i < max_bytes && bytes[i] != 0) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t value = 0;
    // The lowest value that needs this many bytes; a decoded value below it came in an overlong
    // form and makes the result false.
    std::uint32_t shortest = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2, value = lead & 0x1F, shortest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, value = lead & 0x0F, shortest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, value = lead & 0x07, shortest = 0x10000;
    }
    // Every byte of the sequence lies within the count and is a continuation byte (a zero byte is not one).
    bool complete = length != 0;
    for (std::size_t k = 1; complete && k < length; ++k) {
      if (i + k >= max_bytes || !IsContinuation(bytes[i + k])) {
        complete = false;
      } else {
        value = (value << 6) | (bytes[i + k] & 0x3F);
      }
    }
    if (!complete) {
      out.push_back(kReplacement);
      valid = false;
      // Moves on by one byte only, so decoding resumes at the next possible lead: E2 82 41 gives
      // two replacements and then 'A'.
      ++i;
      continue;
    }
    i += length;
    if (value < shortest) valid = false;
    if (value < 0x10000) {
      out.push_back(static_cast<WideChar>(value));
    } else if (value <= 0x10FFFF) {
      // U+1F600 leaves 0xF600 here: the upper ten bits, 0x3D, give 0xD83D and the lower ten,
      // 0x200, give 0xDE00.
      value -= 0x10000;
      out.push_back(static_cast<WideChar>(0xD800 + (value >> 10)));
      out.push_back(static_cast<WideChar>(0xDC00 + (value & 0x3FF)));
    } else {
      // The sequence was already passed as a whole, so F4 90 80 80 (0x110000) gives a single
      // replacement.
      out.push_back(kReplacement);
      valid = false;
    }
  }
  return valid;
}

// Stops at a zero unit or after max_units, whichever comes first. A surrogate without its partner
// is written as three bytes like other units from 0x800 up, so the result is true for any input.
bool EncodeUtf8(std::string& out, const WideChar* text, std::size_t max_units) {
  out.clear();
  if (text == nullptr) return true;
  std::size_t length = 0;
  while (length < max_units && text[length] != 0) ++length;
  auto unit_at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint16_t>(text[i])); };
  // A high surrogate followed, within the text, by a low one forms one code point.
  auto pair_at = [&](std::size_t i) {
    // The bound on i + 1 matters when max_units cuts a pair in two: the high half then counts as a
    // single unit.
    return unit_at(i) >= 0xD800 && unit_at(i) <= 0xDBFF && i + 1 < length && unit_at(i + 1) >= 0xDC00 &&
           unit_at(i + 1) <= 0xDFFF;
  };
  // Measured first, then written in place: one allocation, no growth.
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint32_t unit = unit_at(i);
    if (unit < 0x80) {
      bytes += 1;
    } else if (unit < 0x800) {
      bytes += 2;
    } else if (pair_at(i)) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;
    }
  }
  // This loop must take the same branches as the measuring loop above, since p is not checked
  // against the end of the buffer.
  out.resize_and_overwrite(bytes, [&](char* p, std::size_t) {
    for (std::size_t i = 0; i < length; ++i) {
      const std::uint32_t unit = unit_at(i);
      if (unit < 0x80) {
        *p++ = static_cast<char>(unit);
      } else if (unit < 0x800) {
        *p++ = static_cast<char>(0xC0 | (unit >> 6));
        *p++ = static_cast<char>(0x80 | (unit & 0x3F));
      } else if (pair_at(i)) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
        const std::uint32_t value = 0x10000 + ((unit - 0xD800) << 10) + (unit_at(i + 1) - 0xDC00);
        *p++ = static_cast<char>(0xF0 | (value >> 18));
        *p++ = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (value & 0x3F));
        ++i;
      } else {
        *p++ = static_cast<char>(0xE0 | (unit >> 12));
        *p++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (unit & 0x3F));
      }
    }
    return bytes;
  });
  return true;
}

WideString Utf8ToWide(const char* text) {
  WideString out;
  DecodeUtf8(out, text);
  return out;
}

std::string WideToUtf8(const WideChar* text, std::size_t max_units) {
  std::string out;
  EncodeUtf8(out, text, max_units);  // a null text gives an empty string
  return out;
}

// Keeps the low byte of a unit, so only units below 0x100 survive a round trip through
// Latin1ToWide: U+20AC becomes 0xAC.
std::string WideToLatin1(std::basic_string_view<WideChar> text) {
  std::string out(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(text[i] & 0xFF);
  return out;
}

WideString Latin1ToWide(std::string_view text) {
  WideString out(text.size(), 0);
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
  return out;
}

// The caller owns the array and releases it with delete[]. Whatever out pointed at before is
// overwritten, not freed.
WideChar* AsciiToWide(WideChar*& out, const char* text, std::size_t length) {
  out = nullptr;
  if (text == nullptr) return nullptr;
  out = new WideChar[length + 1];
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(text[i]);
  out[length] = 0;
  return out;
}

}  // namespace Common
