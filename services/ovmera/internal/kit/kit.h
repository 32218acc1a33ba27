// The agent core's value toolkit: deep comparison and zero tests over declared records, the first non-zero
// field of a record, raw JSON (generic JSON objects kept beside typed records, so that members a record does
// not know survive), the merge of two raw JSON objects with conflict detection, and semantic versions.
//
// Raw JSON numbers are doubles, as JSON text decodes; a typed comparison keeps an integer 1 and a double 1
// apart. The walks go through the records' one field declaration (platform/record.h): a member that is not
// declared is invisible to them, as an unexported field would be.
//
//   nlohmann::json extras = nlohmann::json::object();
//   auto r = kit::UnmarshalJson(body, request, &extras);   // members the record lacks land in extras
//   auto merged = kit::MergeRawJsons(stored, extras);       // or a ConflictError naming the member
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "ovmera/internal/errors/errors.h"
#include "platform/error.h"
#include "platform/record.h"

namespace ovmera::kit {

using platform::Error;
using platform::Result;

// A raw JSON object; null stands for an absent object.
using RawJson = nlohmann::json;

// ---- Compare and IsZero

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsSmartPointer : std::false_type {};
template <class T>
struct IsSmartPointer<std::shared_ptr<T>> : std::true_type {};
template <class T, class D>
struct IsSmartPointer<std::unique_ptr<T, D>> : std::true_type {};

// JSON values by kind: integers and doubles differ, whatever their numbers.
bool JsonEqual(const nlohmann::json& a, const nlohmann::json& b);

template <class T>
bool Equal(const T& a, const T& b);

template <class T>
bool PointerEqual(const T& a, const T& b) {
  if (!a || !b) return !a && !b;
  return Equal(*a, *b);
}

template <class T>
bool Equal(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>) {
    return JsonEqual(nlohmann::json(a), nlohmann::json(b));
  } else if constexpr (platform::Record<T>) {
    bool equal = true;
    platform::ForEachField<T>([&](const auto& field) { equal = equal && Equal(field.Of(a), field.Of(b)); });
    return equal;
  } else if constexpr (IsVector<T>::value) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!Equal(a[i], b[i])) return false;
    }
    return true;
  } else if constexpr (IsMap<T>::value) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
      const auto it = b.find(key);
      if (it == b.end() || !Equal(value, it->second)) return false;
    }
    return true;
  } else if constexpr (IsOptional<T>::value || IsSmartPointer<T>::value || std::is_pointer_v<T>) {
    return PointerEqual(a, b);
  } else {
    static_assert(std::equality_comparable<T>, "kit::Compare: a type without equality");
    return a == b;
  }
}

}  // namespace detail

// Deep equality: records field by field in declaration order, lists and maps element by element, optional
// and pointed-to values by what they hold (both absent is equal); values of different types differ.
template <class A, class B>
bool Compare(const A& a, const B& b) {
  if constexpr (!std::is_same_v<A, B>) {
    return false;
  } else {
    return detail::Equal(a, b);
  }
}

// Whether value equals its type's zero value.
template <class T>
bool IsZero(const T& value) {
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return value.is_null();
  } else {
    return Compare(value, T{});
  }
}

// ---- The first non-zero field

namespace detail {

template <class T>
Result<std::vector<std::string>> NonZeroPath(const T& record) {
  std::optional<Result<std::vector<std::string>>> found;
  platform::ForEachField<T>([&](const auto& field) {
    using F = std::remove_cvref_t<decltype(field)>;
    using M = typename F::Type;
    if (found || IsZero(field.Of(record))) return;
    if constexpr (platform::Record<M>) {
      auto nested = NonZeroPath(field.Of(record));
      if (!nested || F::is_inline) {
        found = std::move(nested);
        return;
      }
      std::vector<std::string> path{std::string(field.DeclaredName())};
      path.insert(path.end(), nested->begin(), nested->end());
      found = std::move(path);
    } else {
      found = std::vector<std::string>{std::string(field.key.empty() ? field.DeclaredName() : field.key)};
    }
  });
  if (found) return std::move(*found);
  return platform::Fail(Error::New("value doesn't contain non zero field"));
}

}  // namespace detail

// The path to the first field (in declaration order) that is not zero: the declared names of the records on
// the way, then the leaf's key. Fails with "value isn't valid" (an absent value), "value must be the struct"
// (not a record) or "value doesn't contain non zero field".
template <class T>
Result<std::vector<std::string>> GetNonZeroFieldPath(const T& value) {
  if constexpr (detail::IsOptional<T>::value || detail::IsSmartPointer<T>::value || std::is_pointer_v<T>) {
    if (!value) return platform::Fail(Error::New("value isn't valid"));
    return GetNonZeroFieldPath(*value);
  } else if constexpr (platform::Record<T>) {
    return detail::NonZeroPath(value);
  } else {
    return platform::Fail(Error::New("value must be the struct"));
  }
}

