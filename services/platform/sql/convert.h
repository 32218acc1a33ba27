// Conversions between the caller's types and driver values: arguments in (Arg, Named) and scan destinations
// out (ScanDest).
//
// An argument is any of: nullptr or std::nullopt (NULL), bool, an integer type, float or double, a text
// (const char*, std::string, std::string_view), Bytes, Time, a Value, or a std::optional of one of these.
// Unsigned integers above the int64 range are refused when the statement runs.
//
// A scan destination is a reference to: std::string, Bytes, bool, an integer type, float or double, Time,
// Value, a std::optional of one of these (NULL gives an empty optional), or a type with a member
// `platform::Result<void> Scan(const platform::sql::Value&)`. Values are converted as far as they carry over
// without loss: integers and floats from their decimal text, texts from numbers, booleans from 0/1 and
// "true"/"false", times from time stamp texts; NULL into anything but an optional or a Value is an error.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/error.h"
#include "platform/sql/value.h"

namespace platform::sql {

class Arg;

template <class T>
concept ArgInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                     !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t> &&
                     !std::same_as<T, wchar_t>;

class Arg {
 public:
  Arg(std::nullptr_t) : value_(nullptr) {}
  Arg(std::nullopt_t) : value_(nullptr) {}
  Arg(bool v) : value_(v) {}
  template <ArgInteger T>
  Arg(T v) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (v > static_cast<T>(std::numeric_limits<std::int64_t>::max())) {
        error_ = Error::New("uint64 values with high bit set are not supported");
        return;
      }
    }
    value_ = static_cast<std::int64_t>(v);
  }
  Arg(double v) : value_(v) {}
  Arg(float v) : value_(static_cast<double>(v)) {}
  Arg(const char* v) : value_(std::string(v)) {}
  Arg(std::string v) : value_(std::move(v)) {}
  Arg(std::string_view v) : value_(std::string(v)) {}
  Arg(Bytes v) : value_(std::move(v)) {}
  Arg(Time v) : value_(v) {}
  Arg(Value v) : value_(std::move(v)) {}
  template <class T>
    requires std::constructible_from<Arg, const T&>
  Arg(const std::optional<T>& v) {
    if (v) *this = Arg(*v);
  }

  const std::string& Name() const { return name_; }
  const Value& value() const { return value_; }
  // Set when the argument could not be made a driver value.
  const std::optional<Error>& error() const { return error_; }

 private:
  friend Arg Named(std::string name, Arg value);
  std::string name_;
  Value value_ = nullptr;
  std::optional<Error> error_;
};

// An argument bound by name, for drivers that support named parameters (":name", "@name").
Arg Named(std::string name, Arg value);

namespace convert_detail {

Result<void> Assign(std::string& dest, const Value& v);
Result<void> Assign(Bytes& dest, const Value& v);
Result<void> Assign(bool& dest, const Value& v);
Result<void> Assign(double& dest, const Value& v);
Result<void> Assign(float& dest, const Value& v);
Result<void> Assign(Time& dest, const Value& v);
Result<void> Assign(Value& dest, const Value& v);
// Integers: read into the widest type, then checked against the destination's range.
Result<std::int64_t> ToSigned(const Value& v, std::string_view type, std::int64_t min, std::int64_t max);
Result<std::uint64_t> ToUnsigned(const Value& v, std::string_view type, std::uint64_t max);

template <class T>
std::string_view IntegerName() {
  if constexpr (std::is_signed_v<T>) {
    constexpr std::string_view kNames[] = {"int8", "int16", "int32", "int64"};
    return kNames[sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3];
  } else {
    constexpr std::string_view kNames[] = {"uint8", "uint16", "uint32", "uint64"};
    return kNames[sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3];
  }
}

template <class T>
concept Scanner = requires(T& t, const Value& v) {
  { t.Scan(v) } -> std::same_as<Result<void>>;
};

template <class T>
concept Assignable = requires(T& t, const Value& v) {
  { Assign(t, v) } -> std::same_as<Result<void>>;
};

template <class T>
Result<void> AssignAny(T& dest, const Value& v);

template <class T>
concept Scannable = Assignable<T> || Scanner<T> || ArgInteger<T> ||
                    requires { typename T::value_type; requires std::same_as<T, std::optional<typename T::value_type>>; };

template <class T>
Result<void> AssignAny(T& dest, const Value& v) {
  if constexpr (Scanner<T>) {
    return dest.Scan(v);
  } else if constexpr (Assignable<T>) {
    return Assign(dest, v);
  } else if constexpr (ArgInteger<T> && std::is_signed_v<T>) {
    auto r = ToSigned(v, IntegerName<T>(), std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    if (!r) return Fail(std::move(r).error());
    dest = static_cast<T>(*r);
    return {};
  } else if constexpr (ArgInteger<T>) {
    auto r = ToUnsigned(v, IntegerName<T>(), std::numeric_limits<T>::max());
    if (!r) return Fail(std::move(r).error());
    dest = static_cast<T>(*r);
    return {};
  } else {
    // std::optional<U>
    if (std::holds_alternative<std::nullptr_t>(v)) {
      dest.reset();
      return {};
    }
    typename T::value_type inner{};
    auto r = AssignAny(inner, v);
    if (!r) return r;
    dest = std::move(inner);
    return {};
  }
}

}  // namespace convert_detail

// A type-erased reference to a scan destination.
class ScanDest {
 public:
  template <class T>
    requires convert_detail::Scannable<T>
  ScanDest(T& target)
      : target_(&target),
        assign_([](void* p, const Value& v) { return convert_detail::AssignAny(*static_cast<T*>(p), v); }),
        take_([](void* p, Value& v) -> Result<void> {
          if constexpr (std::is_same_v<T, std::string>) {
            if (auto* s = std::get_if<std::string>(&v)) {
              *static_cast<T*>(p) = std::move(*s);
              return {};
            }
          } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            if (auto* s = std::get_if<std::string>(&v)) {
              *static_cast<T*>(p) = std::move(*s);
              return {};
            }
          }
          return convert_detail::AssignAny(*static_cast<T*>(p), v);
        }) {}

  // Converts v into the destination; the error says why it does not fit.
  Result<void> Assign(const Value& v) const { return assign_(target_, v); }
  // The same, moving a text into a text destination: v is not read again.
  Result<void> Take(Value& v) const { return take_(target_, v); }

 private:
  void* target_;
  Result<void> (*assign_)(void*, const Value&);
  Result<void> (*take_)(void*, Value&);
};

}  // namespace platform::sql
