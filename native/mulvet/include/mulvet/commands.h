// The console commands: the word table, the argument checks, the request text and the reply tables.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Mulvet {

// One reply record: (name, value) pairs in order; lookups take the first of a name.
class PropertyList {
 public:
  void Add(std::string name, std::string value) { pairs_.emplace_back(std::move(name), std::move(value)); }
  bool Has(const std::string& name) const;
  std::string Get(const std::string& name) const;  // empty when absent
  const std::vector<std::pair<std::string, std::string>>& Pairs() const { return pairs_; }
  bool Empty() const { return pairs_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// The non-empty pieces between separators.
std::vector<std::string> SplitText(const std::string& text, char separator);
// The records of Response: split at ";", sorted by their bytes, each split at "," into name=value pairs.
std::vector<PropertyList> ParseResponse();
// Runs one command line; true only for "exit".
bool ExecuteCommand(const std::string& line, const std::vector<std::string>& words);

}  // namespace Mulvet
