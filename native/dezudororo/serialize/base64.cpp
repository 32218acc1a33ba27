#include "dezudororo/serialize/base64.h"

#include <iterator>

#include "common/base64.h"
#include "dezudororo/serialize/append.h"

namespace Serialization::detail {
namespace {

int DigitValue(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

char* WriteBase64(char* at, const unsigned char* bytes, std::size_t count) {
  return Common::Base64EncodeBlock(bytes, bytes + count, Common::kBase64Alphabet, true, at);
}

void AppendBase64(std::string& out, const unsigned char* bytes, std::size_t count) {
  AppendInPlace(out, Base64Length(count), [bytes, count](char* at) { return WriteBase64(at, bytes, count); });
}

bool DecodeBase64(std::vector<unsigned char>& out, const std::string& text, std::string* reason) {
  out.clear();
  out.reserve((text.size() + 2) * 3 / 4);
  const auto fail = [reason](const char* why) {
    if (reason != nullptr) *reason = why;
    return false;
  };
  unsigned group = 0;
  int digits = 0;
  int padding = 0;
  for (unsigned char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding completes a group of at least two digits and nothing but padding follows it.
      if (padding == 4) return fail("text after the padding");
      if (digits + padding < 2) return fail("padding inside a group of fewer than two characters");
      ++padding;
      if (digits + padding == 4) {
        if (digits == 2) {
          out.push_back(static_cast<unsigned char>(group >> 4));
        } else {
          out.push_back(static_cast<unsigned char>(group >> 10));
          out.push_back(static_cast<unsigned char>(group >> 2));
        }
        digits = 0;
        group = 0;
        padding = 4;  // marks the end: any later digit fails
      }
      continue;
    }
    int value = DigitValue(c);
    if (value < 0) return fail(c >= 0x80 ? "character code above 127" : "character outside the alphabet");
    if (padding == 4) return fail("text after the padding");
    if (padding != 0) return fail("a single \"=\" after two characters");
    group = group << 6 | static_cast<unsigned>(value);
    if (++digits == 4) {
      out.push_back(static_cast<unsigned char>(group >> 16));
      out.push_back(static_cast<unsigned char>(group >> 8));
      out.push_back(static_cast<unsigned char>(group));
      digits = 0;
      group = 0;
    }
  }
  if (padding != 0 && padding != 4) return fail("a single \"=\" after two characters");
  if (digits != 0) return fail("the last group is cut short");
  return true;
}

}  // namespace Serialization::detail
