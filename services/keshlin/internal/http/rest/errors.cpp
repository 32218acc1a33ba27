/*
 * Defines the store's failure reasons and turns them into errors. NewError copies domain, name and
 * default status out of a reason, so the error does not depend on it afterwards. The reasons are
 * built during static initialization, so static objects of other source files must not use them in
 * their own initializers.
 */
#include "keshlin/internal/http/rest/errors.h"

namespace keshlin::rest {

// The domains must stay above the reasons: Add copies Name, and objects in one source file are
// initialized in order of definition.
const DomainType DomainGeneral{"General"};
const DomainType DomainAccess{"Access"};

const Reason ReasonInternalServerError = DomainGeneral.Add("InternalServerError", 500);
const Reason ReasonUnprocessableEntity = DomainGeneral.Add("UnprocessableEntity", 422);
const Reason ReasonForbidden = DomainGeneral.Add("Forbidden", 403);
const Reason ReasonBadRequest = DomainGeneral.Add("BadRequest", 400);
const Reason ReasonUnauthorizedRequest = DomainGeneral.Add("UnauthorizedRequest", 401);
const Reason ReasonBadGateway = DomainGeneral.Add("BadGateway", 502);
const Reason ReasonNotFound = DomainGeneral.Add("NotFound", 404);
const Reason ReasonAuthenticationTimeout = DomainGeneral.Add("AuthenticationTimeout", 419);
const Reason ReasonConflict = DomainGeneral.Add("Conflict", 409);
const Reason ReasonRequestEntityTooLarge = DomainGeneral.Add("RequestEntityTooLarge", 413);
const Reason ReasonAccessDeniedForTenant = DomainAccess.Add("AccessDeniedForTenant", 403);
const Reason ReasonAccessDeniedForRole = DomainAccess.Add("AccessDeniedForRole", 403);

std::string Error::ErrorText() const {
  std::string text = Record.ErrorText();
  // With the message "gone" a NotFound error reads "General:NotFound gone"; without one no
  // trailing space is left.
  if (const std::string msg = GetMessage(); !msg.empty()) text += " " + msg;
  return text;
}

std::vector<std::string> Error::Keys() const {
  std::vector<std::string> keys{Record.Domain, Record.Code};
  for (const auto& [k, v] : Record.Context) {
    keys.push_back(k);
    // Strings go in without quotes, other values as JSON text: 2 becomes "2".
    keys.push_back(v.is_string() ? v.get<std::string>() : v.dump());
  }
  return keys;
}

Error NewError(const Reason& reason, std::string message) {
  Error e{.Record = {.Domain = reason.Domain, .Code = reason.Reason},
          .HTTPStatusCode = reason.DefaultHTTPStatusCode};
  e.SetMessage(std::move(message));
  return e;
}

}  // namespace keshlin::rest
