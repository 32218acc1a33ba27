// The agent core's one error model: every failure is a platform::Error chain into which two kinds of links
// can be put, a status link (HTTP status and extra reply headers) and a domain link (domain, code, context,
// debug). The local API writes any error as the JSON error reply
//
//   {"domain":"AGENT_CORE","code":"NOT_FOUND","debug":{"msg":"unit \"x\" is not found"}}
//
// and a peer's error reply is read back into an error by DependencyError. Links are platform::ErrorImpl
// kinds, so platform::Is / platform::As see through them as through any wrapper.
//
//   return errors::Wrap(errors::NotFoundf("unit %q is not found", name), "stopping unit");
//   ...
//   errors::WriteResponse(w, err);  // 404, code NOT_FOUND, debug.msg "stopping unit: unit "x" is not found"
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "platform/format.h"
#include "platform/http/header.h"
#include "platform/record.h"

namespace platform::http {
class ResponseWriter;
struct Request;
struct Response;
}  // namespace platform::http

namespace ovmera::errors {

using platform::Error;

inline constexpr std::string_view kDomainAgentCore = "AGENT_CORE";
inline constexpr std::string_view kDomainAccess = "ACCESS";

// The JSON error reply.
struct domainErrorModel {
  std::string Domain;
  std::string Code;
  std::map<std::string, nlohmann::json> Context;
  std::map<std::string, std::string> Debug;
  std::string OAuth2Error;
  std::string OAuth2ErrorDesc;

  static constexpr auto Fields() {
    using platform::Field;
    return platform::Fields(Field("domain", &domainErrorModel::Domain),
                            Field("code", &domainErrorModel::Code),
                            Field("context", &domainErrorModel::Context).OmitEmpty(),
                            Field("debug", &domainErrorModel::Debug).OmitEmpty(),
                            Field("error", &domainErrorModel::OAuth2Error).OmitEmpty(),
                            Field("error_description", &domainErrorModel::OAuth2ErrorDesc).OmitEmpty());
  }
};

// The domain link: its text is the wrapped error's, with "[bug] " in front for the code "BUG".
class domainError final : public platform::ErrorImpl {
 public:
  domainError(Error err, domainErrorModel model) : err_(std::move(err)), model_(std::move(model)) {}
  std::string Message() const override;
  const Error* Unwrap() const override { return &err_; }
  const Error& Cause() const { return err_; }
  const domainErrorModel& model() const { return model_; }
  // verb 'q': the text quoted; 's' and 'v': the text; 'v' with plus: the wrapped error's detailed form and
  // a line break; any other verb: nothing.
  std::string Format(char verb, bool plus = false) const;

 private:
  Error err_;
  domainErrorModel model_;
};

// The status link: its text is the wrapped error's.
class statusError final : public platform::ErrorImpl {
 public:
  statusError(Error err, int code, platform::http::Header header)
      : err_(std::move(err)), Code(code), Header(std::move(header)) {}
  std::string Message() const override { return err_.Message(); }
  const Error* Unwrap() const override { return &err_; }
  const Error& Cause() const { return err_; }

 private:
  Error err_;

