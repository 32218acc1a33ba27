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
  const std::string key = CanonicalHeaderKey(name);
  return f(std::string_view(key));
}

const std::vector<std::string>& NoValues() {
  static const std::vector<std::string> none;
  return none;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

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

std::string Header::Get(std::string_view name) const {
  const auto& v = Values(name);
  return v.empty() ? std::string() : v.front();
}

const std::vector<std::string>& Header::Values(std::string_view name) const {
  if (fields_.empty()) return NoValues();
  return WithKey(name, [&](std::string_view key) -> const std::vector<std::string>& {
    auto it = fields_.find(key);
    return it == fields_.end() ? NoValues() : it->second;
  });
}

bool Header::Has(std::string_view name) const {
  if (fields_.empty()) return false;
  return WithKey(name, [&](std::string_view key) { return fields_.contains(key); });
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
    auto it = fields_.find(key);
    if (it != fields_.end()) fields_.erase(it);
  });
}

std::vector<std::string>& Header::Slot(std::string_view name) {
  return WithKey(name, [&](std::string_view key) -> std::vector<std::string>& {
    auto it = fields_.find(key);
    if (it == fields_.end()) it = fields_.emplace(std::string(key), std::vector<std::string>()).first;
    return it->second;
  });
}

std::vector<std::string> Header::Names(std::string_view name) const {
  std::vector<std::string> names;
  for (std::string_view value : Values(name)) {
    while (!value.empty()) {
      const auto comma = value.find(',');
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
      if (EqualFold(Trim(value.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return false;
}

}  // namespace platform::http
