/*
 * Normalizes, compares, subtracts and merges raw JSON objects, and parses and prints semantic
 * versions. Decoded JSON passes through copyValue, which drops nulls and turns numbers into
 * doubles, so that the strict comparison in JsonEqual sees one form of each number. Merging and
 * subtracting both walk two objects key by key, skip equal members and recurse where both sides
 * hold objects; merging fails on any other difference, while subtracting leaves it out. The
 * version codec at the end reads through the same parser as direct callers.
 */
#include "ovmera/internal/kit/kit.h"

#include <re2/re2.h>

#include <charconv>

#include "platform/format.h"

namespace ovmera::kit {

namespace detail {

// Stricter than the library's ==, which takes 1 and 1.0 as equal. Containers are walked by hand so
// that this rule also reaches nested numbers.
bool JsonEqual(const nlohmann::json& a, const nlohmann::json& b) {
  const bool a_integer = a.is_number_integer();
  const bool b_integer = b.is_number_integer();
  if (a_integer != b_integer) return false;  // an integer and a double differ
  if (a.is_object() && b.is_object()) {
    // With equal sizes, finding each key of a in b proves that the key sets match.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto other = b.find(it.key());
      if (other == b.end() || !JsonEqual(*it, *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!JsonEqual(a[i], b[i])) return false;
    }
    return true;
  }
  // The library stores signed and unsigned integers as different types; two integers may still be
  // equal across them.
  if (a.type() != b.type() && !(a_integer && b_integer)) return false;
  return a == b;
}

// A failed text is reported as a marshal error, bad JSON or a non-object as an unmarshal error.
// The text "null" is refused too, since it decodes to a null and not to an object.
Result<RawJson> RawFromText(const Result<std::string>& text) {
  if (!text) return platform::Fail(errors::Wrap(errors::Marshal(text.error()), "converting to raw json"));
  auto raw = DecodeRaw(*text);
  if (!raw) return platform::Fail(errors::Wrap(errors::Unmarshal(raw.error()), "converting to raw json"));
  if (!raw->is_object()) {
    return platform::Fail(errors::Wrap(errors::Unmarshal(platform::Errorf("%s is not a JSON object", *text)),
                                       "converting to raw json"));
  }
  return raw;
}

// Collects what all has and known lacks. With all {"a":1,"b":{"x":1,"y":2}} and known
// {"a":1,"b":{"x":1}}, extras becomes {"b":{"y":2}}.
void AddDifference(const RawJson& all, const RawJson& known, RawJson& extras) {
  for (auto it = all.begin(); it != all.end(); ++it) {
    const auto k = known.find(it.key());
    if (k == known.end()) {
      extras[it.key()] = *it;
    } else if (JsonEqual(*it, *k)) {
      continue;
    } else if (it->is_object() && k->is_object()) {
      RawJson nested = RawJson::object();
      AddDifference(*it, *k, nested);
      extras[it.key()] = std::move(nested);
    }
    // Differing members that are not both objects (a null for a plain field, list elements with members
    // the record lacks) stay with the record's rendering.
  }
}

}  // namespace detail

// Nulls vanish at each level below the top, so [1,null,2] becomes [1.0,2.0] with later elements
// moving up, and {"a":{"b":null}} becomes {"a":{}}. A null passed in directly is returned as null,
// which is how the callers above recognise it.
nlohmann::json copyValue(const nlohmann::json& value) {
  if (value.is_array()) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& element : value) {
      nlohmann::json copy = copyValue(element);
      if (!copy.is_null()) list.push_back(std::move(copy));
    }
    return list;
  }
  if (value.is_object()) {
    nlohmann::json object = nlohmann::json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      nlohmann::json copy = copyValue(*it);
      if (!copy.is_null()) object[it.key()] = std::move(copy);
    }
    return object;
  }
  // Integers beyond 2^53 may be rounded here.
  if (value.is_number()) return value.get<double>();
  return value;
}

Result<RawJson> CopyRawJson(const RawJson& object) {
  if (object.is_null()) return RawJson();
  if (!object.is_object())
    return platform::Fail(errors::BugErrorf("invalid type of raw json: %v", object.type_name()));
  return copyValue(object);
}

