/*
 * Splits the tool's output at the first semicolon into a status and a body, then derives a log
 * rendering, a known error number and a user-facing text from that pair. Each of the three parses
 * the body again, so they share no state and can be called in any order. A body that is not JSON
 * is a normal input and leads to a fallback result.
 */
#include "dezudororo/tools/golvane/install/custom_action/tool_output.h"

#include <json/json.h>

#include <iterator>
#include <memory>
#include <sstream>

#include "common/messages.h"
#include "common/text.h"
#include "common/text_format.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace Registration {
namespace {

namespace Msg = CustomActionFramework::Msg;

// Indexed by the number KnownErrorCode returns, so the order must match kKnownErrorCodes; the
// assertion below catches only a difference in length.
constexpr std::uint32_t kKnownErrorMessages[] = {Msg::RegistrationTambrelTaken};
static_assert(std::size(kKnownErrorMessages) == std::size(kKnownErrorCodes));

// Null for an empty text and for one that does not parse.
Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  if (text.empty()) return value;
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // A failed parse may leave a partly filled value, so a fresh null is returned instead.
  if (!reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) return Json::Value();
  return value;
}

}  // namespace

ToolOutput ParseToolOutput(const std::string& output) {
  ToolOutput parsed;
  const std::size_t semicolon = output.find(';');
  if (semicolon == std::string::npos) {
    parsed.body = output;
    return parsed;
  }
  parsed.status = Common::ParseInt32(output.substr(0, semicolon).c_str());
  parsed.body = output.substr(semicolon + 1);
  return parsed;
}

std::string RenderToolOutput(const ToolOutput& output) {
  std::ostringstream out;
  if (output.status != 0) out << output.status << '\n';
  const Json::Value document = ParseJson(output.body);
  if (document.isNull()) {
    out << output.body;
  } else {
    Json::StyledStreamWriter("   ").write(out, document);
  }
  return out.str();
}

int KnownErrorCode(const ToolOutput& output) {
  const Json::Value document = ParseJson(output.body);
  if (!document.isObject()) return -1;
  const Json::Value* current = &document;
  for (const char* member : {"context", "response", "json"}) {
    // On a const value, operator[] yields null for a missing member and inserts nothing; the
    // object check must pass before the next step looks up a name.
    current = &(*current)[member];
    if (!current->isObject()) return -1;
  }
  const Json::Value& code = (*current)["code"];
  if (!code.isString()) return -1;
  const std::string text = code.asString();
  for (std::size_t i = 0; i < std::size(kKnownErrorCodes); ++i) {
    if (text == kKnownErrorCodes[i]) return static_cast<int>(i);
  }
  return -1;
}

const Json::Value& InnermostSubError(const Json::Value& value) {
  const Json::Value* current = &value;
  while (current->isObject() && (*current)["suberror"].isObject()) current = &(*current)["suberror"];
  return *current;
}

std::wstring ServerErrorText(const ToolOutput& output) {
  const int known = KnownErrorCode(output);
  // Tested before the status, so a known code keeps its own message even with status 500.
  if (known >= 0) return Common::GetMessageText(kKnownErrorMessages[known]);
  const std::wstring internal = Common::GetMessageText(Msg::RegistrationInternalError);
  if (output.status == 0 || output.status == 500) return internal;
  const Json::Value document = ParseJson(output.body);
  if (!document.isObject() || !document["origin"].isObject()) return internal;
  // The reference points into document, which must outlive it. With origin
  // {"text":"a","suberror":{"text":"b"}} this is "b"; an innermost object without a text gives an
  // empty result, not the internal error.
  const Json::Value& text = InnermostSubError(document["origin"])["text"];
  if (!text.isString()) return {};
  return Common::Utf8ToWide(text.asString().c_str());
}

}  // namespace Registration
