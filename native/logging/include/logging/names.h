// The logging vocabulary: result codes, levels, output flags and channel types with their texts, the number,
// flag and parameter readers of the channel commands and configuration files, and the file-name templates
// ("{pid}", "{pname}", "{date}", "{target}").
//
//   std::uint32_t flags = 0;
//   Logging::ParseFlag("timestamp", flags);         // OF_TIMESTAMP
//   Logging::FlagsToText(flags);                    // "OF_TIMESTAMP"
//   Logging::ExpandFileNameTemplate("{pname}-{pid}.log", Logging::kAllPlaceholders, nullptr, nullptr);
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Logging {

enum ResultCode : std::uint32_t {
  LOGGING_RC_NOERROR = 0,
  LOGGING_RC_INTERNAL = 1,
  LOGGING_RC_INVALID_PARAM = 2,
  LOGGING_RC_REMOVE_CONSOLIDATED = 3,
  LOGGING_RC_ENDLESS_LOOP = 4,
  LOGGING_RC_CHANNEL_IS_ALREADY_EXISTS = 5,
  LOGGING_RC_CHANNEL_DOES_NOT_EXIST = 6,
  LOGGING_RC_UNSUPPORTED_BACKEND_TYPE = 7,
  LOGGING_RC_NO_SUCH_PROPERTY = 8,
  LOGGING_RC_PROPERTY_TYPE_MISMATCH = 9,
  LOGGING_RC_NO_ACCESS = 10,
  LOGGING_RC_READ_ONLY = 11,
};
// Unnamed codes: no configuration can be built from a record, or the back end offers no such operation.
inline constexpr std::uint32_t kNoConfiguration = 12;
inline constexpr std::uint32_t kNotOffered = 12;

enum Level : std::int32_t {
  DEBUG_TRACE = 1,
  INFORMATION = 2,
  WARNING = 3,
  ERROR_TRACE = 4,
  CRITICAL_ERROR = 5,
  BLOCKED = 6,
};

// Placeholders of ExpandFileNameTemplate.
enum Placeholder : unsigned {
  kPidPlaceholder = 1,
  kPnamePlaceholder = 2,
  kDatePlaceholder = 4,
  kTargetPlaceholder = 8,
  kAllPlaceholders = 15,
};

std::string ResultCodeToText(std::uint32_t code);
std::string LevelToText(std::int32_t level);
bool ParseLevel(const std::string& word, std::int32_t& level);
std::string FlagsToText(std::uint32_t flags);
// Adds the word's bits (a name, or a number masked to the configurable flags); false leaves the set alone.
bool ParseFlag(const std::string& word, std::uint32_t& flags);
std::string ChannelTypeToText(std::uint32_t type);
bool ParseBool(const std::string& text);
std::uint32_t ParseCompress(const std::string& text);
// Decimal, "0x" hexadecimal or "h"-suffixed hexadecimal, clamped to the signed 32-bit range; true when the
// whole text was read (the empty text reads as 0).
bool ParseNumber(const std::string& text, std::uint32_t& value);
std::int32_t TextToInt(const std::string& text);
std::vector<std::string> SplitWords(const std::string& text, char separator);
// "key=value,..." with the first value of a key kept.
std::map<std::string, std::string> ParseParameters(const std::string& text);
std::string GetParameter(const std::map<std::string, std::string>& parameters, const std::string& key,
                         const std::string& fallback);
std::string GetParameter(const std::map<std::string, std::string>& parameters, const std::string& key,
                         std::int64_t fallback);
std::string FormatPair(const std::string& key, const std::string& value, bool comma);
std::string FormatPair(const std::string& key, std::uint64_t value, bool comma);
std::string UnsignedToText(std::uint32_t value);
std::string IntToText(std::int32_t value);
std::string UIntToText(std::uint32_t value);
std::string StripExtension(const std::string& text);
std::string GetModuleFolder();
std::string GetModuleName();
// Expands the allowed placeholders; the others stay as they are and their bits go to *reported.
std::string ExpandFileNameTemplate(const char* pattern, unsigned allowed, const char* target, unsigned* reported);
std::uint32_t TickCount();

}  // namespace Logging
