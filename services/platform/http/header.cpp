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
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string CanonicalHeaderKey(std::string_view name) {
  if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

std::string Header::Get(std::string_view name) const {
  const auto& v = Values(name);
  return v.empty() ? std::string() : v.front();
}

const std::vector<std::string>& Header::Values(std::string_view name) const {
  auto it = fields_.find(CanonicalHeaderKey(name));
  return it == fields_.end() ? NoValues() : it->second;
}

bool Header::Has(std::string_view name) const {
  return fields_.contains(CanonicalHeaderKey(name));
}

void Header::Set(std::string_view name, std::string value) {
  auto& v = fields_[CanonicalHeaderKey(name)];
  v.clear();
  v.push_back(std::move(value));
}

void Header::Add(std::string_view name, std::string value) {
  fields_[CanonicalHeaderKey(name)].push_back(std::move(value));
}

void Header::Del(std::string_view name) {
  auto it = fields_.find(CanonicalHeaderKey(name));
  if (it != fields_.end()) fields_.erase(it);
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
