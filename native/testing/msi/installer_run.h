// Installations of a test package for the framework's installer tests: through the tests' installer driver,
// whose record handler prints every informational, progress and common-data message as a "KIND: " line (an
// entry without template as "1: <text> "), or through msiexec with its log. The product is removed after
// each run.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace inst_supp_test {

struct Package {
  std::wstring path;
  const wchar_t* product_code;
};

struct Installation {
  DWORD result = 0;
  std::string output;                // the driver's output, or msiexec's log
  std::vector<std::string> entries;  // the driver's INFO texts of entries without template
};

// The package's file in the program folder.
Package TestPackage(const wchar_t* file_name, const wchar_t* product_code);

void RemoveIfInstalled(const Package& package);

// The driver run with its arguments (rules, then the package and its properties, quoted as needed).
Installation Drive(const Package& package, const std::wstring& arguments);
// The driver run with the package and its properties, after the answering rules.
Installation Install(const Package& package, const std::wstring& properties, const std::wstring& rules = {});
// msiexec /qn with a verbose log.
Installation Msiexec(const Package& package, const std::wstring& properties);

// The entries of the driver's output that carry one field, as written.
std::vector<std::string> Entries(const std::string& output);

// The texts of an action's runner entries, each checked to start with the stamp and "<action>: ".
std::vector<std::string> ActionEntries(const Installation& installation, const std::string& action);

// The support library's own lines: "TAVRIX:" entries, as written.
std::vector<std::string> SupportLines(const Installation& installation);

}  // namespace inst_supp_test
