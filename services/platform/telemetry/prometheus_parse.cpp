// The reading side of the text exposition format: one line at a time, "# HELP", "# TYPE", other comments
// and sample lines, with the format's escapes and its float spellings.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/format.h"
#include "platform/telemetry/prometheus.h"

namespace platform::telemetry {
namespace {

bool blank(char c) {
  return c == ' ' || c == '\t';
}

// A colon passes only when the caller asks for it: metric names may hold one, label names may not.
// Digits are left to nameChar, so a name such as 2xx_total does not start.
bool nameStart(char c, bool colon) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colon && c == ':');
}

bool nameChar(char c, bool colon) {
  return nameStart(c, colon) || (c >= '0' && c <= '9');
}

// A cursor over one line.
class lineReader {
 public:
  // Keeps a view, not a copy, so the text must outlive the reader and the views that name, token
  // and remainder hand out.
  explicit lineReader(std::string_view line) : rest_(line) {}

  void skipBlanks() {
    while (!rest_.empty() && blank(rest_.front())) rest_.remove_prefix(1);
  }
  bool atEnd() const { return rest_.empty(); }
  // Leaves the cursor in place on a mismatch, which lets callers try one character after another,
  // as the blank-or-tab test after a comment's metric name does.
  bool take(char c) {
    if (rest_.empty() || rest_.front() != c) return false;
    rest_.remove_prefix(1);
    return true;
  }
  // A metric name (colons allowed) or a label name; empty when none starts here.
  std::string_view name(bool colon) {
    std::size_t n = 0;
    if (rest_.empty() || !nameStart(rest_.front(), colon)) return {};
    while (n < rest_.size() && nameChar(rest_[n], colon)) ++n;
    return cut(n);
  }
  // The characters up to the next blank.
  std::string_view token() {
    // The result is empty at the end of the line or when a blank comes first, so callers skip
    // blanks before asking for a token.
    std::size_t n = 0;
    while (n < rest_.size() && !blank(rest_[n])) ++n;
    return cut(n);
  }
  std::string_view remainder() { return cut(rest_.size()); }

 private:
  // n must not exceed the size of rest_: substr would clamp it, but remove_prefix has undefined
  // behaviour past the end. The loops in name and token stop at the size for this reason.
  std::string_view cut(std::size_t n) {
    const std::string_view out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return out;
  }
  std::string_view rest_;
};

// Undoes \\ and \n (and \" inside label values); any other escape is an error.
std::optional<std::string> unescape(std::string_view text, bool quoted) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    // A backslash as the last character has nothing to escape and fails here, before text[i] could
    // read past the end.
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\':
        out.push_back('\\');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case '"':
        // In help text a quote needs no escape, so a backslash before one counts as an unknown
        // escape there.
        if (!quoted) return std::nullopt;
        out.push_back('"');
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

// A label value after its opening quote, up to the closing quote (consumed).
std::optional<std::string> quotedValue(std::string_view& rest) {
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\\') {
      // Steps over the escaped character so that an escaped quote does not end the value. For
      // a\"b"} 1 the backslash at 1 skips the quote at 2, the quote at 4 closes, the value is a"b
      // and rest becomes } 1.
      ++i;
    } else if (rest[i] == '"') {
      auto value = unescape(rest.substr(0, i), true);
      // Moves past the closing quote even when unescape failed; the caller gives up on the line
      // then, so the position no longer matters.
      rest.remove_prefix(i + 1);
      return value;
    }
  }
  // No closing quote was found, so rest stays as it was.
  return std::nullopt;
}

}  // namespace

// Accepts text only if all of it is one number, with an optional sign. The sign is taken off by
// hand because from_chars refuses a leading plus, which would otherwise reject +Inf; from_chars
// itself reads inf and nan in either case.
std::optional<double> ParsePrometheusFloat(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // from_chars accepts a minus of its own, so without this test --5 would read as 5.
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() && ec != std::errc::result_out_of_range) return std::nullopt;
  // Refuses trailing characters: 1.5x stops at the x, and 0x10 stops after the 0 because the
  // default format does not read a hexadecimal prefix.
  if (end != digits.data() + digits.size()) return std::nullopt;
  // A magnitude out of range reads as infinity, or as zero or the nearest tiny value (from_chars leaves
  // value unset there; strtod rounds the same text as other readers do).
  if (ec == std::errc::result_out_of_range) value = std::strtod(std::string(digits).c_str(), nullptr);
  // Puts the sign back last, so -1e999 becomes infinity from strtod and then negative infinity.
  return negative ? -value : value;
}