 public:
  int Code;
  platform::http::Header Header;
};

// ---- Chain queries

// Whether pred holds for some link of err's chain.
bool anyOf(const Error& err, const std::function<bool(const Error&)>& pred);
const Error* Unwrap(const Error& err);
using platform::Is;
const domainError* FindDomainError(const Error& err);
const statusError* findStatusError(const Error& err);
// Code of the first status link; 500 without one.
int HTTPStatus(const Error& err);
// Header of the first status link; none without one.
std::optional<platform::http::Header> HTTPHeader(const Error& err);

// ---- Building and wrapping

// err with a status link of status (unchanged when its first status link has that status already); the
// headers of an earlier status link are kept.
Error WithHTTPStatus(Error err, int status);
// err with a status link that adds value under name to the headers (status 500 without an earlier link).
Error WithHTTPHeader(Error err, std::string_view name, std::string value);

// One message wrapper per message, in the order given: the last one ends up outermost (its text comes
// first). None in gives none out.
Error Wrap(Error err, std::initializer_list<std::string_view> messages);
template <class... M>
Error Wrap(Error err, const M&... messages) {
  return Wrap(std::move(err), {std::string_view(messages)...});
}
template <class... M>
std::optional<Error> Wrap(std::optional<Error> err, const M&... messages) {
  if (!err) return std::nullopt;
  return Wrap(std::move(*err), {std::string_view(messages)...});
}
// A message wrapper with a formatted message. None in gives none out.
template <class... A>
Error Wrapf(Error err, std::string_view format, const A&... args) {
  return Wrap(std::move(err), {std::string_view(platform::Sprintf(format, args...))});
}
template <class... A>
std::optional<Error> Wrapf(std::optional<Error> err, std::string_view format, const A&... args) {
  if (!err) return std::nullopt;
  return Wrapf(std::move(*err), format, args...);
}
using platform::Errorf;

// ---- Constructors of the code table

// The status link, then the domain link with domain and code.
Error New(Error cause, int status, std::string_view domain, std::string_view code);

Error BugError(Error err);
template <class... A>
Error BugErrorf(std::string_view format, const A&... args) {
  return BugError(Errorf(format, args...));
}
Error ServerUnavailable(Error err);
template <class... A>
Error ServerUnavailablef(std::string_view format, const A&... args) {
  return ServerUnavailable(Errorf(format, args...));
}
namespace detail {
Error NotFound(Error err);
void WriteStderrLine(const std::string& line);
}  // namespace detail
template <class... A>
Error NotFoundf(std::string_view format, const A&... args) {
  return detail::NotFound(Errorf(format, args...));
}
Error BadArg(Error err);
template <class... A>
Error BadArgf(std::string_view format, const A&... args) {
  return BadArg(Errorf(format, args...));
}
Error BadCreds(Error err);
template <class... A>
Error BadCredsf(std::string_view format, const A&... args) {
  return BadCreds(Errorf(format, args...));
}
Error ActionImpossible(std::string_view text);
// An action that another one, under way at the same time, has undone: 409 with code "ACTION_IMPOSSIBLE".
Error ActionConflict(Error err);
Error AgentNotRegistered();
Error AccessDenied(Error err);
Error BadGatewayError(std::string_view text);
Error TooManyRequests(Error err);
Error NetworkError(Error err);
Error NetworkUnavailableError(Error err);
Error BadRegistration(Error err);
// The context key "error" holds the cause's text.
Error NTLMError(Error err);
Error IO(Error err);
Error Marshal(Error err);
Error Unmarshal(Error err);
Error UnknownCA(Error err);
Error CertificateExpired(Error err);
Error BadCertificate(Error err);
Error DnsLookupError(Error err);
Error OAuth2BadClient(std::string_view text);
Error OAuth2BadGrant(Error err);
template <class... A>
Error OAuth2BadGrantf(std::string_view format, const A&... args) {
  return OAuth2BadGrant(Errorf(format, args...));
}
Error BadJwt(Error err);

// ---- Replies and peers

// The reply's model: the first domain link's with debug "msg" (and "error_description" when "error" is
// set) holding err's full text; "AGENT_CORE"/"INTERNAL_ERROR" without a domain link.
domainErrorModel toDomainErrorModel(const Error& err);
// Writes err as the JSON error reply with its status and extra headers; returns the body write's failure.
platform::Result<void> WriteResponse(platform::http::ResponseWriter& w, const Error& err);

// The error of a peer's failed reply: its body read to the end (as far as it could be read).
Error DependencyError(platform::http::Response& resp);
Error DependencyErrorEx(int status, std::string_view body);
Error rawRequestError(int status, std::string_view body);
// "%s %s" of the request's method and full URL.
std::string RequestMessage(const platform::http::Request& req);

// ---- Transport failures

// The classified failure of an outgoing request: UNKNOWN_CA, CERTIFICATE_EXPIRED, BAD_CERTIFICATE,
// NETWORK_ERROR or DNS_LOOKUP_ERROR (status 500, text unchanged), else err as it is.
Error HandleRequestError(Error err);

// The request's context ended while its connection was being made.
bool IsConnectionTimeout(const Error& err);
bool IsTimeout(const Error& err);
bool IsAwaitingResponseHeadersTimeout(const Error& err);
bool IsUnknownCA(const Error& err);
bool IsCertificateExpired(const Error& err);
bool IsWrongHost(const Error& err);
bool IsCertificateError(const Error& err);
bool IsHostUnreachable(const Error& err);
bool IsConnectionRefused(const Error& err);
bool IsDNSLookupError(const Error& err);
bool IsInvalidClient(const Error& err);
bool IsOauth2BadClient(const Error& err);

// ---- Process

// One formatted line (format and a line break) on standard error; lines of concurrent callers never mix.
template <class... A>
void WriteStderr(std::string_view format, const A&... args) {
  detail::WriteStderrLine(platform::Sprintf(format, args...));
}
// Writes err's text on standard error, then Exit(code).
void Abort(int code, const Error& err);
// Ends the process with code through the exit function (returns only when a replaced one returns).
void Exit(int code);
// Replaces the exit function (tests); returns the one it replaced.
using ExitFunc = std::function<void(int)>;
ExitFunc SetExitFunc(ExitFunc fn);

}  // namespace ovmera::errors
