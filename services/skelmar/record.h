// The structured-log record and the record handler interface that formatters, the logger's own handler and
// other sinks (log export) implement.
//
// A record is a time, a level, a message and an ordered list of attributes. An attribute is a key with a
// value; a value is a text, a number, a flag, a duration, a time, a level, or a group of attributes.
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/format.h"
#include "platform/time.h"
#include "skelmar/level.h"

namespace skelmar {

struct Attr;

// The key of an argument that had no key of its own.
inline constexpr std::string_view kBadKey = "!BADKEY";

class Value {
 public:
  enum class Kind { kString, kInt64, kUint64, kFloat64, kBool, kDuration, kTime, kLevel, kGroup };
  using Group = std::shared_ptr<const std::vector<Attr>>;

  Value() = default;
  // Integers, floating point, bool, texts, errors (their text), durations, times and levels keep their kind;
  // anything else is stored as its "%v" text.
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Value>)
      Value(const T& v)  // NOLINT(google-explicit-constructor)
      : data_(Convert(v)) {}
  // A text taken over as it is.
  Value(std::string&& text) : data_(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  static Value OfGroup(std::vector<Attr> attrs);
  // A group over members that others may share.
  static Value OfGroup(Group members);

  Kind GetKind() const { return static_cast<Kind>(data_.index()); }
  const std::string& AsString() const { return std::get<std::string>(data_); }
  std::int64_t AsInt64() const { return std::get<std::int64_t>(data_); }
  std::uint64_t AsUint64() const { return std::get<std::uint64_t>(data_); }
  double AsFloat64() const { return std::get<double>(data_); }
  bool AsBool() const { return std::get<bool>(data_); }
  platform::Duration AsDuration() const { return std::get<platform::Duration>(data_); }
  platform::Time AsTime() const { return std::get<platform::Time>(data_); }
  skelmar::Level AsLevel() const { return std::get<skelmar::Level>(data_); }
  // The members of a group value (empty for any other kind).
  const std::vector<Attr>& AsGroup() const;
  // Makes this value the text, written over the text it holds, which keeps its room.
  void AssignString(std::string_view text);

 private:
  // Order as Kind.
  using Data = std::variant<std::string, std::int64_t, std::uint64_t, double, bool, platform::Duration,
                            platform::Time, skelmar::Level, Group>;

  template <class T>
  static Data Convert(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      return v;
    } else if constexpr (std::is_same_v<T, char>) {
      return std::string(1, v);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      return static_cast<std::int64_t>(v);
    } else if constexpr (std::is_integral_v<T>) {
      return static_cast<std::uint64_t>(v);
    } else if constexpr (std::is_enum_v<T>) {
      return static_cast<std::int64_t>(v);
    } else if constexpr (std::is_floating_point_v<T>) {
      return static_cast<double>(v);
    } else if constexpr (std::is_same_v<T, skelmar::Level>) {
      return v;
    } else if constexpr (std::is_same_v<T, platform::Error>) {
      return v.Message();
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      return std::string(std::string_view(v));
    } else if constexpr (std::is_same_v<T, platform::Time>) {
      return v;
    } else if constexpr (requires { std::chrono::duration_cast<platform::Duration>(v); }) {
      return std::chrono::duration_cast<platform::Duration>(v);
    } else {
      return platform::Sprintf("%v", v);
    }
  }

  Data data_;
};

struct Attr {
  std::string key;
  Value value;
};

namespace detail {

template <class T>
constexpr bool kIsKey = std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, Value>;

// Whether a key is followed by something that can be its value: a ready-made attribute cannot.
template <class... Rest>
constexpr bool kHasValue = false;
template <class V, class... Rest>
constexpr bool kHasValue<V, Rest...> = !std::is_same_v<V, Attr>;

inline void AppendArgs(std::vector<Attr>&) {}

template <class A, class... Rest>
void AppendArgs(std::vector<Attr>& out, const A& a, const Rest&... rest);

template <class K, class V, class... Rest>
void AppendPair(std::vector<Attr>& out, const K& key, const V& value, const Rest&... rest) {
  out.push_back(Attr{std::string(std::string_view(key)), Value(value)});
  AppendArgs(out, rest...);
}

// Alternating keys and values, or ready-made attributes; a value without a key goes under kBadKey.
template <class A, class... Rest>
void AppendArgs(std::vector<Attr>& out, const A& a, const Rest&... rest) {
  if constexpr (std::is_same_v<A, Attr>) {
    out.push_back(a);
    AppendArgs(out, rest...);
  } else if constexpr (kIsKey<A> && kHasValue<Rest...>) {
    AppendPair(out, a, rest...);
  } else {
    out.push_back(Attr{std::string(kBadKey), Value(a)});
    AppendArgs(out, rest...);
  }
}

}  // namespace detail

// Arguments in the form the logging methods take them, as attributes.
template <class... A>
std::vector<Attr> Attrs(const A&... args) {
  std::vector<Attr> out;
  out.reserve(sizeof...(A));
  detail::AppendArgs(out, args...);
  return out;
}

// A named group of attributes, from arguments in the form the logging methods take them. A group with an
// empty key has its members written in its place; a group without members is not written.
template <class... A>
Attr Group(std::string key, const A&... args) {
  return Attr{std::move(key), Value::OfGroup(Attrs(args...))};
}

struct Record {
  platform::Time time;
  skelmar::Level level;
  std::string message;
  std::vector<Attr> attrs;
  // Where the logging method was called.
  std::source_location source;
};

// What a logger hands its records to. Implementations are shared by the loggers derived from each other
// and called from many threads at once.
class RecordHandler {
 public:
  virtual ~RecordHandler() = default;
  // Whether a record of this level would be handled; the logger asks before it builds the record.
  virtual bool Enabled(const platform::Context& ctx, skelmar::Level level) const = 0;
  virtual platform::Result<void> Handle(const platform::Context& ctx, Record record) = 0;
  // A handler whose records carry attrs ahead of their own.
  virtual std::shared_ptr<RecordHandler> WithAttrs(std::vector<Attr> attrs) const = 0;
  // A handler that puts the attributes that follow (derived or the records' own) into the group name.
  virtual std::shared_ptr<RecordHandler> WithGroup(std::string name) const = 0;
};

}  // namespace skelmar