// Builds the families in the order their names first appear, whether in a HELP, TYPE or sample
// line. The first bad line ends the parse with an error that carries its number, and the families
// read so far are not returned.
Result<std::vector<PrometheusFamily>> ParsePrometheusText(std::string_view text) {
  std::vector<PrometheusFamily> families;
  // Holds indexes into families rather than pointers, because push_back may move the elements.
  std::map<std::string, std::size_t, std::less<>> byName;
  // Names that already had a HELP or TYPE line. The family alone cannot tell: one made by a sample
  // is kUntyped, exactly like one declared untyped, and an empty help text looks like none.
  std::set<std::string, std::less<>> helped, typed;
  const auto familyOf = [&](std::string_view name) -> PrometheusFamily& {
    auto it = byName.find(name);
    if (it == byName.end()) {
      // The size is read before the push_back below, so it is the index of the new family. The
      // returned reference holds only until another family is added.
      it = byName.emplace(std::string(name), families.size()).first;
      families.push_back({std::string(name), "", PrometheusType::kUntyped, {}});
    }
    return families[it->second];
  };
  // The family a sample of this name belongs to: its own, or the summary or histogram its suffix names.
  const auto sampleFamily = [&](std::string_view name) -> PrometheusFamily& {
    // A family of the exact name wins over the suffix rule, so a metric declared as jobs_count
    // keeps its own samples even beside a summary named jobs.
    if (byName.contains(name)) return familyOf(name);
    for (std::string_view suffix : {"_sum", "_count", "_bucket"}) {
      if (!name.ends_with(suffix)) continue;
      auto it = byName.find(name.substr(0, name.size() - suffix.size()));
      if (it == byName.end()) continue;
      const PrometheusType type = families[it->second].type;
      // After a TYPE line makes rpc a summary, rpc_sum and rpc_count go to rpc, while rpc_bucket
      // gets a family of its own; a histogram takes all three. The type must be known by then, so
      // the TYPE line has to precede the samples.
      if (type == PrometheusType::kHistogram || (type == PrometheusType::kSummary && suffix != "_bucket"))
        return families[it->second];
    }
    return familyOf(name);
  };

  std::size_t lineNo = 0;
  while (!text.empty()) {
    // Counts blank and comment lines too, so the number in an error matches the input, starting
    // from 1.
    ++lineNo;
    const std::size_t eol = text.find('\n');
    lineReader line(text.substr(0, eol));
    // The npos case needs its own branch: npos + 1 wraps to 0, and the last line, if it lacks a
    // newline, would be read again without end.
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    const auto failed = [&](std::string_view what) {
      return Fail(Errorf("text format parsing error in line %d: %s", lineNo, what));
    };

    line.skipBlanks();
    if (line.atEnd()) continue;
    if (line.take('#')) {
      line.skipBlanks();
      const std::string_view keyword = line.token();
      if (keyword != "HELP" && keyword != "TYPE") continue;  // a comment
      line.skipBlanks();
      const std::string_view name = line.name(true);
      // The name must be followed by a blank or the end of the line. In "# HELP foo-bar" the name
      // stops at foo and the minus sign left over makes the line an error.
      if (name.empty() || (!line.atEnd() && !line.take(' ') && !line.take('\t')))
        return failed("invalid metric name in comment");
      if (keyword == "HELP") {
        if (!helped.emplace(name).second) return failed(Sprintf("second HELP line for metric name %q", name));
        line.skipBlanks();
        auto help = unescape(line.remainder(), false);
        if (!help) return failed("invalid escape sequence in help text");
        // Creates the family if needed, so a metric with only a HELP line still appears in the
        // result, without samples.
        familyOf(name).help = std::move(*help);
        continue;
      }
      line.skipBlanks();
      const std::string_view type = line.token();
      line.skipBlanks();
      if (!line.atEnd()) return failed("unexpected text after metric type");
      static constexpr std::pair<std::string_view, PrometheusType> kTypes[] = {
          {"counter", PrometheusType::kCounter},     {"gauge", PrometheusType::kGauge},
          {"histogram", PrometheusType::kHistogram}, {"summary", PrometheusType::kSummary},
          {"untyped", PrometheusType::kUntyped},
      };
      std::optional<PrometheusType> known;
      for (const auto& [word, t] : kTypes) {
        if (word == type) known = t;
      }
      // A TYPE line that stops after the name also ends here, as its empty type matches no word in
      // the table.
      if (!known) return failed(Sprintf("unknown metric type %q", type));
      if (!typed.emplace(name).second) return failed(Sprintf("second TYPE line for metric name %q", name));
      PrometheusFamily& family = familyOf(name);
      // Samples are assigned and their labels checked by the type known when they are read, so a
      // type given later would not have been applied to them.
      if (!family.samples.empty())
        return failed(Sprintf("TYPE line for metric name %q after its samples", name));
      family.type = *known;
      continue;
    }

    PrometheusSample sample;
    sample.name = std::string(line.name(true));
    if (sample.name.empty()) return failed("invalid metric name");
    line.skipBlanks();
    if (line.take('{')) {
      // Looking for the closing brace at the top of each round admits both {} and a trailing
      // comma, as in {a="1",}. A comma with no label before it fails as an invalid label name.
      for (;;) {
        line.skipBlanks();
        if (line.take('}')) break;
        const std::string_view label = line.name(false);
        if (label.empty()) return failed("invalid label name");
        line.skipBlanks();
        if (!line.take('=')) return failed(Sprintf("expected '=' after label name %q", label));
        line.skipBlanks();
        if (!line.take('"')) return failed(Sprintf("expected quoted value for label %q", label));
        std::string_view rest = line.remainder();
        auto value = quotedValue(rest);
        if (!value) return failed(Sprintf("invalid value for label %q", label));
        // remainder emptied the cursor, so reading resumes with a new one over what quotedValue
        // left behind the closing quote.
        line = lineReader(rest);
        for (const auto& l : sample.labels) {
          if (l.name == label) return failed(Sprintf("duplicate label name %q", label));
        }
        sample.labels.push_back({std::string(label), std::move(*value)});
        line.skipBlanks();
        if (line.take('}')) break;
        if (!line.take(',')) return failed("expected ',' or '}' after a label value");
      }
      line.skipBlanks();
    }
    // The token is empty when the line ends after the name or labels, and the float parser turns
    // that into an error.
    const std::string_view valueText = line.token();
    const auto value = ParsePrometheusFloat(valueText);
    if (!value) return failed(Sprintf("expected float as value, got %q", valueText));
    sample.value = *value;
    line.skipBlanks();
    if (!line.atEnd()) {
      const std::string_view stamp = line.token();
      std::int64_t ms = 0;
      auto [end, ec] = std::from_chars(stamp.data(), stamp.data() + stamp.size(), ms);
      // Both tests are needed: ec catches text without digits and values beyond 64 bits, while end
      // catches a tail such as the .5 in 12.5. A minus sign is accepted, a plus is not.
      if (ec != std::errc() || end != stamp.data() + stamp.size())
        return failed(Sprintf("expected integer as timestamp, got %q", stamp));
      sample.timestamp_ms = ms;
      line.skipBlanks();
      if (!line.atEnd()) return failed("unexpected text after timestamp");
    }

    // This lookup may add a family, but nothing below adds another, so the reference stays valid
    // through the push_back into its samples.
    PrometheusFamily& family = sampleFamily(sample.name);
    // Only on these samples do le and quantile have to be numbers. For a histogram rpc, le="+Inf"
    // on rpc_bucket passes and le="fast" fails, while le on rpc_sum is an ordinary label.
    const bool bucket = family.type == PrometheusType::kHistogram && sample.name == family.name + "_bucket";
    const bool quantile = family.type == PrometheusType::kSummary && sample.name == family.name;
    for (const auto& l : sample.labels) {
      if ((bucket && l.name == "le") || (quantile && l.name == "quantile")) {
        if (!ParsePrometheusFloat(l.value))
          return failed(Sprintf("expected float as value for %q label", l.name));
      }
    }
    family.samples.push_back(std::move(sample));
  }
  return families;
}

}  // namespace platform::telemetry
