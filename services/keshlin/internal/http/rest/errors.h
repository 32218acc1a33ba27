// The REST error of the credentials store: the shared error record with the HTTP status of its reason. Every
// failed request is answered with one; the status is never part of its JSON.
//
//   rest::Error e = rest::NewError(rest::ReasonNotFound, "Credentials object not found");
//   (void)rest::WriteErrorResponse(w, e);  // 404 {"domain":"General","code":"NotFound",...}
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sevrane/errors/errors.h"

namespace keshlin::rest {

// A reason: the domain and name of a failure and the status that answers it.
struct Reason {
  std::string Domain;             // "domain", left out when empty
  std::string Reason;             // "reason", left out when empty
  int DefaultHTTPStatusCode = 0;  // never serialised
};

// A domain of reasons.
struct DomainType {
  std::string Name;
  rest::Reason Add(std::string reason, int status) const { return {Name, std::move(reason), status}; }
};

extern const DomainType DomainGeneral;  // "General"
extern const DomainType DomainAccess;   // "Access"

extern const Reason ReasonInternalServerError;    // 500
extern const Reason ReasonUnprocessableEntity;    // 422
extern const Reason ReasonForbidden;              // 403
extern const Reason ReasonBadRequest;             // 400
extern const Reason ReasonUnauthorizedRequest;    // 401
extern const Reason ReasonBadGateway;             // 502
extern const Reason ReasonNotFound;               // 404
extern const Reason ReasonAuthenticationTimeout;  // 419
extern const Reason ReasonConflict;               // 409
extern const Reason ReasonRequestEntityTooLarge;  // 413
extern const Reason ReasonAccessDeniedForTenant;  // 403
extern const Reason ReasonAccessDeniedForRole;    // 403

struct Error {
  sevrane::errors::Error Record;
  int HTTPStatusCode = 0;  // never serialised

  // "<domain>:<code>", then " <message>" when the debug "msg" is a non-empty text.
  std::string ErrorText() const;
  int StatusCode() const { return HTTPStatusCode; }
  // domain, code, then each context entry's key and the text of its value: the error's metric label.
  std::vector<std::string> Keys() const;
  std::string GetMessage() const { return Record.GetMessage(); }
  void SetMessage(std::string message) { Record.SetMessage(std::move(message)); }
  void AddContext(std::string key, nlohmann::json value) {
    Record.AddContext(std::move(key), std::move(value));
  }
  void AddDebugInfo(std::string key, nlohmann::json value) {
    Record.AddDebugInfo(std::move(key), std::move(value));
  }
  // The shared record's JSON.
  std::string MarshalJSON() const { return Record.MarshalJSON(); }
};

// The error of a reason: its domain, its name as the code, its status, and message as debug "msg".
Error NewError(const Reason& reason, std::string message);

}  // namespace keshlin::rest
