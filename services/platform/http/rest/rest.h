// The pieces every REST API of the service programs is written with: route patterns, the JSON-only guard,
// the two ways of decoding a JSON request body, the text and JSON writers with HTML-safe escaping, query
// values, and a table from error kinds to statuses.
//
//   r->Patch("/{id:" + std::string(rest::kUUIDPattern) + "}", rest::JSONOnly(patch));
//   auto doc = rest::DecodeWholeBody<schema>(req);       // 413 for ErrBodyTooLarge, else 400
//   if (auto* row = rest::StatusOf(err, kStatuses)) return w.WriteHeader(row->status);
//   (void)rest::WriteJSON(w, 200, platform::ToJsonText(answer));
#pragma once

#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "platform/http/message.h"
#include "platform/http/server.h"
#include "platform/record.h"

namespace platform::http::rest {

// A UUID in canonical form as a route parameter pattern: "{id:" + kUUIDPattern + "}".
inline constexpr std::string_view kUUIDPattern = R"([0-9a-fA-F]{8}\b(-[0-9a-fA-F]{4}\b){3}-[0-9a-fA-F]{12})";

// Whether text is a UUID in canonical form (8-4-4-4-12 hexadecimal digits).
bool IsUUID(std::string_view text);

// Compact JSON with "<", ">" and "&" written as \u003c, \u003e and \u0026, so that it is safe inside HTML.
// In compact JSON these bytes occur only inside strings, so each one is replaced where it stands.
std::string EscapeHTML(std::string_view compact);
// compact as the APIs write JSON: EscapeHTML and a line break at the end.
std::string EncodeJSON(std::string_view compact);

// Writes the status, then text. The write's failure is returned for the caller to log.
Result<void> WriteText(ResponseWriter& w, int status, std::string_view text);
// Writes the status, then EncodeJSON of compact; no Content-Type is set.
Result<void> WriteJSON(ResponseWriter& w, int status, std::string_view compact);

// The first value of the query parameter name; empty when absent.
std::string FirstQueryValue(const Request& r, std::string_view name);

// Answers 415 without body to a request with a body (any length but zero, an unknown one included) whose
// Content-Type (before any ";", trimmed, lower case) is not media; passes the others to next.
Handler MediaTypeOnly(std::string media, Handler next);
// MediaTypeOnly("application/json", next).
Handler JSONOnly(Handler next);

// Answers 413 without body when err is the request body's bound (ErrBodyTooLarge, from ReadBody), and says
// whether it did.
bool BodyTooLarge(ResponseWriter& w, const Error& err);

// The whole request body (ReadBody, within the request's bound) decoded as T; anything after the JSON
// value is an error. A body over the bound fails with ErrBodyTooLarge.
template <class T>
Result<T> DecodeWholeBody(Request& r) {
  const std::string body = PLATFORM_TRY(ReadBody(r));
  return ParseJson<T>(body);
}

// The first JSON value of the request body (ReadBody, within the request's bound) decoded as T; what
// follows it is not decoded. A body over the bound fails with ErrBodyTooLarge.
template <class T>
Result<T> DecodeFirstJSONValue(Request& r) {
  const std::string body = PLATFORM_TRY(ReadBody(r));
  return FromJson<T>(PLATFORM_TRY(ParseFirstJsonValue(body)));
}

// One row of a table from error kinds to statuses.
struct KindStatus {
  const Error* kind;
  int status;
  // The answer's text, where the route answers one: the whole error's text rather than the kind's.
  bool error_text = false;
};

// The first row whose kind err is (Is), in the table's order; null when no row matches.
const KindStatus* StatusOf(const Error& err, std::span<const KindStatus> table);

}  // namespace platform::http::rest
