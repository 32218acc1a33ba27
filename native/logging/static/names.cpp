/*
 * Turns the logging library's codes, levels, flags, channel types and numbers into text and
 * configuration text back into values, and builds file names from templates. Words are lower-cased
 * and looked up in constant tables; a flag word found in no table goes on to ParseNumber.
 * ParseNumber and TextToInt both read through ReadLong, so they share its 32-bit limits. The name
 * helpers start from the path of the running executable. No function here keeps state of its own
 * between calls.
 */
#include "logging/names.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "logging/channel_config.h"
#include "logging/log_record.h"

namespace Logging {

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char above 0x7F can have.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Entries that give fewer than three words leave the rest of the array null, which ParseFlag
// skips.
struct FlagName {
  std::uint32_t bit;
  const char* text;
  const char* words[3];
};
// In the order of the flag texts.
constexpr FlagName kFlags[] = {
    {OF_TIMESTAMP, "OF_TIMESTAMP", {"of_timestamp", "timestamp"}},
    {OF_TZD, "OF_TZD", {"of_tzd", "tzd"}},
    {OF_PNAME, "OF_PNAME", {"of_pname", "pname"}},
    {OF_PID, "OF_PID", {"of_pid", "pid"}},
    {OF_TID, "OF_TID", {"of_tid", "tid"}},
    {OF_SIGNATURE, "OF_SIGNATURE", {"of_signature", "signature", "sign"}},
    {OF_DUMPERROR, "OF_DUMPERROR", {"of_dumperror", "dumperror"}},
    {OF_DUMPLINE, "OF_DUMPLINE", {"of_dumpline", "dumpline"}},
    {OF_DUMPFUNCTION, "OF_DUMPFUNCTION", {"of_dumpfunction", "dumpfunction"}},
    {OF_NOLF, "OF_NOLF", {"of_nolf", "nolf"}},
    {OF_HIGHLIGHT, "OF_HIGHLIGHT", {"of_highlight", "highlight"}},
    {OF_DEBUG, "OF_DEBUG", {"of_debug", "debug"}},
    {OF_NOSTDERR, "OF_NOSTDERR", {"of_nostderr", "nostderr"}},
    {OF_NATIVE_EOL, "OF_NATIVE_EOL", {"of_eol", "eol"}},
};

// The C library's text-to-long reading, with the 32-bit long of the platform the texts come from.
std::int32_t ReadLong(const char* text, const char** end, int base) {
  // Parsing in 64 bits and clamping afterwards makes large input saturate instead of wrap:
  // "4294967295" becomes 2147483647. With no digits, strtoll returns 0 and sets the end to the
  // start of the text.
  char* stop = nullptr;
  const long long value = std::strtoll(text, &stop, base);
  *end = stop;
  return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

std::string ResultCodeToText(std::uint32_t code) {
  static const char* const kNames[] = {nullptr,
                                       "LOGGING_RC_INTERNAL",
                                       "LOGGING_RC_INVALID_PARAM",
                                       "LOGGING_RC_REMOVE_CONSOLIDATED",
                                       "LOGGING_RC_ENDLESS_LOOP",
                                       "LOGGING_RC_CHANNEL_IS_ALREADY_EXISTS",
                                       "LOGGING_RC_CHANNEL_DOES_NOT_EXIST",
                                       "LOGGING_RC_UNSUPPORTED_BACKEND_TYPE",
                                       "LOGGING_RC_NO_SUCH_PROPERTY",
                                       "LOGGING_RC_PROPERTY_TYPE_MISMATCH",
                                       "LOGGING_RC_NO_ACCESS",
                                       "LOGGING_RC_READ_ONLY"};
  // Entry 0 is null and must not reach std::string, so code 0 comes out as the digits "0", just as
  // 12 comes out as "12".
  if (code >= 1 && code <= 11) return kNames[code];
  return UnsignedToText(code);
}

std::string LevelToText(std::int32_t level) {
  static const char* const kNames[] = {"DEBUG_TRACE",    "INFORMATION",    "WARNING",
                                       "ERROR_TRACE",    "CRITICAL_ERROR", "BLOCKED"};
  // Levels start at 1 and the table at 0, so level 3 reads entry 2, "WARNING". Levels such as 0 or
  // 7 give an empty text.
  return level >= 1 && level <= 6 ? kNames[level - 1] : "";
}

// Case does not matter, and each level but the last has a long and a short word. On false, level
// keeps the value the caller had in it.
bool ParseLevel(const std::string& word, std::int32_t& level) {
  static const struct {
    const char* word;
    std::int32_t level;
  } kWords[] = {{"debug_trace", 1}, {"debug", 1},          {"information", 2}, {"info", 2},
                {"warning", 3},     {"warn", 3},           {"error_trace", 4}, {"error", 4},
                {"critical_error", 5}, {"critical", 5},    {"blocked", 6}};
  const std::string lower = Lower(word);
  for (const auto& known : kWords) {
    if (lower == known.word) {
      level = known.level;
      return true;
    }
  }
  return false;
}

// The text follows the table's order, not the order in which flags were set, and bits without a
// table entry are left out. With the OF_PID and OF_TID bits set the result is "OF_PID | OF_TID".
std::string FlagsToText(std::uint32_t flags) {
  std::string text;
  for (const FlagName& flag : kFlags) {
    if ((flags & flag.bit) == 0) continue;
    if (!text.empty()) text += " | ";
    text += flag.text;
  }
  return text.empty() ? "<none>" : text;
}

// Adds to flags and clears nothing, so a caller can pass the words of a list one by one into the
// same variable.
bool ParseFlag(const std::string& word, std::uint32_t& flags) {
  const std::string lower = Lower(word);
  for (const FlagName& flag : kFlags) {
    for (const char* accepted : flag.words) {
      if (accepted != nullptr && lower == accepted) {
        flags |= flag.bit;
        return true;
      }
    }
  }
  // A number may carry several flags at once. It is cut to kConfigurableFlags, a mask that the
  // named flags above do not pass through.
  std::uint32_t value = 0;
  if (!ParseNumber(lower, value)) return false;
  flags |= value & kConfigurableFlags;
  return true;
}

std::string ChannelTypeToText(std::uint32_t type) {
  static const char* const kNames[] = {"null",   "debugger", "console", "",           "file",      "",
                                       "custom", "logscope", "gate",    "filefolder", "sharedfile"};
  // Types 3 and 5 have empty names, so an empty result covers them as well as types above 10.
  return type <= 10 ? kNames[type] : "";
}

bool ParseBool(const std::string& text) {
  const std::string lower = Lower(text);
  return lower == "1" || lower == "yes" || lower == "true";
}

// The result has three values: 1 for a true word, 2 for "old", 0 for the rest. TxtWriter compares
// config_.compress with 2 to decide whether rotated files are compressed.
std::uint32_t ParseCompress(const std::string& text) {
  if (ParseBool(text)) return 1;
  return Lower(text) == "old" ? 2 : 0;
}

// Accepts decimal, a 0x prefix or an h suffix, and succeeds when the whole text is used up. "31",
// "0x1F" and "1Fh" all give 31, while "12x" fails. value is written even on failure, so callers
// must test the result first. An empty text counts as 0.
bool ParseNumber(const std::string& text, std::uint32_t& value) {
  const char* start = text.c_str();
  const char* const finish = start + text.size();
  int base = 10;
  bool prefixed = false;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    start += 2;
    base = 16;
    prefixed = true;
  } else if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) {
    base = 16;
  }
  const char* end = nullptr;
  value = static_cast<std::uint32_t>(ReadLong(start, &end, base));
  // The suffix is stepped over just for unprefixed text, so "0x1Fh" stops at the h and is refused.
  if (base == 16 && !prefixed && end < finish && (*end == 'h' || *end == 'H')) ++end;
  return end == finish;
}

