// Record mapping: configuration and wire records read from and written to JSON and YAML.
//
// A record is a plain struct whose keys are declared once; that declaration drives reading, writing and any
// other generic walk over the fields (command-line flags, SQL columns, comparisons). Beside its key a field
// may carry its declared name (Named, or the PLATFORM_FIELD macro), a description (Info) and a flag name
// that replaces the one derived from the keys (Cmd):
//
//   struct FilesConfig {
//     bool Enabled = false;
//     int MaxSize = 0;
//     std::string TLSCertFile;
//     static constexpr auto Fields() {
//       return platform::Fields(platform::Field("enabled", &FilesConfig::Enabled),
//                               platform::Field("maxsize", &FilesConfig::MaxSize),
//                               platform::Field("tls_cert_file", &FilesConfig::TLSCertFile).OmitEmpty()
//                                  .Info("the server's certificate (PEM)"));
//     }
//   };
//
// A type whose definition cannot change gets its keys from a specialisation of RecordFields<T>.
// platform::Inline(&T::Member) flattens a member record's keys into the parent.
//
// Reading: an absent key keeps the field's current (zero or in-class default) value, unknown keys are
// ignored, a null keeps the field as it is. Lists and maps are replaced, nested records are read into.
// Errors are RecordError values naming the key path: `record: files.maxsize: cannot read "abc" as an
// integer`.
//
// Field types: bool, integers (range-checked), float/double, std::string, Duration, Time, std::vector,
// std::map<std::string, T>, std::optional (written only when set), records, enums with EnumNames,
// nlohmann::json (kept raw), and any type with a record::Codec specialisation. Durations are integer
// nanoseconds in JSON and duration strings in YAML; both are read from either form. Times are RFC 3339 text.
//
// The mapping runs over record::Node, a view of a parsed document with one implementation per format, so it
// is written once for JSON and YAML. YAML entry points are in platform/yaml.h.
#pragma once

#include <array>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/duration.h"
#include "platform/error.h"
#include "platform/time.h"

namespace platform {

// ---- Field declarations
// -------------------------------------------------------------------------------------

// Specialise with `static constexpr auto Fields()` for a record type that cannot carry its own.
template <class T>
struct RecordFields {};

template <class T>
concept Record = requires {
  T::Fields();
}
|| requires {
  RecordFields<T>::Fields();
};

// One declared field: its key, the member and its options. Inline fields are a type of their own
// (is_inline), so generic code tells them apart at compile time.
template <class C, class M, bool Inline = false>
struct FieldSpec {
  using Owner = C;
  using Type = M;
  static constexpr bool is_inline = Inline;

  std::string_view key;  // empty for an inline field
  M C::*member;
  bool omit_empty = false;
  bool keep_null = false;  // an optional value that holds nothing is written as null, not left out
  std::string_view name;   // the member's declared name (Named, or PLATFORM_FIELD); empty when not given
  std::string_view info;   // a description, for flags and documentation
  std::string_view cmd;    // a command-line flag name that replaces the one derived from the keys
  bool secret = false;     // a password, key or token: never shown in help or documentation

