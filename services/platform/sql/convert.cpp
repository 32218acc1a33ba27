/*
 * Turns a driver Value into the type of a scan destination, through Assign overloads for the
 * non-integer types and ToSigned and ToUnsigned for integers. Numbers, booleans and times take a
 * fitting alternative directly or parse the text that TextOf finds, while string and bytes
 * destinations are filled from AsText. The functions share no state, and a failed conversion
 * returns its error before the destination is written.
 */
#include "platform/sql/convert.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/format.h"

namespace platform::sql {

Arg Named(std::string name, Arg value) {
  value.name_ = std::move(name);
  return value;
}

namespace convert_detail {
namespace {

bool IsNull(const Value& v) { return std::holds_alternative<std::nullptr_t>(v); }

std::unexpected<Error> NullError(std::string_view type) {
  return Failf("converting NULL to %s is unsupported", type);
}

std::unexpected<Error> KindError(const Value& v, std::string_view type, std::string_view why) {
  return Failf("converting %s %s to %s: %s", KindName(v), FormatValue(v), type, why);
}

// The text of a text or bytes value, if it is one.
std::optional<std::string_view> TextOf(const Value& v) {
  // The view borrows the storage of v, so it must not be used after v is changed or destroyed.
  if (auto* s = std::get_if<std::string>(&v)) return std::string_view(*s);
  if (auto* b = std::get_if<Bytes>(&v)) {
    return std::string_view(reinterpret_cast<const char*>(b->data()), b->size());
  }
  return std::nullopt;
}

std::string FormatDouble(double d) { return fmt::format("{}", d); }

// The value as text, as the database would print it; nothing for NULL.
std::optional<std::string> AsText(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::optional<std::string> {
        using T = std::decay_t<decltype(x)>;
        // NULL gives an empty optional, which keeps it apart from an empty string; the callers
        // turn it into an error.
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return std::string(x.begin(), x.end());
        } else if constexpr (std::is_same_v<T, bool>) {
          return std::string(x ? "true" : "false");
        } else if constexpr (std::is_same_v<T, double>) {
          return FormatDouble(x);
        } else if constexpr (std::is_same_v<T, Time>) {
          return FormatRFC3339Nano(x, Zone::kUTC);
        } else {
          return std::to_string(x);
        }
      },
      v);
}

}  // namespace

Result<void> Assign(std::string& dest, const Value& v) {
  auto s = AsText(v);
  if (!s) return NullError("string");
  dest = std::move(*s);
  return {};
}

Result<void> Assign(Bytes& dest, const Value& v) {
  // Bytes are copied unchanged; other values are stored as the characters of their text, so the
  // integer 42 becomes the two bytes '4' and '2'.
  if (auto* b = std::get_if<Bytes>(&v)) {
    dest = *b;
    return {};
  }
  auto s = AsText(v);
  if (!s) return NullError("bytes");
  dest.assign(s->begin(), s->end());
  return {};
}

Result<void> Assign(bool& dest, const Value& v) {
  if (IsNull(v)) return NullError("bool");
  if (auto* b = std::get_if<bool>(&v)) {
    dest = *b;
    return {};
  }
  if (auto* i = std::get_if<std::int64_t>(&v)) {
    // An integer such as 2 is refused rather than read as true.
    if (*i == 0 || *i == 1) {
      dest = *i == 1;
      return {};
    }
    return KindError(v, "bool", "not 0 or 1");
  }
  if (auto s = TextOf(v)) {
    static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
    static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
    auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), *s) != std::end(list); };
    if (!in(kTrue) && !in(kFalse)) return KindError(v, "bool", "invalid syntax");
    dest = in(kTrue);
    return {};
  }
  return KindError(v, "bool", "unsupported conversion");
}

namespace {

Result<double> ToDouble(const Value& v, std::string_view type) {
  if (IsNull(v)) return NullError(type);
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (auto s = TextOf(v)) {
    const std::string text(*s);
    char* end = nullptr;
    // strtod sets errno on failure but does not clear it, so an ERANGE left by an earlier call
    // would be taken for this one's.
    errno = 0;
    const double d = std::strtod(text.c_str(), &end);
    // strtod skips leading white space and stops at the first character it cannot use. These tests
    // demand that the whole text is the number: "1.5x" leaves end before the last character, and "
    // 1.5" is caught by its first.
    if (text.empty() || end != text.c_str() + text.size() || std::isspace(static_cast<unsigned char>(text[0]))) {
      return KindError(v, type, "invalid syntax");
    }
    // ERANGE can also report underflow, so only an infinite result is refused: "1e999" fails,
    // while "1e-999" is accepted as a value at or near zero.
    if (errno == ERANGE && std::isinf(d)) return KindError(v, type, "value out of range");
    return d;
  }
  return KindError(v, type, "unsupported conversion");
}

}  // namespace

