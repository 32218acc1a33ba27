// A moment in time with nanosecond resolution, in local time or UTC, valid from 1601-01-01 00:00:00 UTC to
// seconds 922,337,189,107,199 after 1970. Failures give an invalid value, never an exception.
//
//   Common::DateTime stamp = Common::DateTime::Now();
//   stamp.AddMilliseconds(-1);
#pragma once

#include <cstdint>
#include <ctime>

namespace Common {

class DateTime {
 public:
  enum Kind : std::int32_t { kLocal = 1, kUtc = 2 };
  static constexpr std::int64_t kInvalidSeconds = INT64_MIN;
  static constexpr std::int64_t kMinSeconds = -11644473600LL;
  static constexpr std::int64_t kRuntimeMaxSeconds = 32535244799LL;
  static constexpr std::int64_t kMaxSeconds = 922337189107199LL;

  DateTime() = default;  // invalid
  DateTime(Kind kind, std::int64_t seconds, std::uint32_t nanoseconds);
  static DateTime Now();

  // Built at start-up, all UTC.
  static const DateTime& Minimum();
  static const DateTime& Epoch();
  static const DateTime& RuntimeMaximum();
  static const DateTime& Maximum();

  bool IsValid() const { return seconds_ != kInvalidSeconds; }
  int Year() const { return tm_.tm_year + 1900; }
  int Month() const { return tm_.tm_mon + 1; }
  int Day() const { return tm_.tm_mday; }
  int Hour() const { return tm_.tm_hour; }
  int Minute() const { return tm_.tm_min; }
  int Second() const { return tm_.tm_sec; }
  int Millisecond() const { return static_cast<int>(nanoseconds_ / 1000000); }
  int Weekday() const { return tm_.tm_wday; }  // 0 Sunday
  int DayOfYear() const { return tm_.tm_yday; }
  std::int64_t Seconds() const { return seconds_; }
  std::uint32_t Nanoseconds() const { return nanoseconds_; }
  Kind GetKind() const { return kind_; }

  void AddMilliseconds(std::int64_t amount);
  void AddSeconds(std::int64_t amount);
  void AddMinutes(std::int64_t amount);
  void AddHours(std::int64_t amount);
  void AddDays(std::int64_t amount);
  std::int64_t DifferenceInMilliseconds(const DateTime& rhs) const;

 private:
  void Invalidate();
  // The fields carried so far plus days, back to seconds and a fresh break-down.
  void Recompute(std::int64_t extra_days);
  // Adds to one field, keeps it in [0, range) and hands the carry to the next larger unit.
  void AddInField(int& field, std::int64_t range, std::int64_t amount, void (DateTime::*add_next)(std::int64_t));

  std::tm tm_ = {};
  std::int64_t seconds_ = kInvalidSeconds;
  std::uint32_t nanoseconds_ = 0;
  Kind kind_ = kUtc;
};

}  // namespace Common
