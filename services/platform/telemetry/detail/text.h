// Small text and environment helpers of the telemetry library.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/duration.h"

namespace platform::telemetry::detail {

// s without leading and trailing spaces and tabs.
std::string_view TrimSpace(std::string_view s);

// The parts of s between separators, trimmed of spaces and tabs, empty parts left out.
std::vector<std::string_view> SplitList(std::string_view s, char separator);

// Decodes %XX escapes; nullopt for a malformed escape.
std::optional<std::string> PercentDecode(std::string_view s);
// Escapes every byte outside the W3C baggage octets (and '%') as %XX.
std::string PercentEncode(std::string_view s);

// The environment variable's value when it is set and not empty.
std::optional<std::string> Env(const char* name);
// A positive whole number from the environment, else nullopt.
std::optional<long long> EnvPositive(const char* name);
// A positive number of milliseconds from the environment, else nullopt.
std::optional<Duration> EnvMillis(const char* name);

}  // namespace platform::telemetry::detail
