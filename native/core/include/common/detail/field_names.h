// The field-name lists of error kinds: names separated by commas.
#pragma once

#include <string>
#include <string_view>

namespace Common::detail {

// Calls visit(name, index) for each name of the list in order, empty ones included; stops when visit answers
// false. A null list has no names.
template <typename Visit>
void ForEachFieldName(const char* list, Visit visit) {
  if (list == nullptr || *list == 0) return;
  std::string_view names(list);
  for (std::size_t index = 0;; ++index) {
    const std::size_t comma = names.find(',');
    if (!visit(std::string(names.substr(0, comma)), index) || comma == std::string_view::npos) return;
    names.remove_prefix(comma + 1);
  }
}

}  // namespace Common::detail
