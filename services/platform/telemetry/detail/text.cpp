/*
 * Trims, splits and percent-codes header text, and reads settings from the environment. Splitting
 * returns views into the caller's buffer, so that buffer must outlive the parts, while decoding
 * and encoding build new strings. The environment readers build on one another: Env drops empty
 * values, EnvPositive parses what is left and EnvMillis adds the unit.
 */
#include "platform/telemetry/detail/text.h"

#include <charconv>
#include <cstdlib>

namespace platform::telemetry::detail {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// baggage-octet = %x21 / %x23-2B / %x2D-3A / %x3C-5B / %x5D-7E
bool BaggageOctet(unsigned char c) {
  // '%' (0x25) is cut out of the range so that PercentEncode writes it as %25; left bare,
  // PercentDecode would take it for the start of an escape.
  return c == 0x21 || (c >= 0x23 && c <= 0x2B && c != 0x25) || (c >= 0x2D && c <= 0x3A) || (c >= 0x3C && c <= 0x5B) ||
         (c >= 0x5D && c <= 0x7E);
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> SplitList(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = s.find(separator);
    // With no separator left, at is npos and substr takes the whole rest, so the last part is
    // handled here too: "a, ,b" gives "a" and "b".
    if (auto part = TrimSpace(s.substr(0, at)); !part.empty()) parts.push_back(part);
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must lie inside s: "%4" has size 2, so 0 + 2 >= 2 rejects it, while "%41" passes
    // and gives 'A'.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = HexDigit(s[i + 1]);
    const int lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string PercentEncode(std::string_view s) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (BaggageOctet(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0xF]);
    }
  }
  return out;
}

std::optional<std::string> Env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::optional<long long> EnvPositive(const char* name) {
  auto v = Env(name);
  if (!v) return std::nullopt;
  std::string_view s = TrimSpace(*v);
  long long n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // from_chars stops at the first character it cannot use, so the end test rejects "12x"; a number
  // too large for long long sets ec.
  if (ec != std::errc() || end != s.data() + s.size() || n <= 0) return std::nullopt;
  return n;
}

std::optional<Duration> EnvMillis(const char* name) {
  auto n = EnvPositive(name);
  if (!n) return std::nullopt;
  return std::chrono::milliseconds(*n);
}

}  // namespace platform::telemetry::detail
