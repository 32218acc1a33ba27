#include "keshlin/internal/http/rest/client/client.h"

#include <sstream>

#include "platform/format.h"
#include "platform/http/header_carrier.h"
#include "platform/http/message.h"
#include "platform/telemetry/global.h"
#include "platform/telemetry/trace.h"
#include "tolvik/tolvik.h"

namespace keshlin::rest::client {

namespace {

// A JSON value in the form the platform's error texts use: maps as "map[k:v ...]" with sorted keys, lists
// as "[a b]", null as "<nil>", texts without quotes.
void WriteValue(std::string& out, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      out += "map[";
      bool first = true;
      for (const auto& [k, item] : v.items()) {  // nlohmann keeps object keys sorted
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        WriteValue(out, item);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ' ';
        WriteValue(out, v[i]);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "<nil>";
      return;
    case nlohmann::json::value_t::string:
      out += v.get_ref<const std::string&>();
      return;
    default:
      out += v.dump();
  }
}

std::string ValueText(const nlohmann::json& v) {
  std::string out;
  WriteValue(out, v.is_null() ? nlohmann::json::object() : v);
  return out;
}

std::string ScalarText(const nlohmann::json& v) {
  std::string out;
  WriteValue(out, v);
  return out;
}

void Fail(platform::telemetry::Span& span, const platform::Error& err) {
  span.RecordError(err);
  span.SetStatus(platform::telemetry::StatusCode::kError, err.Message());
}

std::string BodyBytes(const Body& body) {
  return std::visit(
      [](const auto& b) -> std::string {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return b;
        } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
          return std::string(b.begin(), b.end());
        } else if constexpr (std::is_same_v<T, nlohmann::json>) {
          return b.dump();
        } else {
          return {};
        }
      },
      body);
}

}  // namespace

std::string KnownAPIError::Error() const {
  return "domain: " + Domain + ", code: " + Code + ", context: " + ValueText(Context) +
         ", debug: " + ValueText(Debug);
}

std::vector<std::string> KnownAPIError::Keys() const {
  std::vector<std::string> keys{Domain, Code};
  if (Context.is_object()) {
    for (const auto& [k, v] : Context.items()) {
      keys.push_back(k);
      keys.push_back(ScalarText(v));
    }
  }
  return keys;
}

std::vector<std::string> KnownAPIErrorKeys(const platform::Error& err) {
  const auto* known = platform::As<KnownAPIError>(err);
  return known ? known->Keys() : std::vector<std::string>{};
}

void to_json(nlohmann::json& j, const KnownAPIError& e) {
  j = nlohmann::json{{"domain", e.Domain}, {"code", e.Code}};
  if (e.Context.is_object() && !e.Context.empty()) j["context"] = e.Context;
  if (e.Debug.is_object() && !e.Debug.empty()) j["debug"] = e.Debug;
}

void from_json(const nlohmann::json& j, KnownAPIError& e) {
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "error reply is not an object", &j);
  auto map = [&j](const char* key) {
    if (!j.contains(key) || j[key].is_null()) return nlohmann::json::object();
    if (!j[key].is_object())
      throw nlohmann::json::type_error::create(302, std::string(key) + " is not an object", &j);
    return j[key];
  };
  e.Domain = j.value("domain", "");
  e.Code = j.value("code", "");
  e.Context = map("context");
  e.Debug = map("debug");
}

std::optional<platform::Error> UnparsedAPIResponse::ParseJSONBody(nlohmann::json& target) {
  JSONParseErr.reset();
  if (!ContentType.empty() && ContentType != "application/json") {
    JSONParseErr = platform::Error::New("non-json content type");
    return JSONParseErr;
  }
  if (!BodyRaw) {
    JSONParseErr = platform::Error::New("no body");
    return JSONParseErr;
  }
  auto data = platform::io::ReadAll(*BodyRaw);
  if (!data) {
    JSONParseErr = data.error();
    return JSONParseErr;
  }
  // The first JSON value of the stream; what follows it is not looked at.
  std::istringstream in(*data);
  try {
    in >> target;
  } catch (const nlohmann::json::exception& e) {
    JSONParseErr = platform::Error::New(e.what());
  }
  return JSONParseErr;
}