  // Leaves the field out of written documents when it holds its zero value.
  constexpr FieldSpec OmitEmpty() const {
    FieldSpec f = *this;
    f.omit_empty = true;
    return f;
  }
  // Writes an absent optional value as null instead of leaving the key out.
  constexpr FieldSpec KeepNull() const {
    FieldSpec f = *this;
    f.keep_null = true;
    return f;
  }
  constexpr FieldSpec Named(std::string_view declared) const {
    FieldSpec f = *this;
    f.name = declared;
    return f;
  }
  constexpr FieldSpec Info(std::string_view description) const {
    FieldSpec f = *this;
    f.info = description;
    return f;
  }
  // Marks a password, key or token, whose value help texts and documentation never show.
  constexpr FieldSpec Secret() const {
    FieldSpec f = *this;
    f.secret = true;
    return f;
  }
  constexpr FieldSpec Cmd(std::string_view flag) const {
    FieldSpec f = *this;
    f.cmd = flag;
    return f;
  }
  // The declared name, else the key.
  constexpr std::string_view DeclaredName() const { return name.empty() ? key : name; }
  constexpr M& Of(C& record) const { return record.*member; }
  constexpr const M& Of(const C& record) const { return record.*member; }
};

template <class C, class M>
constexpr FieldSpec<C, M> Field(std::string_view key, M C::*member) {
  return FieldSpec<C, M>{key, member};
}

// A member record whose keys stand directly in the parent's map.
template <class C, Record M>
constexpr FieldSpec<C, M, true> Inline(M C::*member) {
  return FieldSpec<C, M, true>{{}, member};
}

// Field(key, &Class::Member) with the member's declared name: PLATFORM_FIELD(Config, MaxSizeMB,
// "max-size-mb").
#define PLATFORM_FIELD(Class, Member, key) ::platform::Field(key, &Class::Member).Named(#Member)

template <class... F>
constexpr std::tuple<F...> Fields(F... fields) {
  return std::tuple<F...>(fields...);
}

// A record that declares `static constexpr bool kFoldKeys = true;` (itself or in RecordFields<T>) also takes
// a member whose key matches a field's key only without regard to letter case; an exact match wins.
template <class T>
concept FoldsKeys = requires {
  requires T::kFoldKeys;
}
|| requires {
  requires RecordFields<T>::kFoldKeys;
};

template <Record T>
constexpr auto FieldsOf() {
  if constexpr (requires { T::Fields(); }) {
    return T::Fields();
  } else {
    return RecordFields<T>::Fields();
  }
}

// Calls fn(field) for each declared field of T in declaration order; inline fields are passed as they are
// (F::is_inline), so a caller that flattens recurses with ForEachField<typename F::Type>.
template <Record T, class F>
constexpr void ForEachField(F&& fn) {
  std::apply([&](const auto&... field) { (fn(field), ...); }, FieldsOf<T>());
}

// ---- Enums
// --------------------------------------------------------------------------------------------------

template <class E>
struct EnumName {
  E value;
  std::string_view name;
};

// Specialise with `static constexpr platform::EnumName<E> kNames[] = {{E::kA, "a"}, ...};` to read and
// write an enum as its name. A value without a name is written as its number.
template <class E>
struct EnumNames {};

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires {
  EnumNames<E>::kNames;
};

// ---- Errors
// -------------------------------------------------------------------------------------------------

// Every failure of reading a record: the key path ("files.maxsize", "rules[2].name", empty for the document
// itself) and the cause. Text: "record: PATH: CAUSE", or "record: CAUSE" without a path.
class RecordError final : public ErrorImpl {
 public:
  RecordError(std::string path, Error cause) : path_(std::move(path)), cause_(std::move(cause)) {}
  const std::string& Path() const { return path_; }
  std::string Message() const override;
  const Error* Unwrap() const override { return &cause_; }

 private:
  std::string path_;
  Error cause_;
};

namespace record {

enum class Format { kJson, kYaml };

// The written form of a value: an ordered tree, so records keep their keys in declaration order.
using Value = nlohmann::ordered_json;

// A non-owning reference to a callable, for the callbacks of Node.
template <class Sig>
class FunctionRef;

template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, A...>)
      FunctionRef(F&& f)  // NOLINT(google-explicit-constructor)
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object, A... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<A>(args)...);
        }) {}
  R operator()(A... args) const { return call_(object_, std::forward<A>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, A...);
};

// An integer as read from a document, before it is fitted to the field's type.
struct Integer {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

// A view of one node of a parsed document. Scalar readers return nothing when the node does not hold that
// kind of value in its format (a JSON string is not an integer; a YAML plain scalar is whatever the field
// needs, if its text allows).
class Node {
 public:
  enum class Kind { kNull, kScalar, kList, kMap };

  virtual ~Node() = default;
  virtual Kind GetKind() const = 0;
  virtual std::optional<bool> Bool() const = 0;
  virtual std::optional<Integer> Int() const = 0;
  virtual std::optional<double> Float() const = 0;
  // JSON strings and YAML scalars.
  virtual std::optional<std::string_view> Text() const = 0;
  // The node as a JSON value.
  virtual Result<nlohmann::json> Raw() const = 0;
  // How errors show the node: a quoted text, a JSON number or literal, "a list", "a map".
  virtual std::string Describe() const = 0;

