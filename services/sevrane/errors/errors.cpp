#include "sevrane/errors/errors.h"

#include "platform/format.h"
#include "platform/record.h"

namespace sevrane::errors {

namespace {

constexpr const char* kMsg = "msg";

nlohmann::ordered_json ToOrdered(const Values& values) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [k, v] : values) out[k] = nlohmann::ordered_json::parse(platform::DumpJson(v));
  return out;
}

platform::Result<void> ReadText(const nlohmann::json& doc, const char* key, std::string& out) {
  const auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return {};
  if (!it->is_string()) return platform::Fail(platform::Errorf("error record: %q is not a text", key));
  out = it->get<std::string>();
  return {};
}

platform::Result<void> ReadValues(const nlohmann::json& doc, const char* key, Values& out) {
  const auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return {};
  if (!it->is_object()) return platform::Fail(platform::Errorf("error record: %q is not an object", key));
  for (const auto& [k, v] : it->items()) out[k] = v;
  return {};
}

}  // namespace

std::string Error::ErrorText() const {
  return Domain + ":" + Code;
}

std::string Error::GetMessage() const {
  const auto it = Debug.find(kMsg);
  return it != Debug.end() && it->second.is_string() ? it->second.get<std::string>() : std::string();
}

void Error::SetMessage(std::string message) {
  Debug[kMsg] = std::move(message);
}

void Error::AddContext(std::string key, nlohmann::json value) {
  Context[std::move(key)] = std::move(value);
}

void Error::AddDebugInfo(std::string key, nlohmann::json value) {
  Debug[std::move(key)] = std::move(value);
}

nlohmann::ordered_json Error::ToJSON() const {
  Error copy = *this;
  if (copy.Reason.empty()) copy.Reason = copy.Code;
  if (!copy.Message.empty()) copy.Debug[kMsg] = copy.Message;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["domain"] = copy.Domain;
  out["code"] = copy.Code;
  out["reason"] = copy.Reason;
  if (!copy.Context.empty()) out["context"] = ToOrdered(copy.Context);
  if (copy.KbLink) {
    nlohmann::ordered_json kb = nlohmann::ordered_json::object();
    const std::pair<const char*, const std::string*> fields[] = {
        {"lineTag", &copy.KbLink->LineTag}, {"serCode", &copy.KbLink->SerCode},
        {"version", &copy.KbLink->Version}, {"build", &copy.KbLink->Build},
        {"product", &copy.KbLink->Product}, {"os", &copy.KbLink->Os}};
    for (const auto& [key, value] : fields) {
      if (!value->empty()) kb[key] = *value;
    }
    out["kbLink"] = std::move(kb);
  }
  if (!copy.Debug.empty()) out["debug"] = ToOrdered(copy.Debug);
  if (!copy.Message.empty()) out["message"] = copy.Message;
  return out;
}

std::string Error::MarshalJSON() const {
  return platform::DumpJson(ToJSON());
}

platform::Result<Error> Error::FromJSON(const nlohmann::json& doc) {
  if (!doc.is_object()) return platform::Fail(platform::Error::New("error record: not an object"));
  Error e;
  PLATFORM_TRY(ReadText(doc, "domain", e.Domain));
  PLATFORM_TRY(ReadText(doc, "code", e.Code));
  PLATFORM_TRY(ReadText(doc, "reason", e.Reason));
  PLATFORM_TRY(ReadValues(doc, "context", e.Context));
  if (const auto kb = doc.find("kbLink"); kb != doc.end() && !kb->is_null()) {
    if (!kb->is_object())
      return platform::Fail(platform::Error::New("error record: \"kbLink\" is not an object"));
    KBLinkInfo info;
    PLATFORM_TRY(ReadText(*kb, "lineTag", info.LineTag));
    PLATFORM_TRY(ReadText(*kb, "serCode", info.SerCode));
    PLATFORM_TRY(ReadText(*kb, "version", info.Version));
    PLATFORM_TRY(ReadText(*kb, "build", info.Build));
    PLATFORM_TRY(ReadText(*kb, "product", info.Product));
    PLATFORM_TRY(ReadText(*kb, "os", info.Os));
    e.KbLink = std::move(info);
  }
  PLATFORM_TRY(ReadValues(doc, "debug", e.Debug));
  PLATFORM_TRY(ReadText(doc, "message", e.Message));
  if (e.Message.empty()) e.Message = e.GetMessage();
  return e;
}

platform::Result<Error> Error::UnmarshalJSON(std::string_view text) {
  nlohmann::json doc = platform::ParseJsonOrDiscarded(text);
  if (doc.is_discarded()) return platform::Fail(platform::Error::New("error record: malformed JSON"));
  return FromJSON(doc);
}

}  // namespace sevrane::errors
