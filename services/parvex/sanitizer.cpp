/*
 * Rewrites query texts and masks argument values for telemetry. The simple and placeholder
 * sanitizers change the text and return no arguments, the blacklist sanitizer masks arguments and
 * returns the text as given, and the no-op one passes both through. Patterns are compiled in the
 * constructors for one placeholder style and reused by each sanitize call. Keywords and operators
 * are matched in lower case only, so the query has to be lower-cased beforehand.
 */
#include "parvex/detail/sanitizer.h"

#include <cstdio>
#include <cstdlib>

#include "platform/text.h"

namespace parvex {

std::string String(driverPlaceholder p) {
  switch (p) {
    case driverPlaceholder::placeholderQuestion: return "?";
    case driverPlaceholder::placeholderDollar: return "$";
  }
  std::fprintf(stderr, "unknown value: %d\n", static_cast<int>(p));
  std::abort();
}

// Relies on the numbers of DatabaseType: SQLite (0) and MySQL (1) give the question mark, MsSQL
// (2) and PostgreSQL (3) the dollar. Renumbering the enum changes the result.
driverPlaceholder PlaceholderOf(int kind) {
  return kind > 1 ? driverPlaceholder::placeholderDollar : driverPlaceholder::placeholderQuestion;
}

namespace {

RE2::Options Options() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

std::string Replaced(std::string text, const RE2& re, const std::string& with) {
  RE2::GlobalReplace(&text, re, with);  // with holds no backslash: inserted as it stands
  return text;
}

}  // namespace

Sanitized noopSanitizer::sanitize(std::string_view query, const std::vector<Argument>& args) const {
  return {std::string(query), args};
}

// The backslash makes ? or $ literal in the pattern. At most one space is accepted around an item,
// so "($1, $2,$3)" matches while a list with two spaces after a comma does not.
std::string getInClauseValuePattern(const std::string& placeholder) {
  const std::string p = "\\" + placeholder;
  return "\\( ?" + p + "\\d* ?(?:, ?" + p + "\\d* ?)*\\)";
}

// Members are initialised in the order of their declaration, so placeholder_ must be declared
// before the pattern that is built from it.
simpleSanitizer::simpleSanitizer(driverPlaceholder style)
    : placeholder_(String(style)), placeholderListPattern_(getInClauseValuePattern(placeholder_), Options()) {}

// Collapses each placeholder list to one item: "id in ($1, $2, $3)" becomes "id in ($)", so
// queries that differ only in list length share one text. Literals stay.
Sanitized simpleSanitizer::sanitize(std::string_view query, const std::vector<Argument>&) const {
  return {Replaced(std::string(query), placeholderListPattern_, "(" + placeholder_ + ")"), {}};
}

// The parameter pattern takes single-quoted strings, with backslash escapes, and numbers that
// stand at word boundaries; the digit in a name such as col1 is left alone.
placeholderSanitizer::placeholderSanitizer(driverPlaceholder style)
    : placeholder_(String(style)),
      paramPattern_(R"((?:'(?:[^'\\]|\\.)*')|(?:\b(?:-?\d+(?:\.\d*)?(?:[eE][+-]?\d+)?|\.\d+(?:[eE][+-]?\d+)?)\b))",
                    Options()),
      placeholderListPattern_(getInClauseValuePattern(placeholder_), Options()) {}

std::string placeholderSanitizer::replace(std::string_view text) const {
  static constexpr std::string_view kWords[] = {"true", "false", "null"};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool hit = false;
    for (std::string_view w : kWords) {
      // substr shortens itself at the end of the text, so a partial word there simply fails to
      // match.
      if (text.substr(i, w.size()) == w) {
        out += placeholder_;
        i += w.size();
        hit = true;
        break;
      }
    }
    if (!hit) out += text[i++];
  }
  return out;
}

Sanitized placeholderSanitizer::sanitize(std::string_view query, const std::vector<Argument>&) const {
  // Literals must go before lists are collapsed: with the question mark, "in (1, 2, 3)" first
  // becomes "in (?, ?, ?)" and then "in (?)". In the reverse order the list would stay long.
  std::string text = Replaced(replace(query), paramPattern_, placeholder_);
  return {Replaced(std::move(text), placeholderListPattern_, "(" + placeholder_ + ")"), {}};
}

// The pattern pairs a column with the numbered placeholders compared to it: "id in ($1, $2)" gives
// field "id" and args "($1, $2". It requires digits after each placeholder, which is why question
// marks are numbered first.
blacklistSanitizer::blacklistSanitizer(const std::vector<std::string>& blacklist, driverPlaceholder style,
                                       std::string dataReplacement)
    : driverPlaceholder_(style),
      dataReplacement_(std::move(dataReplacement)),
      argUsagePattern_(R"((?P<field_name>\w+)\W*(?:not)?\W*(?:=|>|<|<=|>=|!=|<>|in|any|like) ?(?P<args>(?:[^ ?]* ?\)" +
                           String(style) + R"(\d+)+))",
                       Options()) {
  for (const auto& name : blacklist) blacklist_.insert(platform::text::ToLower(name));
}