  using ElementFn = FunctionRef<Result<void>(std::size_t, const Node&)>;
  using EntryFn = FunctionRef<Result<void>(std::string_view, const Node&)>;
  using ValueFn = FunctionRef<Result<void>(const Node&)>;
  // Each element of a list / entry of a map, stopping at the first failure. Key errors come back as is.
  virtual Result<void> ForEachElement(ElementFn fn) const = 0;
  virtual Result<void> ForEachEntry(EntryFn fn) const = 0;
  // Calls fn with the value under key when the map holds it (the last one when it appears twice).
  virtual Result<void> Find(std::string_view key, ValueFn fn) const = 0;
};

class JsonNode final : public Node {
 public:
  explicit JsonNode(const nlohmann::json& value) : value_(value) {}
  Kind GetKind() const override;
  std::optional<bool> Bool() const override;
  std::optional<Integer> Int() const override;
  std::optional<double> Float() const override;
  std::optional<std::string_view> Text() const override;
  Result<nlohmann::json> Raw() const override;
  std::string Describe() const override;
  Result<void> ForEachElement(ElementFn fn) const override;
  Result<void> ForEachEntry(EntryFn fn) const override;
  Result<void> Find(std::string_view key, ValueFn fn) const override;

 private:
  const nlohmann::json& value_;
};

// How a type is read and written. Specialise for a type of your own with
//   static Result<void> Read(const Node& node, T& out);   // node is never null
//   static Value Write(const T& value, Format format);
//   static bool IsEmpty(const T& value);                  // optional: what OmitEmpty leaves out
// Errors of Read carry no path; the caller adds it.
template <class T>
struct Codec;

template <class T>
concept HasCodec = requires(const Node& node, T& out, const T& value) {
  { Codec<T>::Read(node, out) } -> std::same_as<Result<void>>;
  { Codec<T>::Write(value, Format::kJson) } -> std::same_as<Value>;
};

// "cannot read NODE as WHAT", the one wording of type mismatches.
Error CannotRead(const Node& node, std::string_view what);

// Find, falling back to the first entry whose key equals key without regard to letter case.
Result<void> FindFolded(const Node& node, std::string_view key, Node::ValueFn fn);

namespace detail {
// Conversions between a signed 64-bit value and its magnitude, safe for the smallest int64.
constexpr std::uint64_t Magnitude(std::int64_t v) {
  return v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
}
constexpr std::int64_t Signed(const Integer& v) {
  return v.negative ? -static_cast<std::int64_t>(v.magnitude - 1) - 1
                    : static_cast<std::int64_t>(v.magnitude);
}
// Puts a key ("name") or an element ("[3]") in front of err's path.
Error AtKey(const Error& err, std::string_view key);
Error AtIndex(const Error& err, std::size_t index);
// Makes err a RecordError (with an empty path) unless it is one.
Error Located(const Error& err);
Result<void> ReadIntegerInto(const Node& node, std::int64_t min, std::uint64_t max, Integer& out);
Result<void> ReadFloatInto(const Node& node, double max, double& out);
// The position of node's text in names.
Result<void> ReadEnumName(const Node& node, std::span<const std::string_view> names, std::size_t& index);
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

// Reads node into out; a null node leaves out as it is.
template <class T>
Result<void> Read(const Node& node, T& out) {
  static_assert(HasCodec<T>, "no record::Codec for this field type");
  if (node.GetKind() == Node::Kind::kNull) return {};
  return Codec<T>::Read(node, out);
}

template <class T>
Value Write(const T& value, Format format) {
  static_assert(HasCodec<T>, "no record::Codec for this field type");
  return Codec<T>::Write(value, format);
}

// Whether value is its type's zero value (false for types whose codec does not say).
template <class T>
bool IsEmpty(const T& value) {
  if constexpr (requires { Codec<T>::IsEmpty(value); }) {
    return Codec<T>::IsEmpty(value);
  } else {
    return false;
  }
}

// ---- Codecs of the supported types
// --------------------------------------------------------------------------

template <>
struct Codec<bool> {
  static Result<void> Read(const Node& node, bool& out);
  static Value Write(bool value, Format) { return value; }
  static bool IsEmpty(bool value) { return !value; }
};

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct Codec<I> {
  static Result<void> Read(const Node& node, I& out) {
    Integer v;
    PLATFORM_TRY(detail::ReadIntegerInto(node, static_cast<std::int64_t>(std::numeric_limits<I>::min()),
                                         static_cast<std::uint64_t>(std::numeric_limits<I>::max()), v));
    out = v.negative ? static_cast<I>(detail::Signed(v)) : static_cast<I>(v.magnitude);
    return {};
  }
  static Value Write(I value, Format) { return value; }
  static bool IsEmpty(I value) { return value == 0; }
};

template <std::floating_point F>
struct Codec<F> {
  static Result<void> Read(const Node& node, F& out) {
    double v = 0;
    PLATFORM_TRY(detail::ReadFloatInto(node, std::numeric_limits<F>::max(), v));
    out = static_cast<F>(v);
    return {};
  }
  static Value Write(F value, Format) { return static_cast<double>(value); }
  static bool IsEmpty(F value) { return value == 0; }
};

template <>
struct Codec<std::string> {
  static Result<void> Read(const Node& node, std::string& out);
  static Value Write(const std::string& value, Format) { return value; }
  static bool IsEmpty(const std::string& value) { return value.empty(); }
};

template <>
struct Codec<Duration> {
  static Result<void> Read(const Node& node, Duration& out);
  static Value Write(Duration value, Format format);
  static bool IsEmpty(Duration value) { return value == Duration::zero(); }
};

template <>
struct Codec<Time> {
  static Result<void> Read(const Node& node, Time& out);
  static Value Write(Time value, Format format);
  static bool IsEmpty(Time value) { return value.time_since_epoch().count() == 0; }
};

template <>
struct Codec<nlohmann::json> {
  static Result<void> Read(const Node& node, nlohmann::json& out);
  static Value Write(const nlohmann::json& value, Format) { return Value(value); }
  static bool IsEmpty(const nlohmann::json& value) { return value.is_null(); }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
  static Result<void> Read(const Node& node, std::vector<T, A>& out) {
    if (node.GetKind() != Node::Kind::kList) return Fail(CannotRead(node, "a list"));
    std::vector<T, A> items;
    PLATFORM_TRY(node.ForEachElement([&](std::size_t i, const Node& element) -> Result<void> {
      T item{};
      if (auto r = record::Read(element, item); !r) return Fail(detail::AtIndex(r.error(), i));
      items.push_back(std::move(item));
      return {};
    }));
    out = std::move(items);
    return {};
  }
  static Value Write(const std::vector<T, A>& value, Format format) {
    Value list = Value::array();
    for (const auto& item : value) list.push_back(record::Write(item, format));
    return list;
  }
  static bool IsEmpty(const std::vector<T, A>& value) { return value.empty(); }
};

template <class T, class C, class A>
struct Codec<std::map<std::string, T, C, A>> {
  using Map = std::map<std::string, T, C, A>;
  static Result<void> Read(const Node& node, Map& out) {
    if (node.GetKind() != Node::Kind::kMap) return Fail(CannotRead(node, "a map"));
    Map entries;
    PLATFORM_TRY(node.ForEachEntry([&](std::string_view key, const Node& value) -> Result<void> {
      T item{};
      if (auto r = record::Read(value, item); !r) return Fail(detail::AtKey(r.error(), key));
      entries.insert_or_assign(std::string(key), std::move(item));
      return {};
    }));
    out = std::move(entries);
    return {};
  }
  static Value Write(const Map& value, Format format) {
    Value map = Value::object();
    for (const auto& [key, item] : value) map[key] = record::Write(item, format);
    return map;
  }
  static bool IsEmpty(const Map& value) { return value.empty(); }
};

template <class T>
struct Codec<std::optional<T>> {
  static Result<void> Read(const Node& node, std::optional<T>& out) {
    if (!out) out.emplace();
    return record::Read(node, *out);
  }
  static Value Write(const std::optional<T>& value, Format format) {
    return value ? record::Write(*value, format) : Value();
  }
  static bool IsEmpty(const std::optional<T>& value) { return !value.has_value(); }
};

template <NamedEnum E>
struct Codec<E> {
  static constexpr const auto& kNames = EnumNames<E>::kNames;
  static constexpr auto kNameList = [] {
    std::array<std::string_view, std::size(kNames)> list{};
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = kNames[i].name;
    return list;
  }();

