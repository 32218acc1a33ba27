/*
 * Reads duration texts into nanoseconds and prints nanoseconds back as text. ParseDuration strips
 * one leading sign, then consumes number and unit pairs from the front, adding each to an unsigned
 * total that is checked against the signed 64-bit maximum at each step. FormatDuration works the
 * other way round: it fills a Backwards buffer from its end, smallest unit first, so no length has
 * to be known beforehand. Both treat the sign apart from the magnitude.
 */
#include "platform/duration.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/format.h"

namespace platform {
namespace {

struct Unit {
  std::string_view name;
  std::uint64_t nanos;
};

// Units are matched by exact bytes, so both spellings of the micro prefix need a row, as does the
// plain "us".
constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1'000},
    {"\xC2\xB5s", 1'000},  // U+00B5 micro sign
    {"\xCE\xBCs", 1'000},  // U+03BC Greek mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
};

// The line a duration is printed in, written from its end: at most "-2562047h47m16.854775808s".
class Backwards {
 public:
  void Text(std::string_view t) {
    at_ -= t.size();
    std::memcpy(at_, t.data(), t.size());
  }
  void Digits(std::uint64_t v) {
    do {
      *--at_ = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0);
  }
  // The fraction of v / 10^prec (trailing zeros dropped, no dot when zero); returns the integer part.
  std::uint64_t Fraction(std::uint64_t v, int prec) {
    // Stays false through the trailing zeros and true from the first nonzero digit on. With v =
    // 1500 and prec = 3 the two zeros are dropped, "5" and the dot are written, and 1 is returned.
    bool print = false;
    for (int i = 0; i < prec; ++i, v /= 10) {
      const auto digit = v % 10;
      print = print || digit != 0;
      if (print) *--at_ = static_cast<char>('0' + digit);
    }
    if (print) *--at_ = '.';
    return v;
  }
  std::string String() const { return std::string(at_, static_cast<std::size_t>(buf_ + sizeof buf_ - at_)); }

 private:
  // The longest text takes 25 characters, so 32 bytes hold it.
  char buf_[32];
  // Points into this object's own buf_, so an instance must not be copied or moved.
  char* at_ = buf_ + sizeof buf_;
};

}  // namespace

Result<Duration> ParseDuration(std::string_view s) {
  const std::string_view orig = s;
  auto invalid = [&] { return Failf("time: invalid duration %q", orig); };
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Tested after the sign is removed, so "+0" and "-0" pass without a unit too.
  if (s == "0") return Duration::zero();
  if (s.empty()) return invalid();
  std::uint64_t total = 0;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    std::uint64_t whole = 0;
    std::size_t i = 0;
    bool any = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Tests before multiplying, so whole * 10 + digit cannot pass kMax.
      if (whole > (kMax - (s[i] - '0')) / 10) return invalid();
      whole = whole * 10 + (s[i] - '0');
      any = true;
    }
    std::uint64_t frac = 0;
    double scale = 1;
    if (i < s.size() && s[i] == '.') {
      ++i;
      for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        any = true;
        // Skipping both frac and scale keeps their ratio right, whatever the number of digits.
        if (frac > (kMax - 9) / 10) continue;  // extra digits beyond precision are ignored
        frac = frac * 10 + (s[i] - '0');
        scale *= 10;
      }
    }
    // Refuses a lone dot, while "1.h" and ".5h" each have a digit and pass.
    if (!any) return invalid();
    s.remove_prefix(i);
    std::size_t u = 0;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) ++u;
    if (u == 0) return Failf("time: missing unit in duration %q", orig);
    const std::string_view name = s.substr(0, u);
    s.remove_prefix(u);
    const Unit* unit = nullptr;
    for (const auto& candidate : kUnits) {
      if (candidate.name == name) unit = &candidate;
    }
    if (unit == nullptr) return Failf("time: unknown unit %q in duration %q", name, orig);
    if (whole > kMax / unit->nanos) return invalid();
    std::uint64_t v = whole * unit->nanos;
    if (frac > 0) {
      // For "1.5h", frac is 5 and scale 10, so 5 * (3.6e12 / 10) adds 1.8e12 ns to the whole hour.
      // The cast drops any part below a nanosecond.
      v += static_cast<std::uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit->nanos) / scale));
      if (v > kMax) return invalid();
    }
    total += v;
    // Both terms are at most kMax, so the unsigned sum cannot wrap before this test.
    if (total > kMax) return invalid();
  }
  const auto signed_total = static_cast<std::int64_t>(total);
  return Duration(neg ? -signed_total : signed_total);
}

std::string FormatDuration(Duration d) {
  const std::int64_t n = d.count();
  if (n == 0) return "0s";
  const bool neg = n < 0;
  // Negating n + 1 instead of n keeps the smallest 64-bit value from overflowing.
  std::uint64_t u = neg ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
  Backwards out;
  if (u < 1'000) {
    out.Text("ns");
    out.Digits(u);
  } else if (u < 1'000'000) {
    out.Text("\xC2\xB5s");
    // Fraction runs first as the argument, which puts its digits to the right of the integer part.
    out.Digits(out.Fraction(u, 3));
  } else if (u < 1'000'000'000) {
    out.Text("ms");
    out.Digits(out.Fraction(u, 6));
  } else {
    out.Text("s");
    u = out.Fraction(u, 9);
    out.Digits(u % 60);
    u /= 60;
    // Larger units appear only when nonzero, but smaller ones stay: 5400 s gives "1h30m0s".
    if (u > 0) {
      out.Text("m");
      out.Digits(u % 60);
      u /= 60;
      if (u > 0) {
        out.Text("h");
        out.Digits(u);
      }
    }
  }
  if (neg) out.Text("-");
  return out.String();
}

}  // namespace platform