bool blacklistSanitizer::isArgBlacklisted(const std::string& name) const {
  return blacklist_.contains(platform::text::ToLower(name));
}

// Numbers the question marks from 1 and skips those inside single quotes, judged by an odd count
// of quotes so far: "a = ? and b = '?' and c = ?" becomes "a = ?1 and b = '?' and c = ?2".
std::string blacklistSanitizer::enumeratePlaceholders(std::string_view text) {
  std::string out;
  int quotes = 0, n = 0;
  for (char c : text) {
    if (c == '\'') ++quotes;
    out += c;
    if (c == '?' && quotes % 2 == 0) out += std::to_string(++n);
  }
  return out;
}

// FindAndConsume moves input past each match, and a match is never empty, so the loop ends.
std::vector<std::pair<std::string, std::string>> blacklistSanitizer::usages(const std::string& text) const {
  std::vector<std::pair<std::string, std::string>> out;
  re2::StringPiece input(text);
  std::string field, args;
  while (RE2::FindAndConsume(&input, argUsagePattern_, &field, &args)) out.emplace_back(field, args);
  return out;
}

namespace {

// The 0-based positions named by the digit runs of an args text that fall inside the argument list; a number
// that names no passed argument (a literal, or an argument not passed) is left out.
std::vector<std::size_t> ArgPositions(std::string_view argText, std::size_t count) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < argText.size();) {
    if (argText[i] < '0' || argText[i] > '9') {
      ++i;
      continue;
    }
    std::size_t n = 0;
    for (; i < argText.size() && argText[i] >= '0' && argText[i] <= '9'; ++i) {
      // n stops growing once it exceeds count, so a long digit run cannot overflow. With three
      // arguments, "$12" reaches 12 and is dropped, while "$3" gives position 2.
      if (n <= count) n = n * 10 + static_cast<std::size_t>(argText[i] - '0');
    }
    if (n >= 1 && n <= count) out.push_back(n - 1);
  }
  return out;
}

}  // namespace

void blacklistSanitizer::processBlacklistedArg(std::string_view argText, std::vector<Argument>& args) const {
  for (std::size_t i : ArgPositions(argText, args.size())) args[i].value.Value = dataReplacement_;
}

// Arguments with a name are judged by that name, the others by the column they are compared to.
// With "password" listed, "password = $1 and age > $2" masks the first value and shows the second.
// If all arguments have names, the text is not scanned.
Sanitized blacklistSanitizer::sanitize(std::string_view query, const std::vector<Argument>& args) const {
  if (args.empty()) return {std::string(query), {}};
  std::vector<Argument> out = args;
  std::size_t with_name = 0;
  for (auto& a : out) {
    if (!a.named || a.value.Name.empty()) continue;
    ++with_name;
    if (isArgBlacklisted(a.value.Name)) a.value.Value = dataReplacement_;
  }
  if (with_name < out.size()) {
    const std::string text = driverPlaceholder_ == driverPlaceholder::placeholderQuestion
                                 ? enumeratePlaceholders(query)
                                 : std::string(query);
    // Positional arguments that no comparison names stay masked: their column cannot be told.
    std::vector<bool> determined(out.size(), false);
    // A position counts as determined even when its field is blacklisted; its value is already
    // replaced by then.
    for (const auto& [field, argText] : usages(text)) {
      if (isArgBlacklisted(field)) processBlacklistedArg(argText, out);
      for (std::size_t i : ArgPositions(argText, out.size())) determined[i] = true;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
      const bool has_name = out[i].named && !out[i].value.Name.empty();
      if (!has_name && !determined[i]) out[i].value.Value = dataReplacement_;
    }
  }
  return {std::string(query), std::move(out)};
}

std::unique_ptr<Sanitizer> newSimpleSanitizer(driverPlaceholder style) {
  return std::make_unique<simpleSanitizer>(style);
}
std::unique_ptr<Sanitizer> newPlaceholderSanitizer(driverPlaceholder style) {
  return std::make_unique<placeholderSanitizer>(style);
}
std::unique_ptr<Sanitizer> newBlacklistSanitizer(const std::vector<std::string>& names, driverPlaceholder style,
                                                 std::string replacement) {
  return std::make_unique<blacklistSanitizer>(names, style, std::move(replacement));
}

}  // namespace parvex