  static Result<void> Read(const Node& node, E& out) {
    std::size_t index = 0;
    PLATFORM_TRY(detail::ReadEnumName(node, kNameList, index));
    out = kNames[index].value;
    return {};
  }
  static Value Write(E value, Format) {
    for (const auto& n : kNames) {
      if (n.value == value) return std::string(n.name);
    }
    return static_cast<std::underlying_type_t<E>>(value);
  }
  static bool IsEmpty(E value) { return value == E{}; }
};

template <Record T>
struct Codec<T> {
  static Result<void> Read(const Node& node, T& out) {
    if (node.GetKind() != Node::Kind::kMap) return Fail(CannotRead(node, "a map"));
    return ReadFields(node, out);
  }
  // Reads T's keys from node, which is known to be a map (also the parent's map for an inline record).
  static Result<void> ReadFields(const Node& node, T& out) {
    Result<void> result;
    std::apply([&](const auto&... field) { (void)((result = ReadField(node, field, field.Of(out))) && ...); },
               FieldsOf<T>());
    return result;
  }
  static Value Write(const T& value, Format format) {
    Value map = Value::object();
    WriteFields(value, format, map);
    return map;
  }
  static void WriteFields(const T& value, Format format, Value& map) {
    ForEachField<T>([&](const auto& field) {
      const auto& member = field.Of(value);
      using F = std::remove_cvref_t<decltype(field)>;
      using M = typename F::Type;
      if constexpr (F::is_inline) {
        Codec<M>::WriteFields(member, format, map);
      } else {
        if (((detail::IsOptional<M>::value && !field.keep_null) || field.omit_empty) &&
            record::IsEmpty(member))
          return;
        map[std::string(field.key)] = record::Write(member, format);
      }
    });
  }
  static bool IsEmpty(const T& value) {
    bool empty = true;
    ForEachField<T>([&](const auto& field) { empty = empty && record::IsEmpty(field.Of(value)); });
    return empty;
  }