Result<nlohmann::json> DecodeRaw(std::string_view text) {
  auto json = platform::ParseJsonText(text);
  if (!json) return platform::Fail(json.error());
  return copyValue(*json);
}

std::string ConflictError::Message() const {
  std::string path;
  for (const auto& part : Path) path += (path.empty() ? "" : ".") + part;
  return "conflict on " + path;
}

namespace {

// path is a stack of the keys leading to the current object. A key is popped only after its nested
// merge succeeds, so on failure the whole route remains: {"x":{"y":1}} with {"x":{"y":2}} reports
// "conflict on x.y". Arrays that differ are a conflict; they are not joined.
Result<RawJson> Merge(const RawJson& a, const RawJson& b, std::vector<std::string>& path) {
  if (a.is_null()) return b;
  RawJson merged = a;
  for (auto it = b.begin(); it != b.end(); ++it) {
    const auto mine = merged.find(it.key());
    if (mine == merged.end()) {
      merged[it.key()] = *it;
    } else if (detail::JsonEqual(*mine, *it)) {
      continue;
    } else if (mine->is_object() && it->is_object()) {
      path.push_back(it.key());
      RawJson nested = PLATFORM_TRY(Merge(*mine, *it, path));
      path.pop_back();
      *mine = std::move(nested);
    } else {
      path.push_back(it.key());
      return platform::Fail(Error::Make<ConflictError>(path));
    }
  }
  return merged;
}

}  // namespace

Result<RawJson> MergeRawJsons(const RawJson& a, const RawJson& b) {
  const RawJson left = PLATFORM_TRY(FixupRawJson(a));
  const RawJson right = PLATFORM_TRY(FixupRawJson(b));
  std::vector<std::string> path;
  auto merged = Merge(left, right, path);
  if (!merged) return platform::Fail(errors::Wrap(merged.error(), "merging raw jsons"));
  return merged;
}

// ---- Versions

std::string Version::Core() const {
  return platform::Sprintf("%d.%d.%d", Major, Minor, Patch);
}

// Empty parts bring no separator, so the text is "1.2.3", "1.2.3-rc.1" or "1.2.3-rc.1+7".
std::string Version::String() const {
  std::string text = Core();
  if (!Release.empty()) text += "-" + Release;
  if (!Build.empty()) text += "+" + Build;
  return text;
}

std::string String(const Version* version) {
  return version == nullptr ? std::string() : version->String();
}

namespace {

// The grammar of Semantic Versioning 2.0.0, as the standard writes it.
const RE2& SemVerPattern() {
  // Exactly five groups capture, matching the five outputs of FullMatch; the others must stay
  // non-capturing. Build identifiers may start with zeros ("1.2.3+007"), numeric release
  // identifiers may not.
  static const RE2 pattern(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
      R"((?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
      R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)");
  return pattern;
}
// Binding the reference at namespace scope compiles the pattern during start-up, not in the first
// parse.
const RE2& kPatternAtStart = SemVerPattern();

// from_chars stops at the first non-digit, so the end check is what makes the whole text count. A
// value above 9223372036854775807 fails through ec.
bool ParseNumber(const std::string& text, std::int64_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

Result<Version> ParseSemanticVersion(std::string_view text) {
  std::string major, minor, patch, release, build;
  Version v;
  // The pattern sets no limit on digits, so an oversized number matches and is refused by
  // ParseNumber. A missing release or build leaves its string empty.
  if (!RE2::FullMatch(text, kPatternAtStart, &major, &minor, &patch, &release, &build) ||
      !ParseNumber(major, v.Major) || !ParseNumber(minor, v.Minor) || !ParseNumber(patch, v.Patch)) {
    return platform::Failf("invalid semantic version format: %v", text);
  }
  v.Release = std::move(release);
  v.Build = std::move(build);
  return v;
}

}  // namespace ovmera::kit

platform::Result<void> platform::record::Codec<ovmera::kit::Version>::Read(const Node& node,
                                                                           ovmera::kit::Version& out) {
  const std::optional<std::string_view> text = node.Text();
  if (!text) return Fail(CannotRead(node, "a version"));
  // Empty text succeeds and leaves out as the caller had it, whereas a node without text is an
  // error.
  if (text->empty()) return {};
  out = PLATFORM_TRY(ovmera::kit::ParseSemanticVersion(*text));
  return {};
}
