#include "ovmera/pkg/api/api.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "platform/format.h"
#include "sevrane/cryptox/base64.h"

namespace ovmera::api {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> kDays = {"MONDAY", "TUESDAY",  "WEDNESDAY", "THURSDAY",
                                                   "FRIDAY", "SATURDAY", "SUNDAY"};
// Indexed by weekday, Sunday first.
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A reader over a text being parsed: digits, fixed words and the rest.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}

  bool Digits(std::size_t min, std::size_t max, int& value) {
    std::size_t n = 0;
    while (n < max && n < rest_.size() && IsDigit(rest_[n])) ++n;
    if (n < min) return false;
    value = 0;
    for (std::size_t i = 0; i < n; ++i) value = value * 10 + (rest_[i] - '0');
    rest_.remove_prefix(n);
    return true;
  }
  bool Literal(std::string_view word) {
    if (!rest_.starts_with(word)) return false;
    rest_.remove_prefix(word.size());
    return true;
  }
  // The position of the word of names that the text starts with.
  template <std::size_t N>
  bool Word(const std::array<std::string_view, N>& names, int& index) {
    for (std::size_t i = 0; i < N; ++i) {
      if (Literal(names[i])) {
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  // A fraction of a second after "." or ",", as nanoseconds; none leaves nanos 0.
  bool Fraction(std::int32_t& nanos) {
    nanos = 0;
    if (rest_.size() < 2 || (rest_[0] != '.' && rest_[0] != ',') || !IsDigit(rest_[1])) return true;
    rest_.remove_prefix(1);
    std::int32_t scale = 100000000;
    while (!rest_.empty() && IsDigit(rest_[0])) {
      nanos += (rest_[0] - '0') * scale;
      scale /= 10;
      rest_.remove_prefix(1);
    }
    return true;
  }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

Error ParseError(std::string_view text, std::string_view reason) {
  return platform::Errorf("parsing time %q: %s", text, reason);
}

Result<void> ParseTimeOfDay(std::string_view text) {
  Scanner s(text);
  int hour = 0, minute = 0, second = 0;
  std::int32_t nanos = 0;
  if (!s.Digits(1, 2, hour) || !s.Literal(":") || !s.Digits(2, 2, minute) || !s.Literal(":") ||
      !s.Digits(2, 2, second) || !s.Fraction(nanos)) {
    return platform::Fail(ParseError(text, "not a time of day of the form 15:04:05"));
  }
  if (!s.Rest().empty())
    return platform::Fail(ParseError(text, platform::Sprintf("extra text %q", s.Rest())));
  if (hour > 23) return platform::Fail(ParseError(text, "hour out of range"));
  if (minute > 59) return platform::Fail(ParseError(text, "minute out of range"));
  if (second > 59) return platform::Fail(ParseError(text, "second out of range"));
  return {};
}

// Seconds east of UTC of the local zone at t.
std::int32_t LocalOffset(platform::Time t) {
  const std::time_t seconds = system_clock::to_time_t(t);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

}  // namespace

Result<void> DayOfWeek::Validate() const {
  for (const auto day : kDays) {
    if (Value == day) return {};
  }
  return platform::Failf("invalid day of week: %s", Value);
}

Result<void> TimeOfDay::Validate() const {
  return ParseTimeOfDay(Value);
}

Result<int> TimeZone::Offset() const {
  const std::string& zone = Value;
  auto fail = [&](const std::string& reason) {
    return platform::Failf("parsing time zone '%s': %s: %s", zone, zone, reason);
  };
  if (zone == "UTC") return 0;
  if (zone.size() != 5) return fail(platform::Sprintf("invalid format: unexpected length %d", zone.size()));
  std::string_view digits = zone;
  const bool negative = digits.front() == '-';
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit)) return fail("invalid syntax");
  int n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec == std::errc::result_out_of_range) return fail("value out of range");
  if (ec != std::errc() || end != digits.data() + digits.size()) return fail("invalid syntax");
  if (negative) n = -n;
  const int hours = n / 100;
  const int minutes = n % 100;
  if (hours < -23 || hours > 23) return fail("hours are out of [0,23] range");
  if (minutes < -59 || minutes > 59) return fail("minutes are out of [0,59] range");
  return hours * 3600 + minutes * 60;
}

Result<void> TimeZone::Validate() const {
  PLATFORM_TRY(Offset());
  return {};
}

Result<std::string> FormatTimezone(int seconds) {
  if (seconds == 0) return std::string("UTC");
  if (seconds < -86399 || seconds > 86399)
    return platform::Failf("offset out of (-%d, %d) range", 86400, 86400);
  const int hours = seconds / 3600;
  const int minutes = (seconds / 60) % 60;
  return fmt::format("{:+05d}", hours * 100 + minutes);
}

Result<void> TimeWindow::Validate() const {
  if (auto r = TimeFrom.Validate(); !r)
    return platform::Failf("time window: invalid start time: %w", r.error());
  if (auto r = TimeTo.Validate(); !r) return platform::Failf("time window: invalid end time: %w", r.error());
  if (DaysOfWeek.empty()) return platform::Failf("time window: days of week collection is empty");
  std::set<std::string> seen;
  for (const auto& day : DaysOfWeek) {
    if (auto r = day.Validate(); !r) return platform::Failf("time window: %w", r.error());
    if (!seen.insert(day.Value).second)
      return platform::Failf("time window: day of week %s is duplicated", day.Value);
  }
  return {};
}

RFC1123ZTime RFC1123ZTime::At(platform::Time t, std::int32_t offset) {
  const auto seconds = floor<std::chrono::seconds>(t);
  const auto nanos = duration_cast<nanoseconds>(t - seconds).count();
  return RFC1123ZTime(sys_seconds(seconds.time_since_epoch()), static_cast<std::int32_t>(nanos), offset);
}