 private:
  template <class F, class M>
  static Result<void> ReadField(const Node& node, const F& field, M& member) {
    if constexpr (F::is_inline) {
      return Codec<M>::ReadFields(node, member);
    } else {
      auto read = [&](const Node& value) -> Result<void> {
        if (auto r = record::Read(value, member); !r) return Fail(detail::AtKey(r.error(), field.key));
        return {};
      };
      if constexpr (FoldsKeys<T>) {
        return FindFolded(node, field.key, read);
      } else {
        return node.Find(field.key, read);
      }
    }
  }
};

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};
}  // namespace detail

// The written form of value with every field of a record under its declared name (Named, PLATFORM_FIELD)
// in place of its key, for records shown by their field names; nothing is left out, and an empty list is
// null. Values that are not records, lists, maps or optionals are written by their codecs.
template <class T>
Value WriteNamed(const T& value, Format format) {
  if constexpr (Record<T>) {
    Value map = Value::object();
    ForEachField<T>([&](const auto& field) {
      using F = std::remove_cvref_t<decltype(field)>;
      if constexpr (F::is_inline) {
        for (auto& [key, item] : WriteNamed(field.Of(value), format).items()) map[key] = item;
      } else {
        map[std::string(field.DeclaredName())] = WriteNamed(field.Of(value), format);
      }
    });
    return map;
  } else if constexpr (detail::IsVector<T>::value) {
    if (value.empty()) return Value();
    Value list = Value::array();
    for (const auto& item : value) list.push_back(WriteNamed(item, format));
    return list;
  } else if constexpr (detail::IsStringMap<T>::value) {
    Value map = Value::object();
    for (const auto& [key, item] : value) map[key] = WriteNamed(item, format);
    return map;
  } else if constexpr (detail::IsOptional<T>::value) {
    return value ? WriteNamed(*value, format) : Value();
  } else {
    return Write(value, format);
  }
}

