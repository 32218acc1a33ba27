// Value types shared by the records of the management server's agent-manager API: text types with checks
// (days of the week, times of day, time zones as offsets), maintenance time windows, a point in time written
// in RFC 1123 form with its numeric zone, and the plain records a registration result carries.
//
//   api::TimeZone zone{"+0300"};
//   auto seconds = zone.Offset();                  // 10800
//   auto text = api::FormatTimezone(-19800);       // "-0530"
//   api::TimeWindow w{{"9:00:00"}, {"17:30:00"}, {{"MONDAY"}}};
//   auto ok = w.Validate();
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/record.h"
#include "platform/time.h"

namespace ovmera::api {

using platform::Error;
using platform::Field;
using platform::Result;

// The base of a text type: a text that reads and writes as a JSON string and is checked by its own Validate,
// so an unknown value still reads and is refused only when checked.
struct TextValue {
  std::string Value;

  TextValue() = default;
  TextValue(std::string value) : Value(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  TextValue(const char* value) : Value(value) {}             // NOLINT(google-explicit-constructor)
  const std::string& String() const { return Value; }
  bool empty() const { return Value.empty(); }
  bool operator==(const TextValue&) const = default;
};

template <class T>
concept TextType = std::derived_from<T, TextValue>;

struct DayOfWeek : TextValue {
  using TextValue::TextValue;
  // Fails "invalid day of week: %s" unless the text is one of the seven capitalised names.
  Result<void> Validate() const;
};

// "15:04:05": hours in one or two digits, minutes and seconds in two, an optional fraction after "." or ",".
struct TimeOfDay : TextValue {
  using TextValue::TextValue;
  // The time parser's error when the text is no time of day.
  Result<void> Validate() const;
};

// "UTC" or a signed hhmm offset of five characters ("+0300", "-0530").
struct TimeZone : TextValue {
  using TextValue::TextValue;
  // Seconds east of UTC; failures start "parsing time zone '%s': ".
  Result<int> Offset() const;
  Result<void> Validate() const;
};

// The zone text of an offset east of UTC in seconds: "UTC" for 0, else "%+05d" of hours and minutes
// (seconds below a minute dropped); fails outside (-86400, 86400).
Result<std::string> FormatTimezone(int seconds);

// A point in time with its zone offset. JSON: "Tue, 05 Mar 2024 14:07:09 +0300", written with the value's
// own offset. The zero value is 0001-01-01T00:00:00Z, as a record that was never filled has it.
struct RFC1123ZTime {
  std::chrono::sys_seconds Seconds = kZero;
  std::int32_t Nanos = 0;   // within the second, 0 to 999,999,999
  std::int32_t Offset = 0;  // seconds east of UTC

  static constexpr std::chrono::sys_seconds kZero{std::chrono::seconds{-62135596800}};

  RFC1123ZTime() = default;
  RFC1123ZTime(std::chrono::sys_seconds seconds, std::int32_t nanos, std::int32_t offset)
      : Seconds(seconds), Nanos(nanos), Offset(offset) {}
  // t shown at offset seconds east of UTC.
  static RFC1123ZTime At(platform::Time t, std::int32_t offset);
  // t shown in the machine's local zone.
  static RFC1123ZTime Local(platform::Time t);

  platform::Time Time() const;
  bool IsZero() const { return Seconds == kZero && Nanos == 0; }
  // The same instant, whatever the offsets.
  bool Equal(const RFC1123ZTime& other) const { return Seconds == other.Seconds && Nanos == other.Nanos; }
  // "Tue, 05 Mar 2024 14:07:09 +0300".
  std::string RFC1123Z() const;
  // RFC 3339 at the value's offset, with the fraction when there is one.
  std::string String() const;
  bool operator==(const RFC1123ZTime&) const = default;
};

// A byte string, carried in JSON as standard Base64 text with padding.
struct Bytes {
  std::string Data;
  bool operator==(const Bytes&) const = default;
};

// Reads the RFC 1123 form with a numeric zone.
Result<RFC1123ZTime> ParseRFC1123Z(std::string_view text);

struct Tenant {
  std::string ID;
  std::string Name;
  std::string Locator;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("id", &Tenant::ID), Field("name", &Tenant::Name).OmitEmpty(),
                            Field("locator", &Tenant::Locator).OmitEmpty());
  }
};

struct Idp {
  std::string URL;   // base address of the upstream identity provider
  std::string Name;  // its issuer name
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("address", &Idp::URL), Field("name", &Idp::Name));
  }
};

struct Service {
  std::string Name;
  std::vector<std::string> APIs;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("name", &Service::Name), Field("api", &Service::APIs));
  }
};

struct AgentGateway {
  std::string Address;
  bool Secure = false;
  std::vector<std::string> Transports;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("address", &AgentGateway::Address), Field("secure", &AgentGateway::Secure),
                            Field("transports", &AgentGateway::Transports));
  }
};

struct TimeWindow {
  TimeOfDay TimeFrom;
  TimeOfDay TimeTo;
  std::vector<DayOfWeek> DaysOfWeek;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("time_from", &TimeWindow::TimeFrom), Field("time_to", &TimeWindow::TimeTo),
                            Field("days_of_week", &TimeWindow::DaysOfWeek));
  }
  // Both times valid, at least one day, each day a known name and none twice.
  Result<void> Validate() const;
};

}  // namespace ovmera::api

namespace platform::record {

// A text type is a JSON string.
template <ovmera::api::TextType T>
struct Codec<T> {
  static Result<void> Read(const Node& node, T& out) {
    const auto text = node.Text();
    if (!text) return Fail(CannotRead(node, "a text"));
    out.Value = std::string(*text);
    return {};
  }
  static Value Write(const T& value, Format) { return value.Value; }
  static bool IsEmpty(const T& value) { return value.Value.empty(); }
};

}  // namespace platform::record

template <>
struct platform::record::Codec<ovmera::api::Bytes> {
  static Result<void> Read(const Node& node, ovmera::api::Bytes& out);
  static Value Write(const ovmera::api::Bytes& value, Format);
  static bool IsEmpty(const ovmera::api::Bytes& value) { return value.Data.empty(); }
};

template <>
struct platform::record::Codec<ovmera::api::RFC1123ZTime> {
  static Result<void> Read(const Node& node, ovmera::api::RFC1123ZTime& out);
  static Value Write(const ovmera::api::RFC1123ZTime& value, Format) { return value.RFC1123Z(); }
  static bool IsEmpty(const ovmera::api::RFC1123ZTime& value) { return value.IsZero(); }
};