Result<void> Assign(double& dest, const Value& v) {
  dest = PLATFORM_TRY(ToDouble(v, "float64"));
  return {};
}

Result<void> Assign(float& dest, const Value& v) {
  const double d = PLATFORM_TRY(ToDouble(v, "float32"));
  // Tested before narrowing: 1e39 is finite but above the largest float, about 3.4e38, so it is
  // refused. Infinities and NaN pass through.
  if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) {
    return KindError(v, "float32", "value out of range");
  }
  dest = static_cast<float>(d);
  return {};
}

Result<void> Assign(Time& dest, const Value& v) {
  if (IsNull(v)) return NullError("time");
  if (auto* t = std::get_if<Time>(&v)) {
    dest = *t;
    return {};
  }
  if (auto s = TextOf(v)) {
    auto t = ParseTimestamp(*s);
    if (!t) return KindError(v, "time", "not a time stamp");
    dest = *t;
    return {};
  }
  return KindError(v, "time", "unsupported conversion");
}

Result<void> Assign(Value& dest, const Value& v) {
  dest = v;
  return {};
}

namespace {

// Reads an integer from an integer, an integral double or a decimal text.
template <class T>
Result<T> ToInteger(const Value& v, std::string_view type) {
  if (IsNull(v)) return NullError(type);
  if (auto* d = std::get_if<double>(&v)) {
    // NaN fails the first test because it differs from itself; infinity equals its own trunc and
    // needs the isfinite test.
    if (std::trunc(*d) != *d || !std::isfinite(*d)) return KindError(v, type, "not an integer");
    // The upper bound is exclusive because the largest int64, 2^63 - 1, rounds up to 2^63 as a
    // double. Testing with > would let 2^63 reach the cast below, whose behaviour is undefined for
    // values out of range.
    if (*d < static_cast<double>(std::numeric_limits<T>::min()) ||
        *d >= static_cast<double>(std::numeric_limits<T>::max())) {
      return KindError(v, type, "value out of range");
    }
    return static_cast<T>(*d);
  }
  if (auto s = TextOf(v)) {
    T out{};
    const char* first = s->data();
    const char* last = first + s->size();
    if (first != last && *first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, last, out);
    if (ec == std::errc::result_out_of_range) return KindError(v, type, "value out of range");
    // Trailing characters leave ptr before last, as in "12a"; an empty text or a lone "+" leaves
    // nothing to read.
    if (ec != std::errc() || ptr != last || first == last) return KindError(v, type, "invalid syntax");
    return out;
  }
  return KindError(v, type, "unsupported conversion");
}

}  // namespace

// An int64 is taken as it is; other kinds, NULL included, go through ToInteger. For an int8
// destination the text "300" parses as 300 and then fails against the max of 127.
Result<std::int64_t> ToSigned(const Value& v, std::string_view type, std::int64_t min, std::int64_t max) {
  std::int64_t out;
  if (auto* i = std::get_if<std::int64_t>(&v)) {
    out = *i;
  } else {
    out = PLATFORM_TRY(ToInteger<std::int64_t>(v, type));
  }
  if (out < min || out > max) return KindError(v, type, "value out of range");
  return out;
}

Result<std::uint64_t> ToUnsigned(const Value& v, std::string_view type, std::uint64_t max) {
  std::uint64_t out;
  if (auto* i = std::get_if<std::int64_t>(&v)) {
    // This must precede the cast: -1 would become 2^64 - 1 and pass the max of a uint64.
    if (*i < 0) return KindError(v, type, "value out of range");
    out = static_cast<std::uint64_t>(*i);
  } else {
    out = PLATFORM_TRY(ToInteger<std::uint64_t>(v, type));
  }
  if (out > max) return KindError(v, type, "value out of range");
  return out;
}

}  // namespace convert_detail
}  // namespace platform::sql
