// HTTP header fields: names in canonical form ("Content-Type"), each with one or more values.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform::http {

// "content-type" becomes "Content-Type": the first letter and every letter after a hyphen upper case, the
// rest lower case. A name with a space or a character that is not a token character is left as it is.
std::string CanonicalHeaderKey(std::string_view name);

// Whether a and b are equal ignoring ASCII letter case.
bool EqualFold(std::string_view a, std::string_view b);

class Header {
 public:
  using Map = std::map<std::string, std::vector<std::string>, std::less<>>;

  // The first value of name, or an empty text.
  std::string Get(std::string_view name) const;
  // Every value of name, in order.
  const std::vector<std::string>& Values(std::string_view name) const;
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
  std::vector<std::string>& Slot(std::string_view name);

  Map fields_;
};

}  // namespace platform::http