// Reads the leading number and ignores what follows: "42abc" gives 42, and text without a leading
// number gives 0.
std::int32_t TextToInt(const std::string& text) {
  const char* end = nullptr;
  return ReadLong(text.c_str(), &end, 10);
}

std::vector<std::string> SplitWords(const std::string& text, char separator) {
  std::vector<std::string> words;
  std::size_t start = 0;
  // Empty words are dropped, so "a||b" split at '|' gives "a" and "b". When no separator is left,
  // end becomes the text size and start moves one past it, which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

std::map<std::string, std::string> ParseParameters(const std::string& text) {
  std::map<std::string, std::string> parameters;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::size_t equals = part.find('=');
    // The first '=' splits the part, so a value may itself contain '='. emplace keeps the earlier
    // entry for a repeated key: "a=1,b=x=y,a=2" gives a as "1" and b as "x=y". Parts without '='
    // are skipped, and spaces are kept as part of the key or value.
    if (equals != std::string::npos) parameters.emplace(part.substr(0, equals), part.substr(equals + 1));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parameters;
}

std::string GetParameter(const std::map<std::string, std::string>& parameters, const std::string& key,
                         const std::string& fallback) {
  const auto found = parameters.find(key);
  return found != parameters.end() ? found->second : fallback;
}

std::string GetParameter(const std::map<std::string, std::string>& parameters, const std::string& key,
                         std::int64_t fallback) {
  return GetParameter(parameters, key, std::to_string(fallback));
}

std::string FormatPair(const std::string& key, const std::string& value, bool comma) {
  return key + "=" + value + (comma ? "," : "");
}

std::string FormatPair(const std::string& key, std::uint64_t value, bool comma) {
  return FormatPair(key, std::to_string(value), comma);
}

std::string UnsignedToText(std::uint32_t value) {
  char text[16];
  // The largest value, 4294967295, takes ten digits and a terminator, so 16 bytes are enough.
  std::snprintf(text, sizeof text, "%u", value);
  return text;
}
std::string IntToText(std::int32_t value) { return std::to_string(value); }
std::string UIntToText(std::uint32_t value) { return std::to_string(value); }

std::string StripExtension(const std::string& text) {
  const std::size_t dot = text.rfind('.');
  return dot == std::string::npos ? text : text.substr(0, dot);
}

namespace {

std::string ModulePath() {
  // The array is zeroed and one byte longer than the size passed on, so the path stays terminated
  // even if it is cut short, and a failed call gives an empty string.
  char path[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return path;
}

}  // namespace

// The folder comes back without its trailing backslash, so callers that append a file name must
// add one.
std::string GetModuleFolder() {
  const std::string path = ModulePath();
  const std::size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string GetModuleName() {
  const std::string path = ModulePath();
  const std::size_t slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Replaces the placeholders named in allowed. Others stay in the text as written, and their bits
// are returned through reported: "{pid}.log" with allowed 0 comes back unchanged with
// kPidPlaceholder set. A null pattern gives an empty text and no bits.
std::string ExpandFileNameTemplate(const char* pattern, unsigned allowed, const char* target,
                                   unsigned* reported) {
  unsigned ignored = 0;
  unsigned& left = reported != nullptr ? *reported : ignored;
  left = 0;
  std::string result;
  if (pattern == nullptr) return result;
  static const struct {
    const char* text;
    unsigned bit;
  } kPlaceholders[] = {{"{pid}", kPidPlaceholder},
                       {"{pname}", kPnamePlaceholder},
                       {"{date}", kDatePlaceholder},
                       {"{target}", kTargetPlaceholder}};
  for (const char* p = pattern; *p != 0;) {
    bool replaced = false;
    if (*p == '{') {
      for (const auto& placeholder : kPlaceholders) {
        const std::size_t length = std::strlen(placeholder.text);
        if (std::strncmp(p, placeholder.text, length) != 0) continue;
        if ((allowed & placeholder.bit) == 0) {
          left |= placeholder.bit;
          continue;
        }
        switch (placeholder.bit) {
          case kPidPlaceholder:
            result += UnsignedToText(GetCurrentProcessId());
            break;
          case kPnamePlaceholder:
            result += GetProgramName();
            break;
          case kDatePlaceholder: {
            const std::time_t now = std::time(nullptr);
            char date[64] = {};
            // localtime returns null for a time it cannot convert; the date then stays empty.
            if (const std::tm* local = std::localtime(&now)) std::strftime(date, sizeof date, "%Y-%m-%d-%H-%M-%S", local);
            result += date;
            break;
          }
          default:
            result += target != nullptr ? target : "0";
            break;
        }
        p += length;
        replaced = true;
        break;
      }
    }
    // Ordinary characters, unknown braces and placeholders that are not allowed all pass here one
    // character at a time. p moves either here or by the placeholder's length, so the loop ends.
    if (!replaced) result += *p++;
  }
  return result;
}

// The count of milliseconds wraps to 0 after about 49.7 days, so compare ticks by unsigned
// subtraction.
std::uint32_t TickCount() { return GetTickCount(); }

}  // namespace Logging
