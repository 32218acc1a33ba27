// What the registration tool prints with "--raw": the HTTP status, ";" and the management server's response
// body. The record, its rendering for the installer log, the one server error code with a message of its own,
// and the server's error text that the "Management server error" message shows. Pure functions; unreadable
// output gives status 0, the raw body, -1 or "Internal error".
//
//   Registration::ToolOutput output = Registration::ParseToolOutput("404;{\"origin\":{\"text\":\"gone\"}}");
//   Registration::ServerErrorText(output);  // L"gone"
#pragma once

#include <cstdint>
#include <string>

namespace Json {
class Value;
}

namespace Registration {

struct ToolOutput {
  std::int32_t status = 0;  // 0 when the output holds none
  std::string body;         // after the first ";", or the whole output without one
};

// Server error codes with a message of their own, by number.
inline constexpr const char* kKnownErrorCodes[] = {"MULTIPLE_TAMBRELS_PER_TENANT_NOT_ALLOWED"};

ToolOutput ParseToolOutput(const std::string& output);
// The status line (when not 0), then the body as indented JSON (three blanks) or unchanged.
std::string RenderToolOutput(const ToolOutput& output);
// The number of the body's context.response.json.code among kKnownErrorCodes, or -1.
int KnownErrorCode(const ToolOutput& output);
std::wstring ServerErrorText(const ToolOutput& output);
// The innermost object of the "suberror" chain from value.
const Json::Value& InnermostSubError(const Json::Value& value);

}  // namespace Registration