RFC1123ZTime RFC1123ZTime::Local(platform::Time t) {
  return At(t, LocalOffset(t));
}

platform::Time RFC1123ZTime::Time() const {
  // Nanosecond time points span the years 1678 to 2262; earlier and later instants saturate.
  constexpr auto kMin = duration_cast<std::chrono::seconds>(platform::Time::duration::min()) + 1s;
  constexpr auto kMax = duration_cast<std::chrono::seconds>(platform::Time::duration::max()) - 1s;
  const auto since = Seconds.time_since_epoch();
  if (since < kMin) return platform::Time::min();
  if (since > kMax) return platform::Time::max();
  return platform::Time(duration_cast<platform::Time::duration>(since) + nanoseconds(Nanos));
}

namespace {

struct Civil {
  year_month_day date;
  hh_mm_ss<std::chrono::seconds> time;
  weekday day;
};

Civil ToCivil(sys_seconds at, std::int32_t offset) {
  const auto local = at + std::chrono::seconds(offset);
  const auto days = floor<std::chrono::days>(local);
  return Civil{year_month_day(days), hh_mm_ss<std::chrono::seconds>(local - days), weekday(days)};
}

std::string OffsetText(std::int32_t offset, bool colon) {
  const char sign = offset < 0 ? '-' : '+';
  const int magnitude = std::abs(offset) / 60;
  return colon ? fmt::format("{}{:02d}:{:02d}", sign, magnitude / 60, magnitude % 60)
               : fmt::format("{}{:02d}{:02d}", sign, magnitude / 60, magnitude % 60);
}

}  // namespace

std::string RFC1123ZTime::RFC1123Z() const {
  const Civil c = ToCivil(Seconds, Offset);
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} {}", kShortDays[c.day.c_encoding()],
                     static_cast<unsigned>(c.date.day()), kMonths[static_cast<unsigned>(c.date.month()) - 1],
                     static_cast<int>(c.date.year()), c.time.hours().count(), c.time.minutes().count(),
                     c.time.seconds().count(), OffsetText(Offset, false));
}

std::string RFC1123ZTime::String() const {
  const Civil c = ToCivil(Seconds, Offset);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(c.date.year()),
                                static_cast<unsigned>(c.date.month()), static_cast<unsigned>(c.date.day()),
                                c.time.hours().count(), c.time.minutes().count(), c.time.seconds().count());
  platform::AppendRFC3339Fraction(out, Nanos, 9, true);
  out += Offset == 0 ? "Z" : OffsetText(Offset, true);
  return out;
}

Result<RFC1123ZTime> ParseRFC1123Z(std::string_view text) {
  Scanner s(text);
  int weekday_index = 0, day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, zh = 0, zm = 0;
  std::int32_t nanos = 0;
  bool ok = s.Word(kShortDays, weekday_index) && s.Literal(", ") && s.Digits(2, 2, day) && s.Literal(" ") &&
            s.Word(kMonths, month) && s.Literal(" ") && s.Digits(4, 4, year) && s.Literal(" ") &&
            s.Digits(2, 2, hour) && s.Literal(":") && s.Digits(2, 2, minute) && s.Literal(":") &&
            s.Digits(2, 2, second) && s.Fraction(nanos) && s.Literal(" ");
  bool negative = false;
  if (ok) {
    negative = s.Literal("-");
    ok = (negative || s.Literal("+")) && s.Digits(4, 4, zh);
  }
  if (!ok) return platform::Fail(ParseError(text, "not of the form \"Mon, 02 Jan 2006 15:04:05 -0700\""));
  if (!s.Rest().empty())
    return platform::Fail(ParseError(text, platform::Sprintf("extra text %q", s.Rest())));
  zm = zh % 100;
  zh /= 100;
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month + 1)),
                            std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return platform::Fail(ParseError(text, "day out of range"));
  if (hour > 23) return platform::Fail(ParseError(text, "hour out of range"));
  if (minute > 59) return platform::Fail(ParseError(text, "minute out of range"));
  if (second > 59) return platform::Fail(ParseError(text, "second out of range"));
  if (zh > 23 || zm > 59) return platform::Fail(ParseError(text, "time zone offset out of range"));
  const std::int32_t offset = (negative ? -1 : 1) * (zh * 3600 + zm * 60);
  const sys_seconds local = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
  return RFC1123ZTime(local - seconds(offset), nanos, offset);
}

}  // namespace ovmera::api

platform::Result<void> platform::record::Codec<ovmera::api::RFC1123ZTime>::Read(
    const Node& node, ovmera::api::RFC1123ZTime& out) {
  const auto text = node.Text();
  if (!text) return Fail(CannotRead(node, "a time"));
  auto parsed = ovmera::api::ParseRFC1123Z(*text);
  if (!parsed) {
    out = ovmera::api::RFC1123ZTime();
    return Fail(parsed.error());
  }
  out = *parsed;
  return {};
}

platform::Result<void> platform::record::Codec<ovmera::api::Bytes>::Read(const Node& node,
                                                                         ovmera::api::Bytes& out) {
  const auto text = node.Text();
  if (!text) return Fail(CannotRead(node, "a Base64 text"));
  out.Data = PLATFORM_TRY(sevrane::cryptox::Base64Decode(*text));
  return {};
}

platform::record::Value platform::record::Codec<ovmera::api::Bytes>::Write(const ovmera::api::Bytes& value,
                                                                           Format) {
  return sevrane::cryptox::Base64Encode(value.Data);
}
