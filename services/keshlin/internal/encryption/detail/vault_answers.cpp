#include "keshlin/internal/encryption/detail/vault_answers.h"

#include <nlohmann/json.hpp>

#include "platform/format.h"
#include "platform/record.h"
#include "platform/text.h"

namespace keshlin::encryption::detail {
namespace {

using platform::Fail;
using platform::Result;
using S = VaultResponseStatus;

constexpr std::chrono::seconds kLeaseReserve{7200};

VaultResponse Outcome(S status, int code, std::string details, std::string body = {}) {
  VaultResponse r;
  r.Status = status;
  r.StatusCode = code;
  r.StatusDetails = std::move(details);
  r.ResponseBody = std::move(body);
  return r;
}

// "<errors joined by '; '>; for url: '<path>'" of an error record with entries, else "".
std::string ErrorDetails(const std::string& body, std::string_view path) {
  auto doc = platform::ParseJsonOrDiscarded(body);
  if (doc.is_discarded() || !doc.is_object()) return {};
  const auto errors = doc.find("errors");
  if (errors == doc.end() || !errors->is_array() || errors->empty()) return {};
  std::string joined;
  for (const auto& e : *errors) {
    if (!e.is_string()) return {};
    if (!joined.empty()) joined += "; ";
    joined += e.get<std::string>();
  }
  return platform::Sprintf("%s; for url: '%s'", platform::text::TrimSpace(joined), path);
}

std::string CannotUnmarshal(std::string_view path, std::string_view why) {
  return platform::Sprintf("can't unmarshal response from '%s'; %s", path, why);
}

}  // namespace

platform::Error UnmarshalFailed(const VaultResponse& from, std::string details) {
  return Outcome(S::VaultStatusUnmarshalFailed, -1, std::move(details), from.ResponseBody).AsError();
}

Classified ClassifyAnswer(int code, const std::vector<std::string>& contentTypes, std::string_view body,
                          std::string_view path, Mode mode) {
  bool isJSON = false;
  for (const auto& value : contentTypes) isJSON = isJSON || value == "application/json";
  const std::string trimmed(platform::text::TrimSpace(body));
  const std::string responseBody = isJSON && !body.empty() ? trimmed : std::string();
  std::string details;
  if (!responseBody.empty() && code != 200 && code != 204) details = ErrorDetails(responseBody, path);
  const auto with = [&](std::string base) {
    return details.empty() ? base : platform::Sprintf("%s; %s", base, details);
  };
  switch (code) {
    case 200:
    case 204:
      return {Outcome(S::VaultStatusSuccess, code, {}, responseBody), {}};
    case 429:
    case 473:
      if (mode == Mode::kHealth) return {Outcome(S::VaultStatusSuccess, code, {}, responseBody), {}};
      [[fallthrough]];
    case 503:
      return {Outcome(S::VaultStatusBackendNotReady, code,
                      with(platform::Sprintf("backend is not ready for url: '%s'", path)), responseBody),
              {}};
    case 400:
    case 403:
    case 404:
      if (isJSON) return {Outcome(S::VaultStatusError, code, details, responseBody), {}};
      return {Outcome(S::VaultStatusError, code, trimmed),
              platform::Sprintf("incorrect response status code: %d", code)};
    default:
      return {Outcome(S::VaultStatusBackendMalformed, code,
                      with(platform::Sprintf("unexpected response code for url: '%s'", path)), responseBody),
              {}};
  }
}

Result<std::pair<std::string, std::chrono::seconds>> ReadLogin(const VaultResponse& answer,
                                                               std::string_view path) {
  const auto fail = [&](std::string details) { return Fail(UnmarshalFailed(answer, std::move(details))); };
  auto doc = platform::ParseJsonOrDiscarded(answer.ResponseBody);
  if (doc.is_discarded() || !doc.is_object()) return fail(CannotUnmarshal(path, "malformed JSON document"));
  std::string clientToken;
  std::int64_t lease = 0;
  if (auto auth = doc.find("auth"); auth != doc.end() && !auth->is_null()) {
    if (!auth->is_object()) return fail(CannotUnmarshal(path, "auth is not an object"));
    if (auto t = auth->find("client_token"); t != auth->end() && !t->is_null()) {
      if (!t->is_string()) return fail(CannotUnmarshal(path, "client_token is not a text"));
      clientToken = t->get<std::string>();
    }
    if (auto l = auth->find("lease_duration"); l != auth->end() && !l->is_null()) {
      if (!l->is_number_integer()) return fail(CannotUnmarshal(path, "lease_duration is not an integer"));
      lease = l->get<std::int64_t>();
    }
  }
  if (clientToken.empty()) return fail(platform::Sprintf("empty token in response from '%s'", path));
  if (lease <= kLeaseReserve.count())
    return fail(platform::Sprintf("too little expiration period in response from '%s'", path));
  return std::pair{clientToken, std::chrono::seconds(lease) - kLeaseReserve};
}

Result<std::string> ReadDataMember(const VaultResponse& answer, std::string_view path, const char* name) {
  const auto fail = [&](std::string_view why) {
    return Fail(UnmarshalFailed(answer, CannotUnmarshal(path, why)));
  };
  auto doc = platform::ParseJsonOrDiscarded(answer.ResponseBody);
  if (doc.is_discarded() || !doc.is_object()) return fail("malformed JSON document");
  const auto data = doc.find("data");
  if (data == doc.end() || data->is_null()) return std::string();
  if (!data->is_object()) return fail("data is not an object");
  const auto member = data->find(name);
  if (member == data->end() || member->is_null()) return std::string();
  if (!member->is_string()) return fail(platform::Sprintf("%s is not a text", name));
  return member->get<std::string>();
}

}  // namespace keshlin::encryption::detail
