/*
 * Compares and normalises UTF-8 text without regard to letter case, using the C library's wide
 * character tables. EqualFold walks both strings one decoded character at a time, each at its own
 * pace since case forms can differ in byte length. FoldCase maps a single string by rules that
 * agree with that comparison.
 */
#include "platform/fold.h"

#include <locale.h>
#include <wctype.h>

#include "platform/text.h"

namespace platform::text {

namespace {

// The C.UTF-8 locale's case tables are the Unicode ones, whatever the process locale is; without it only
// ASCII letters fold.
locale_t CaseLocale() {
  // Made once, on first use, and kept for the life of the process; null when the system lacks this
  // locale.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

char32_t AsciiLower(char32_t c) {
  return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

bool FoldEqual(char32_t a, char32_t b) {
  if (a == b) return true;
  // Simple case folding maps neither U+0130 nor U+0131 to a plain i.
  if (a == 0x130 || a == 0x131 || b == 0x130 || b == 0x131) return false;
  if (a < 0x80 && b < 0x80) return AsciiLower(a) == AsciiLower(b);
  const locale_t locale = CaseLocale();
  if (locale == static_cast<locale_t>(nullptr)) return false;
  const auto wa = static_cast<wint_t>(a);
  const auto wb = static_cast<wint_t>(b);
  // Both directions are needed: final sigma U+03C2 and sigma U+03C3 differ in lower case but share
  // one upper case form.
  return towlower_l(wa, locale) == towlower_l(wb, locale) || towupper_l(wa, locale) == towupper_l(wb, locale);
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    std::size_t la = 0;
    std::size_t lb = 0;
    const char32_t ra = DecodeRune(a, i, la);
    const char32_t rb = DecodeRune(b, j, lb);
    // Length 1 marks an undecodable byte; a genuine U+FFFD takes three bytes and is compared as a
    // character.
    const bool bad_a = ra == kRuneError && la == 1;
    const bool bad_b = rb == kRuneError && lb == 1;
    if (bad_a || bad_b) {
      if (!(bad_a && bad_b && a[i] == b[j])) return false;
    } else if (!FoldEqual(ra, rb)) {
      return false;
    }
    i += la;
    j += lb;
  }
  return i == a.size() && j == b.size();
}

std::string FoldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const locale_t locale = CaseLocale();
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    const char32_t r = DecodeRune(s, i, len);
    if (r == kRuneError && len == 1) {
      out += s[i];
    } else if (r < 0x80) {
      out += static_cast<char>(AsciiLower(r));
    } else if (r == 0x130 || r == 0x131 || locale == static_cast<locale_t>(nullptr)) {
      out.append(s.substr(i, len));
    } else {
      // Going through upper case first merges variants: U+03C2 becomes U+03A3 and then U+03C3, the
      // same result as for U+03C3.
      AppendRune(out, static_cast<char32_t>(towlower_l(towupper_l(static_cast<wint_t>(r), locale), locale)));
    }
    i += len;
  }
  return out;
}

}  // namespace platform::text
