/*
 * Stores header fields in a vector sorted by canonical name and finds them by binary search. Reads
 * go through Find and writes through Slot, which inserts an absent field at its sorted place; both
 * expect a key that WithKey has already put in canonical form. That shared form is what makes
 * lookups ignore letter case, and the sort order must survive each insertion or the search would
 * miss fields. The list readers split values at commas on top of the same lookup.
 */
#include "platform/http/header.h"

#include <algorithm>

#include "platform/text.h"

namespace platform::http {

namespace {

bool IsTokenChar(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// name as CanonicalHeaderKey gives it back (the common case, which needs no copy).
bool IsCanonical(std::string_view name) {
  bool upper = true;
  for (char c : name) {
    // At the first letter of the wrong case the answer depends on the whole name: with a non-token
    // character in it, CanonicalHeaderKey would return it unchanged, so it already counts as
    // canonical.
    if (c != (upper ? AsciiUpper(c) : AsciiLower(c)))
      return !std::all_of(name.begin(), name.end(), IsTokenChar);
    upper = c == '-';
  }
  return true;
}

// f(the canonical form of name), copying name only when it is not in that form.
template <class F>
decltype(auto) WithKey(std::string_view name, F f) {
  if (IsCanonical(name)) return f(name);
  // The key dies when f returns, so f may return references into the header but never a view of
  // its argument.
  const std::string key = CanonicalHeaderKey(name);
  return f(std::string_view(key));
}

// One shared empty list, so that Values can return a reference even for an absent field.
const FieldValues& NoValues() {
  static const FieldValues none;
  return none;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The first field whose name is not below key.
template <class It>
It LowerBound(It first, It last, std::string_view key) {
  return std::lower_bound(first, last, key,
                          [](const Header::Field& field, std::string_view k) { return field.first < k; });
}

// Room for a usual message's fields at the first one, with those a proxy adds, so that most headers
// allocate their fields once.
constexpr std::size_t kFirstCapacity = 16;

}  // namespace

void FieldValues::push_back(std::string value) {
  if (count_ == 0) {
    one_ = std::move(value);
    count_ = 1;
    return;
  }
  // The second value moves the first into many_, keeping the order. From then on count_ stays 2
  // and many_.size() is the real count: after three values count_ is 2 and size() gives 3.
  if (count_ == 1) {
    many_.reserve(2);
    many_.push_back(std::move(one_));
    one_.clear();
    count_ = 2;
  }
  many_.push_back(std::move(value));
}

void FieldValues::clear() {
  one_.clear();
  many_.clear();
  count_ = 0;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

std::string CanonicalHeaderKey(std::string_view name) {
  if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? AsciiUpper(c) : AsciiLower(c);
    upper = c == '-';
  }
  return out;
}

Header::Header(const Header& other) {
  *this = other;
}

Header& Header::operator=(const Header& other) {
  if (this == &other) return *this;
  fields_.clear();
  if (other.fields_.empty()) return *this;
  // Copying 3 fields reserves 16 places, copying 20 reserves 24. An empty source returned above,
  // without allocating.
  fields_.reserve(std::max(other.fields_.size() + 4, kFirstCapacity));
  fields_.insert(fields_.end(), other.fields_.begin(), other.fields_.end());
  return *this;
}

std::string Header::Get(std::string_view name) const {
  const auto& v = Values(name);
  // A field declared without values reads here like an absent one; Has tells them apart.
  return v.empty() ? std::string() : v.front();
}

const FieldValues& Header::Values(std::string_view name) const {
  if (fields_.empty()) return NoValues();
  return WithKey(name, [&](std::string_view key) -> const FieldValues& {
    auto it = Find(key);
    return it == fields_.end() ? NoValues() : it->second;
  });
}

bool Header::Has(std::string_view name) const {
  if (fields_.empty()) return false;
  return WithKey(name, [&](std::string_view key) { return Find(key) != fields_.end(); });
}

void Header::Set(std::string_view name, std::string value) {
  auto& v = Slot(name);
  v.clear();
  v.push_back(std::move(value));
}

void Header::Add(std::string_view name, std::string value) {
  Slot(name).push_back(std::move(value));
}

void Header::Del(std::string_view name) {
  if (fields_.empty()) return;
  WithKey(name, [&](std::string_view key) {
    auto it = Find(key);
    if (it != fields_.end()) fields_.erase(it);
  });
}

FieldValues& Header::Slot(std::string_view name) {
  return WithKey(name, [&](std::string_view key) -> FieldValues& {
    auto it = LowerBound(fields_.begin(), fields_.end(), key);
    if (it != fields_.end() && it->first == key) return it->second;
    // Reserving invalidates the iterator. With no capacity the vector is empty, so its new end is
    // the right place to insert.
    if (fields_.capacity() == 0) {
      fields_.reserve(kFirstCapacity);
      it = fields_.end();
    }
    // Inserting at the lower bound keeps the names sorted and unique.
    return fields_.emplace(it, std::string(key), FieldValues())->second;
  });
}

Header::Map::const_iterator Header::Find(std::string_view key) const {
  auto it = LowerBound(fields_.begin(), fields_.end(), key);
  return it != fields_.end() && it->first == key ? it : fields_.end();
}

std::vector<std::string> Header::Names(std::string_view name) const {
  std::vector<std::string> names;
  for (std::string_view value : Values(name)) {
    while (!value.empty()) {
      const auto comma = value.find(',');
      // Without a comma, substr takes the whole rest. "a, ,b" gives A and B, as the blank element
      // trims to nothing.
      if (const auto element = Trim(value.substr(0, comma)); !element.empty())
        names.push_back(CanonicalHeaderKey(element));
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return names;
}

bool Header::HasToken(std::string_view name, std::string_view token) const {
  for (std::string_view value : Values(name)) {
    while (!value.empty()) {
      const auto comma = value.find(',');
      // Whole trimmed elements are compared, so "upgrade" does not match "upgrades".
      if (EqualFold(Trim(value.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return false;
}

}  // namespace platform::http
