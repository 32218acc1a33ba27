// Telemetry attributes: a key with a typed value, and attribute sets, the sorted and de-duplicated form that
// spans, metric streams and resources keep.
//
//   AttributeSet attrs{telemetry::String("http.request.method", "GET"), telemetry::Int64("http.response.status_code", 200)};
//
// An AttributeSet is immutable and cheap to copy (its items are shared); its hash is computed once, so a
// metric stream looks it up without allocating.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <compare>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform::telemetry {

// std::monostate is the invalid (empty) value.
using Value = std::variant<std::monostate, bool, std::int64_t, double, std::string, std::vector<bool>,
                           std::vector<std::int64_t>, std::vector<double>, std::vector<std::string>>;

// The value as text: true/false, decimal integers, the shortest round-trip form of floats, texts as they
// are, lists as JSON arrays; the invalid value as an empty text.
std::string ValueString(const Value& v);

// An attribute's name. A literal is kept as a view of its static text, so an attribute list of literal names
// is copied without allocating; any other name is a copy of its own (inline when short).
class Key {
 public:
  Key() = default;
  // A literal, or any text of static storage known when compiling.
  consteval Key(const char* literal) : ptr_(literal), size_(std::char_traits<char>::length(literal)) {}  // NOLINT
  Key(std::string_view name) { Assign(name); }  // NOLINT
  Key(const std::string& name) { Assign(name); }  // NOLINT
  Key(const Key& o) : ptr_(o.ptr_), size_(o.size_), heap_(false) {
    if (o.heap_ || !o.ptr_) Assign(o.view());
  }
  Key(Key&& o) noexcept : ptr_(o.ptr_), size_(o.size_), heap_(std::exchange(o.heap_, false)) {
    if (!ptr_) std::char_traits<char>::copy(inline_, o.inline_, size_);
    o.ptr_ = nullptr;
    o.size_ = 0;
  }
  Key& operator=(const Key& o) {
    if (this != &o) *this = Key(o);
    return *this;
  }
  Key& operator=(Key&& o) noexcept {
    if (this == &o) return *this;
    Release();
    ptr_ = o.ptr_;
    size_ = o.size_;
    heap_ = std::exchange(o.heap_, false);
    if (!ptr_) std::char_traits<char>::copy(inline_, o.inline_, size_);
    o.ptr_ = nullptr;
    o.size_ = 0;
    return *this;
  }
  constexpr ~Key() { Release(); }

  std::string_view view() const noexcept { return {ptr_ ? ptr_ : inline_, size_}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  operator std::string() const { return std::string(view()); }   // NOLINT
  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }
  const char* data() const noexcept { return view().data(); }

  friend bool operator==(const Key& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const Key& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend std::ostream& operator<<(std::ostream& os, const Key& key);

 private:
  static constexpr std::size_t kInline = 16;

  void Assign(std::string_view name) {
    size_ = name.size();
    if (size_ <= kInline) {
      ptr_ = nullptr;
      std::char_traits<char>::copy(inline_, name.data(), size_);
      return;
    }
    char* heap = new char[size_];
    std::char_traits<char>::copy(heap, name.data(), size_);
    ptr_ = heap;
    heap_ = true;
  }
  constexpr void Release() noexcept {
    if (heap_) delete[] ptr_;
    heap_ = false;
  }

  // The static text or the owned copy on the heap; null: the text is in inline_.
  const char* ptr_ = nullptr;
  std::size_t size_ = 0;
  bool heap_ = false;
  char inline_[kInline]{};
};

struct KeyValue {
  Key key;
  Value value;

  bool Valid() const { return !key.empty() && !std::holds_alternative<std::monostate>(value); }
  bool operator==(const KeyValue&) const = default;
  auto operator<=>(const KeyValue&) const = default;
};

inline KeyValue Bool(Key key, bool v) { return {std::move(key), v}; }
inline KeyValue Int64(Key key, std::int64_t v) { return {std::move(key), v}; }
inline KeyValue Float64(Key key, double v) { return {std::move(key), v}; }
inline KeyValue String(Key key, std::string v) { return {std::move(key), std::move(v)}; }
inline KeyValue String(Key key, std::string_view v) { return {std::move(key), std::string(v)}; }
inline KeyValue String(Key key, const char* v) { return {std::move(key), std::string(v)}; }
inline KeyValue BoolSlice(Key key, std::vector<bool> v) { return {std::move(key), std::move(v)}; }
inline KeyValue Int64Slice(Key key, std::vector<std::int64_t> v) { return {std::move(key), std::move(v)}; }
inline KeyValue Float64Slice(Key key, std::vector<double> v) { return {std::move(key), std::move(v)}; }
inline KeyValue StringSlice(Key key, std::vector<std::string> v) { return {std::move(key), std::move(v)}; }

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
  // Computed at the first call (a span's set is never hashed) and kept with the entries for every copy.
  std::size_t Hash() const;
  // This set's entries with other's replacing those of the same key.
  AttributeSet Merge(const AttributeSet& other) const;

  bool operator==(const AttributeSet& other) const;
  bool operator<(const AttributeSet& other) const;

 private:
  struct Entries {
    std::vector<KeyValue> items;
    mutable std::atomic<std::size_t> hash{0};  // 0 until computed
  };
  std::shared_ptr<const Entries> entries_;
};

struct AttributeSetHash {
  std::size_t operator()(const AttributeSet& s) const { return s.Hash(); }
};

}  // namespace platform::telemetry
