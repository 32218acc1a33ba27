// The error record with which the platform's services answer a failed request: a domain, a code, a reason,
// optional context and debug entries, and the human-readable message (kept in the debug entry "msg").
//
//   errors::Error e{.Domain = "General", .Code = "NotFound"};
//   e.SetMessage("Credentials object not found");
//   std::string body = e.MarshalJSON();
//   // {"domain":"General","code":"NotFound","reason":"NotFound","debug":{"msg":"Credentials object not
//   found"}}
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.h"

namespace sevrane::errors {

using Domain = std::string;

// Where a failure is explained; each text is left out of JSON when empty.
struct KBLinkInfo {
  std::string LineTag;  // "lineTag"
  std::string SerCode;  // "serCode"
  std::string Version;  // "version"
  std::string Build;    // "build"
  std::string Product;  // "product"
  std::string Os;       // "os"

  bool operator==(const KBLinkInfo&) const = default;
};

using Values = std::map<std::string, nlohmann::json>;

struct Error {
  errors::Domain Domain;             // "domain"
  std::string Code;                  // "code"
  std::string Reason;                // "reason"; written as Code when empty
  Values Context;                    // "context", left out when empty
  std::optional<KBLinkInfo> KbLink;  // "kbLink", left out when absent
  Values Debug;                      // "debug", left out when empty
  std::string Message;               // "message", left out when empty

  bool operator==(const Error&) const = default;

  // "<domain>:<code>".
  std::string ErrorText() const;
  // Debug "msg", or an empty text when it is missing or not a text.
  std::string GetMessage() const;
  void SetMessage(std::string message);
  void AddContext(std::string key, nlohmann::json value);
  void AddDebugInfo(std::string key, nlohmann::json value);

  // Keys in field order, map entries in key order; a non-empty Message is also written as debug "msg".
  std::string MarshalJSON() const;
  nlohmann::ordered_json ToJSON() const;
  // Reads the fields by their keys; an empty "message" is taken from debug "msg" when that is a text.
  static platform::Result<Error> UnmarshalJSON(std::string_view text);
  static platform::Result<Error> FromJSON(const nlohmann::json& doc);
};

}  // namespace sevrane::errors