// ---- Raw JSON

// A copy in generic form: nulls in lists and objects are left out, integers become doubles.
nlohmann::json copyValue(const nlohmann::json& value);
// A deep copy of object (null: null); a value that is not an object is a "BUG" error
// "invalid type of raw json: %v".
Result<RawJson> CopyRawJson(const RawJson& object);
inline Result<RawJson> FixupRawJson(const RawJson& object) {
  return CopyRawJson(object);
}
// JSON text decoded into generic form.
Result<nlohmann::json> DecodeRaw(std::string_view text);

namespace detail {
Result<RawJson> RawFromText(const Result<std::string>& text);
void AddDifference(const RawJson& all, const RawJson& known, RawJson& extras);
}  // namespace detail

// The value's JSON form as a raw JSON object; failures are MARSHAL_ERROR / UNMARSHAL_ERROR wrapped with
// "converting to raw json".
template <class T>
Result<RawJson> ConvertToRawJson(const T& value) {
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return detail::RawFromText(value.dump());
  } else {
    return detail::RawFromText(platform::ToJsonText(value));
  }
}

// Fills target from JSON text; with extras (an object, or null to start one), the document's members that
// target does not keep are stored there. A decoding failure is UNMARSHAL_ERROR.
template <class T>
Result<void> UnmarshalJson(std::string_view bytes, T& target, RawJson* extras) {
  auto json = platform::ParseJsonText(bytes);
  if (!json) return platform::Fail(errors::Unmarshal(json.error()));
  if (auto r = platform::FromJson(*json, target); !r) return platform::Fail(errors::Unmarshal(r.error()));
  if (extras == nullptr) return {};
  const RawJson known = PLATFORM_TRY(ConvertToRawJson(target));
  auto all = DecodeRaw(bytes);
  if (!all)
    return platform::Fail(errors::Wrap(errors::Unmarshal(all.error()), "converting bytes to raw json"));
  if (!all->is_object()) {
    return platform::Fail(
        errors::Wrap(errors::Unmarshal(Error::New("not a JSON object")), "converting bytes to raw json"));
  }
  if (extras->is_null()) *extras = RawJson::object();
  detail::AddDifference(*all, known, *extras);
  return {};
}

// UnmarshalJson from a raw JSON object.
template <class T>
Result<void> UnmarshalRawJson(const RawJson& object, T& target, RawJson* extras) {
  auto fixed = FixupRawJson(object);
  if (!fixed) return platform::Fail(errors::Wrap(errors::Marshal(fixed.error()), "converting raw json"));
  return UnmarshalJson(fixed->dump(), target, extras);
}

// The path of a merge conflict: "conflict on a.x".
class ConflictError final : public platform::ErrorImpl {
 public:
  explicit ConflictError(std::vector<std::string> path) : Path(std::move(path)) {}
  std::string Message() const override;
  std::vector<std::string> Path;
};

// a and b merged: members of b that a lacks are added, equal members kept, objects merged member by member;
// any other difference fails "merging raw jsons: conflict on PATH" (a ConflictError in the chain).
Result<RawJson> MergeRawJsons(const RawJson& a, const RawJson& b);

// ---- Semantic versions

struct Version {
  std::int64_t Major = 0;
  std::int64_t Minor = 0;
  std::int64_t Patch = 0;
  std::string Build;
  std::string Release;

  // "1.2.3", then "-Release" and "+Build" when set.
  std::string String() const;
  // "1.2.3".
  std::string Core() const;
  bool operator==(const Version&) const = default;
};

// The empty text for an absent version.
std::string String(const Version* version);

// A text of the Semantic Versioning 2.0.0 grammar; anything else fails with
// "invalid semantic version format: %v".
Result<Version> ParseSemanticVersion(std::string_view text);

}  // namespace ovmera::kit

// A version is its text in YAML and JSON; an empty text leaves it as it was.
template <>
struct platform::record::Codec<ovmera::kit::Version> {
  static Result<void> Read(const Node& node, ovmera::kit::Version& out);
  static Value Write(const ovmera::kit::Version& value, Format) { return value.String(); }
  static bool IsEmpty(const ovmera::kit::Version& value) { return value == ovmera::kit::Version{}; }
};