platform::Result<KnownAPIError> UnparsedAPIResponse::ParseAPIError() {
  nlohmann::json j;
  if (auto err = ParseJSONBody(j)) return platform::Fail(*err);
  try {
    return j.get<KnownAPIError>();
  } catch (const nlohmann::json::exception& e) {
    JSONParseErr = platform::Error::New(e.what());
    return platform::Fail(*JSONParseErr);
  }
}

void UnparsedAPIResponse::ReadBodyIfNotParsed() {
  if (JSONParseErr) return;
  if (!BodyRaw) return;
  auto data = platform::io::ReadAll(*BodyRaw);
  if (!data) {
    ReadBodyErr = data.error();
    return;
  }
  BodyStr = std::move(*data);
  ReadBodyErr.reset();
}

std::string UnparsedAPIResponse::Error() const {
  if (StatusCode < 400) return {};
  return platform::Sprintf("unknown API error, status: %d, body: '%s'", StatusCode, BodyStr);
}

DOResult APIClient::DO(const platform::Context& ctx, std::string_view method, std::string_view path,
                       std::optional<platform::http::Header> header, const Body& body,
                       nlohmann::json* target) const {
  std::string url = BaseURL + std::string(path);
  std::string payload;
  try {
    payload = BodyBytes(body);
  } catch (const nlohmann::json::exception& e) {
    return {0, nullptr, platform::Error::New(e.what())};
  }

  auto [sctx, span] = tolvik::Tracer()->Start(ctx, std::string(method) + " " + std::string(path),
                                              {.kind = platform::telemetry::SpanKind::kClient});
  platform::telemetry::ScopedSpan end(span);

  auto req = platform::http::NewRequest(sctx, method, url, std::move(payload));
  if (!req) {
    Fail(*span, req.error());
    return {0, nullptr, req.error()};
  }
  req->header = header ? std::move(*header) : platform::http::Header{};
  req->header.Set("Content-Type", "application/json");
  platform::http::HeaderCarrier carrier(req->header);
  platform::telemetry::GetTextMapPropagator()->Inject(sctx, carrier);

  auto resp = HTTPClient->Do(*req);
  if (!resp) {
    Fail(*span, resp.error());
    return {0, nullptr, resp.error()};
  }
  struct BodyCloser {
    platform::io::ReadCloser* body;
    ~BodyCloser() {
      if (body) (void)body->Close();
    }
  };
  int status = resp->status_code;
  if (status == 204) {
    (void)resp->body->Close();
    return {204, nullptr, std::nullopt};
  }

  auto rec = std::make_shared<UnparsedAPIResponse>();
  rec->StatusCode = status;
  rec->ContentType = resp->header.Get("Content-Type");
  rec->Headers = resp->header;
  rec->BodyRaw = std::move(resp->body);
  BodyCloser closer{rec->BodyRaw.get()};

  if (status < 400) {
    if ((status == 200 || status == 201) && target != nullptr) {
      auto err = rec->ParseJSONBody(*target);
      if (!err) return {status, nullptr, std::nullopt};
      Fail(*span, *err);
    }
    rec->ReadBodyIfNotParsed();
    return {status, rec, std::nullopt};
  }

  if (!DoNotParseAPIError) {
    auto known = rec->ParseAPIError();
    if (known) return {status, nullptr, platform::Error::Make<KnownAPIError>(std::move(*known))};
    Fail(*span, known.error());
  }
  rec->ReadBodyIfNotParsed();
  return {status, rec, platform::Error::Make<UnparsedAPIError>(rec)};
}

}  // namespace keshlin::rest::client