// Replaces every non-empty text of value held by a field marked Secret, at any depth (records, lists, maps
// and optionals), with mask: the form of a record that may be logged or shown.
template <class T>
void MaskSecrets(T& value, std::string_view mask) {
  if constexpr (Record<T>) {
    ForEachField<T>([&](const auto& field) {
      using M = typename std::remove_cvref_t<decltype(field)>::Type;
      M& member = field.Of(value);
      if constexpr (std::is_same_v<M, std::string>) {
        if (field.secret && !member.empty()) member = std::string(mask);
      } else {
        MaskSecrets(member, mask);
      }
    });
  } else if constexpr (detail::IsVector<T>::value) {
    for (auto& item : value) MaskSecrets(item, mask);
  } else if constexpr (detail::IsStringMap<T>::value) {
    for (auto& [key, item] : value) MaskSecrets(item, mask);
  } else if constexpr (detail::IsOptional<T>::value) {
    if (value) MaskSecrets(*value, mask);
  }
}

}  // namespace record

// ---- JSON
// ---------------------------------------------------------------------------------------------------

// Reads json into out; keys absent from json keep out's values.
template <class T>
Result<void> FromJson(const nlohmann::json& json, T& out) {
  if (auto r = record::Read(record::JsonNode(json), out); !r) return Fail(record::detail::Located(r.error()));
  return {};
}

template <class T>
Result<T> FromJson(const nlohmann::json& json) {
  T value{};
  PLATFORM_TRY(FromJson(json, value));
  return value;
}

// The deepest nesting of arrays and objects that JSON text from outside may have. The bound is checked on the
// text before it is parsed, so no later walk over a parsed value (copy, dump, compare, record mapping)
// recurses further than this.
inline constexpr int kMaxJsonDepth = 128;

// Fails with a RecordError "json: nesting deeper than 128 levels" when the arrays and objects of text nest
// deeper than max_depth; with first_value, only the first JSON value of text counts. Brackets inside strings
// do not; text that is no JSON is left to the parser.
Result<void> CheckJsonDepth(std::string_view text, bool first_value = false, int max_depth = kMaxJsonDepth);

// Parses JSON text within max_depth; a syntax error reads "record: json: parse error at line 1, column 5:
// ...". Every parse of JSON text goes through here or one of the two below.
Result<nlohmann::json> ParseJsonText(std::string_view text, int max_depth = kMaxJsonDepth);
// The first JSON value of text, within max_depth; what follows it is not read.
Result<nlohmann::json> ParseFirstJsonValue(std::string_view text, int max_depth = kMaxJsonDepth);
// ParseJsonText for callers that only tell JSON from anything else: a discarded value (is_discarded()) for
// text that is no JSON or nests too deep.
nlohmann::json ParseJsonOrDiscarded(std::string_view text);

template <class T>
Result<T> ParseJson(std::string_view text) {
  auto json = PLATFORM_TRY(ParseJsonText(text));
  return FromJson<T>(json);
}

template <class T>
record::Value ToJson(const T& value) {
  return record::Write(value, record::Format::kJson);
}

// JSON text, compact unless indent is set; text that is not UTF-8 is written with U+FFFD in place of the bad
// bytes, so encoding outside text never fails. Every JSON encoding of a value that may hold outside text goes
// through here (nlohmann's plain dump() throws on such text).
std::string DumpJson(const record::Value& value, int indent = -1);
std::string DumpJson(const nlohmann::json& value, int indent = -1);

template <class T>
std::string ToJsonText(const T& value, int indent = -1) {
  return DumpJson(ToJson(value), indent);
}

}  // namespace platform
