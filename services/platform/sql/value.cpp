/*
 * Turns SQL values into printable text and converts time stamps between database text and Time.
 * Parsing works in two steps: ToRFC3339 checks the layout and normalises it, then the platform's
 * RFC 3339 parser produces the time. Formatting goes the other way, by editing the parser's
 * counterpart output into the blank-separated form.
 */
#include "platform/sql/value.h"

#include <fmt/format.h>

#include "platform/format.h"
#include "platform/text.h"

namespace platform::sql {

// The names stand in the order of Value's alternatives, so a new alternative needs its name at the
// same position.
std::string_view KindName(const Value& v) {
  static constexpr std::string_view kNames[] = {"NULL", "int64", "float64", "bool", "text", "bytes", "time"};
  return kNames[v.index()];
}

std::string FormatValue(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return "NULL";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return text::Quote(x);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          std::string out = "0x";
          // Two digits per byte keep leading zeros: the bytes 1 and 255 give 0x01ff.
          for (std::uint8_t b : x) fmt::format_to(std::back_inserter(out), "{:02x}", b);
          return out;
        } else if constexpr (std::is_same_v<T, Time>) {
          return FormatRFC3339Nano(x, Zone::kUTC);
        } else {
          return Sprintf("%v", x);
        }
      },
      v);
}

namespace {

bool Digits(std::string_view s, std::size_t pos, std::size_t n) {
  // Failing on short input lets callers probe any position without a length check of their own.
  if (pos + n > s.size()) return false;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Rewrites the accepted forms into RFC 3339, which the platform's parser reads; empty when s has none of them.
std::string ToRFC3339(std::string_view s) {
  // The length test comes before s[4] and s[7] are read. Only the layout is checked, so a month of
  // 13 passes this step.
  if (!Digits(s, 0, 4) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2) || s[7] != '-' || !Digits(s, 8, 2)) {
    return {};
  }
  std::string out(s.substr(0, 10));
  if (s.size() == 10) return out + "T00:00:00Z";
  if (s[10] != ' ' && s[10] != 'T' && s[10] != 't') return {};
  if (!Digits(s, 11, 2) || s.size() < 16 || s[13] != ':' || !Digits(s, 14, 2)) return {};
  out += 'T';
  out += s.substr(11, 5);
  std::size_t pos = 16;
  if (pos < s.size() && s[pos] == ':') {
    if (!Digits(s, pos + 1, 2)) return {};
    out += s.substr(pos, 3);
    pos += 3;
    if (pos < s.size() && s[pos] == '.') {
      // start stays on the dot, so the fraction is copied with it.
      const std::size_t start = pos++;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
      out += s.substr(start, pos - start);
    }
  } else {
    // RFC 3339 requires seconds: "2024-01-02 15:04+0700" becomes "2024-01-02T15:04:00+07:00".
    out += ":00";
  }
  const std::string_view zone = s.substr(pos);
  if (zone.empty()) return out + "Z";
  if (zone == "Z" || zone == "z") return out + "Z";
  if (zone[0] != '+' && zone[0] != '-') return {};
  if (zone.size() == 3 && Digits(zone, 1, 2)) return out + std::string(zone) + ":00";
  if (zone.size() == 5 && Digits(zone, 1, 4)) {
    return out + std::string(zone.substr(0, 3)) + ":" + std::string(zone.substr(3));
  }
  // Only length and colon are tested here; the digits are left to the parser.
  if (zone.size() == 6 && zone[3] == ':') return out + std::string(zone);
  return {};
}

}  // namespace

Result<Time> ParseTimestamp(std::string_view text) {
  const std::string rfc = ToRFC3339(text);
  if (!rfc.empty()) {
    if (auto t = ParseRFC3339(rfc)) return *t;
  }
  return Failf("parsing time %q: not a recognised time stamp", text);
}

std::string FormatTimestamp(Time t) {
  std::string out = FormatRFC3339Nano(t, Zone::kUTC);
  // Index 10 is the 'T' after a date with a four-digit year.
  out[10] = ' ';
  out.pop_back();  // the 'Z'
  out += "+00:00";
  return out;
}

}  // namespace platform::sql
