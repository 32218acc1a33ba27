// Telemetry attributes: a key with a typed value, and attribute sets, the sorted and de-duplicated form that
// spans, metric streams and resources keep.
//
//   AttributeSet attrs{telemetry::String("http.request.method", "GET"), telemetry::Int64("http.response.status_code", 200)};
//
// An AttributeSet is immutable and cheap to copy (its items are shared); its hash is computed once, so a
// metric stream looks it up without allocating.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::telemetry {

// std::monostate is the invalid (empty) value.
using Value = std::variant<std::monostate, bool, std::int64_t, double, std::string, std::vector<bool>,
                           std::vector<std::int64_t>, std::vector<double>, std::vector<std::string>>;

// The value as text: true/false, decimal integers, the shortest round-trip form of floats, texts as they
// are, lists as JSON arrays; the invalid value as an empty text.
std::string ValueString(const Value& v);

struct KeyValue {
  std::string key;
  Value value;

  bool Valid() const { return !key.empty() && !std::holds_alternative<std::monostate>(value); }
  bool operator==(const KeyValue&) const = default;
  auto operator<=>(const KeyValue&) const = default;
};

inline KeyValue Bool(std::string key, bool v) { return {std::move(key), v}; }
inline KeyValue Int64(std::string key, std::int64_t v) { return {std::move(key), v}; }
inline KeyValue Float64(std::string key, double v) { return {std::move(key), v}; }
inline KeyValue String(std::string key, std::string v) { return {std::move(key), std::move(v)}; }
inline KeyValue String(std::string key, std::string_view v) { return {std::move(key), std::string(v)}; }
inline KeyValue String(std::string key, const char* v) { return {std::move(key), std::string(v)}; }
inline KeyValue BoolSlice(std::string key, std::vector<bool> v) { return {std::move(key), std::move(v)}; }
inline KeyValue Int64Slice(std::string key, std::vector<std::int64_t> v) { return {std::move(key), std::move(v)}; }
inline KeyValue Float64Slice(std::string key, std::vector<double> v) { return {std::move(key), std::move(v)}; }
inline KeyValue StringSlice(std::string key, std::vector<std::string> v) { return {std::move(key), std::move(v)}; }

// A set of attributes sorted by key; of two entries with the same key the later one wins. Entries with an
// empty key or an invalid value are left out.
class AttributeSet {
 public:
  AttributeSet() = default;
  AttributeSet(std::initializer_list<KeyValue> items) : AttributeSet(std::vector<KeyValue>(items)) {}
  explicit AttributeSet(std::vector<KeyValue> items);
  explicit AttributeSet(std::span<const KeyValue> items) : AttributeSet(std::vector<KeyValue>(items.begin(), items.end())) {}

  std::span<const KeyValue> Items() const;
  std::size_t Size() const { return Items().size(); }
  bool Empty() const { return Items().empty(); }
  // The value under key, or nullptr.
  const Value* Find(std::string_view key) const;
  std::size_t Hash() const { return hash_; }
  // This set's entries with other's replacing those of the same key.
  AttributeSet Merge(const AttributeSet& other) const;

  bool operator==(const AttributeSet& other) const;
  bool operator<(const AttributeSet& other) const;

 private:
  std::shared_ptr<const std::vector<KeyValue>> items_;
  std::size_t hash_ = 0;
};

struct AttributeSetHash {
  std::size_t operator()(const AttributeSet& s) const { return s.Hash(); }
};

}  // namespace platform::telemetry
