// A message field as the installer writes it into its log: the characters the installer would read as
// formatting reach it escaped ("[\x]"), which it turns back into x. The tests' record handlers read fields
// directly and undo the escape the same way.
#pragma once

#include <string>

namespace inst_supp_test {

inline std::wstring InstallerText(const std::wstring& field) {
  std::wstring text;
  text.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field.compare(i, 2, L"[\\") == 0 && i + 3 < field.size() && field[i + 3] == L']') {
      text.push_back(field[i + 2]);
      i += 3;
    } else {
      text.push_back(field[i]);
    }
  }
  return text;
}

}  // namespace inst_supp_test
