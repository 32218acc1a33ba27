/*
 * Escapes in one pass over bytes, not characters, so a two-byte UTF-8 letter comes out as two
 * escapes.
 */
#include "quorvane/internal/ds/ldap/filter.h"

namespace quorvane::ds::ldap {

std::string EscapeFilter(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    // Where char is signed, a byte from 0x80 up would be negative, miss the range test and index
    // kHex below zero.
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0 || c == '(' || c == ')' || c == '*' || c == '\\' || c >= 0x80) {
      out.push_back('\\');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace quorvane::ds::ldap
