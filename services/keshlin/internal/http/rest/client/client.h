// The JSON client of platform services: one traced request, its reply sorted into success, the platform's
// error reply (KnownAPIError) or a reply that was not turned into a result (UnparsedAPIResponse).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/client.h"
#include "platform/http/header.h"
#include "platform/io.h"

namespace keshlin::rest::client {

// The platform's error reply {"domain", "code", "context", "debug"}; an error kind of its own.
class KnownAPIError final : public platform::ErrorImpl {
 public:
  std::string Domain;
  std::string Code;
  nlohmann::json Context = nlohmann::json::object();  // left out when empty
  nlohmann::json Debug = nlohmann::json::object();    // left out when empty

  // "domain: %s, code: %s, context: %+v, debug: %+v".
  std::string Error() const;
  std::string Message() const override { return Error(); }
  // Domain, code, then each context key followed by its value.
  std::vector<std::string> Keys() const;
};

// The keys of the first KnownAPIError in err's chain; empty when there is none.
std::vector<std::string> KnownAPIErrorKeys(const platform::Error& err);

void to_json(nlohmann::json& j, const KnownAPIError& e);
void from_json(const nlohmann::json& j, KnownAPIError& e);

// A reply that DO did not turn into a result. Used by one task at a time.
class UnparsedAPIResponse {
 public:
  int StatusCode = 0;
  std::string ContentType;
  std::optional<platform::Error> JSONParseErr;
  std::optional<platform::Error> ReadBodyErr;
  platform::http::Header Headers;
  std::unique_ptr<platform::io::ReadCloser> BodyRaw;
  std::string BodyStr;

  // Decodes the first JSON value of the body into target when ContentType is "application/json" or empty,
  // else fails with "non-json content type"; the outcome is kept in JSONParseErr.
  std::optional<platform::Error> ParseJSONBody(nlohmann::json& target);
  // ParseJSONBody into the platform's error reply; a reply of another shape is a decoding failure too.
  platform::Result<KnownAPIError> ParseAPIError();
  // Without an earlier decoding failure reads the rest of the body into BodyStr.
  void ReadBodyIfNotParsed();
  // Empty below 400, else "unknown API error, status: %d, body: '%s'".
  std::string Error() const;
};

// The error kind that carries an UnparsedAPIResponse.
class UnparsedAPIError final : public platform::ErrorImpl {
 public:
  explicit UnparsedAPIError(std::shared_ptr<UnparsedAPIResponse> response) : Response(std::move(response)) {}
  std::shared_ptr<UnparsedAPIResponse> Response;
  std::string Message() const override { return Response->Error(); }
};

// No body, a text, bytes, or a value sent as JSON.
using Body = std::variant<std::monostate, std::string, std::vector<std::uint8_t>, nlohmann::json>;

struct DOResult {
  int StatusCode = 0;
  std::shared_ptr<UnparsedAPIResponse> Unparsed;  // null on success and on errors before a reply
  std::optional<platform::Error> Err;
};

// Holds no mutable state: usable from several tasks at once.
struct APIClient {
  std::string BaseURL;  // prefix of every request URL, no separator added
  std::shared_ptr<platform::http::Client> HTTPClient;
  bool DoNotParseAPIError = false;

  // Sends BaseURL + path; never retries. 204 gives (204, none, none). Below 400 a 200 or 201 reply is
  // decoded into target when one is given; what is not decoded comes back as the record. From 400 up the
  // error is a KnownAPIError, or the record itself (UnparsedAPIError). Any other error has status 0.
  DOResult DO(const platform::Context& ctx, std::string_view method, std::string_view path,
              std::optional<platform::http::Header> header, const Body& body, nlohmann::json* target) const;
};

}  // namespace keshlin::rest::client
