// Sanitizers keep values out of telemetry: statement-text sanitizers turn literals and placeholder lists into
// single placeholders (spans, metrics); the argument sanitizer masks black-listed argument values (log lines).
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "platform/sql/driver.h"

namespace parvex {

enum class driverPlaceholder : int { placeholderQuestion = 0, placeholderDollar = 1 };
// "?" or "$"; any other value aborts with "unknown value: %d".
std::string String(driverPlaceholder p);
// "$" for the kinds above 1 (SQL Server, PostgreSQL), else "?".
driverPlaceholder PlaceholderOf(int kind);

// One argument of a call: a driver named value (the context-taking forms) or a plain value (plain Exec, Query).
struct Argument {
  bool named = false;
  platform::sql::driver::NamedValue value;  // Name and Ordinal only for named ones
};

struct Sanitized {
  std::string query;
  std::vector<Argument> args;
};

class Sanitizer {
 public:
  virtual ~Sanitizer() = default;
  virtual Sanitized sanitize(std::string_view query, const std::vector<Argument>& args) const = 0;
};

class noopSanitizer final : public Sanitizer {
 public:
  Sanitized sanitize(std::string_view query, const std::vector<Argument>& args) const override;
};

// The placeholder-list pattern of the style's placeholder character.
std::string getInClauseValuePattern(const std::string& placeholder);

class simpleSanitizer final : public Sanitizer {
 public:
  explicit simpleSanitizer(driverPlaceholder style);
  Sanitized sanitize(std::string_view query, const std::vector<Argument>& args) const override;

 private:
  std::string placeholder_;
  RE2 placeholderListPattern_;
};

class placeholderSanitizer final : public Sanitizer {
 public:
  explicit placeholderSanitizer(driverPlaceholder style);
  Sanitized sanitize(std::string_view query, const std::vector<Argument>& args) const override;

 private:
  std::string replace(std::string_view text) const;  // "true", "false", "null" -> the placeholder
  std::string placeholder_;
  RE2 paramPattern_;
  RE2 placeholderListPattern_;
};

class blacklistSanitizer final : public Sanitizer {
 public:
  blacklistSanitizer(const std::vector<std::string>& blacklist, driverPlaceholder style, std::string dataReplacement);
  // Black-listed arguments, and positional ones whose column the statement does not tell, get the mask.
  Sanitized sanitize(std::string_view query, const std::vector<Argument>& args) const override;

  // "?" outside quoted literals numbered in order of appearance: "a = ?1 and b = '?'".
  static std::string enumeratePlaceholders(std::string_view text);
  // The field name and args text of every usage argUsagePattern finds.
  std::vector<std::pair<std::string, std::string>> usages(const std::string& text) const;

 private:
  void processBlacklistedArg(std::string_view argText, std::vector<Argument>& args) const;
  bool isArgBlacklisted(const std::string& name) const;

  std::set<std::string> blacklist_;
  driverPlaceholder driverPlaceholder_;
  std::string dataReplacement_;
  RE2 argUsagePattern_;
};

std::unique_ptr<Sanitizer> newSimpleSanitizer(driverPlaceholder style);
std::unique_ptr<Sanitizer> newPlaceholderSanitizer(driverPlaceholder style);
std::unique_ptr<Sanitizer> newBlacklistSanitizer(const std::vector<std::string>& names, driverPlaceholder style,
                                                 std::string replacement);

}  // namespace parvex
