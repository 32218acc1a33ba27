// HTTP header fields: names in canonical form ("Content-Type"), each with one or more values, kept in name
// order. The fields lie in one flat vector sorted by name (a message has a handful of them): a lookup is a
// binary search and a field costs no node of its own. Adding or removing a field moves the others, so a
// reference from Values or an iterator is valid only until the header changes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace platform::http {

// "content-type" becomes "Content-Type": the first letter and every letter after a hyphen upper case, the
// rest lower case. A name with a space or a character that is not a token character is left as it is.
std::string CanonicalHeaderKey(std::string_view name);

// Whether a and b are equal ignoring ASCII letter case.
bool EqualFold(std::string_view a, std::string_view b);

// The values of one field, in order, contiguous: one value (the usual case) is kept inline, more in a vector,
// so that a field with one value costs no allocation beyond its text's own.
class FieldValues {
 public:
  using value_type = std::string;
  using iterator = std::string*;
  using const_iterator = const std::string*;

  FieldValues() = default;
  FieldValues(std::initializer_list<std::string> values) {
    for (const std::string& v : values) push_back(v);
  }

  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_ <= 1 ? count_ : many_.size(); }
  const std::string* begin() const { return count_ <= 1 ? &one_ : many_.data(); }
  const std::string* end() const { return begin() + size(); }
  std::string* begin() { return count_ <= 1 ? &one_ : many_.data(); }
  std::string* end() { return begin() + size(); }
  const std::string& front() const { return *begin(); }
  const std::string& back() const { return end()[-1]; }
  const std::string& operator[](std::size_t i) const { return begin()[i]; }

  void push_back(std::string value);
  void clear();

  operator std::span<const std::string>() const { return {begin(), size()}; }
  operator std::vector<std::string>() const { return {begin(), end()}; }

  friend bool operator==(const FieldValues& a, const FieldValues& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const FieldValues& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // 0 or 1: that many values, in one_; 2: the values are many_.
  std::uint8_t count_ = 0;
  std::string one_;
  std::vector<std::string> many_;
};

class Header {
 public:
  Header() = default;
  // A copy keeps room for a few more fields, which a forwarded message's header gets.
  Header(const Header& other);
  Header& operator=(const Header& other);
  Header(Header&&) noexcept = default;
  Header& operator=(Header&&) noexcept = default;

  using Field = std::pair<std::string, FieldValues>;
  using Map = std::vector<Field>;

  // The first value of name, or an empty text.
  std::string Get(std::string_view name) const;
  // Every value of name, in order.
  const FieldValues& Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces the values of name.
  void Set(std::string_view name, std::string value);
  // Adds a value after those name has.
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);
  // Makes name present with no values when it is absent (an announced trailer before its value came).
  void Declare(std::string_view name) { (void)Slot(name); }
  // The trimmed, non-empty comma-separated elements of every value of name, in canonical form
  // ("Trailer: grpc-status, x-sum" gives Grpc-Status and X-Sum).
  std::vector<std::string> Names(std::string_view name) const;
  // Whether a comma-separated value of name equals token, ignoring letter case ("Connection: keep-alive,
  // Upgrade" holds "upgrade").
  bool HasToken(std::string_view name, std::string_view token) const;

  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }
  Map::const_iterator begin() const { return fields_.begin(); }
  Map::const_iterator end() const { return fields_.end(); }
  bool operator==(const Header&) const = default;

 private:
  // The values of name, added when it has none.
  FieldValues& Slot(std::string_view name);
  // The field of key (canonical), or end.
  Map::const_iterator Find(std::string_view key) const;

  Map fields_;
};

}  // namespace platform::http
