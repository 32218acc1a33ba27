#include "ovmera/internal/errors/errors.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/http/errors.h"
#include "platform/http/message.h"
#include "platform/http/server.h"
#include "platform/http/tls.h"
#include "platform/io.h"
#include "platform/text.h"
#include "sevrane/idp_token/token_error.h"

namespace ovmera::errors {

namespace http = platform::http;

namespace {

constexpr std::string_view kBug = "BUG";
constexpr std::string_view kDependencyError = "DEPENDENCY_ERROR";

Error Text(std::string_view text) {
  return Errorf("%s", text);
}

template <class T>
const T* First(const Error& err) {
  return platform::As<T>(err);
}

}  // namespace

// ---- Links

std::string domainError::Message() const {
  if (model_.Code == kBug) return "[bug] " + err_.Message();
  return err_.Message();
}

std::string domainError::Format(char verb, bool plus) const {
  switch (verb) {
    case 'q':
      return platform::text::Quote(Message());
    case 's':
      return Message();
    case 'v':
      return plus ? err_.Message() + "\n" : Message();
    default:
      return {};
  }
}

// ---- Chain queries

bool anyOf(const Error& err, const std::function<bool(const Error&)>& pred) {
  for (const Error* e = &err; e != nullptr; e = e->Unwrap()) {
    if (pred(*e)) return true;
  }
  return false;
}

const Error* Unwrap(const Error& err) {
  return err.Unwrap();
}

const domainError* FindDomainError(const Error& err) {
  return First<domainError>(err);
}

const statusError* findStatusError(const Error& err) {
  return First<statusError>(err);
}

int HTTPStatus(const Error& err) {
  const statusError* s = findStatusError(err);
  return s != nullptr ? s->Code : 500;
}

std::optional<http::Header> HTTPHeader(const Error& err) {
  const statusError* s = findStatusError(err);
  if (s == nullptr) return std::nullopt;
  return s->Header;
}

// ---- Building and wrapping

Error WithHTTPStatus(Error err, int status) {
  const statusError* found = findStatusError(err);
  if (found != nullptr && found->Code == status) return err;
  http::Header header = found != nullptr ? found->Header : http::Header();
  return Error::Make<statusError>(std::move(err), status, std::move(header));
}

Error WithHTTPHeader(Error err, std::string_view name, std::string value) {
  http::Header header;
  int status = 500;
  if (const statusError* found = findStatusError(err)) {
    header = found->Header;
    status = found->Code;
  }
  header.Add(http::CanonicalHeaderKey(name), std::move(value));
  return Error::Make<statusError>(std::move(err), status, std::move(header));
}

Error Wrap(Error err, std::initializer_list<std::string_view> messages) {
  for (std::string_view message : messages) err = Errorf("%s: %w", message, err);
  return err;
}

// ---- Constructors

Error New(Error cause, int status, std::string_view domain, std::string_view code) {
  return Error::Make<domainError>(WithHTTPStatus(std::move(cause), status),
                                  domainErrorModel{.Domain = std::string(domain), .Code = std::string(code)});
}

namespace {

Error AgentCore(Error cause, int status, std::string_view code) {
  return New(std::move(cause), status, kDomainAgentCore, code);
}

Error WithModel(Error cause, int status, domainErrorModel model) {
  return Error::Make<domainError>(WithHTTPStatus(std::move(cause), status), std::move(model));
}

}  // namespace

Error BugError(Error err) {
  return AgentCore(std::move(err), 500, kBug);
}
Error ServerUnavailable(Error err) {
  return AgentCore(std::move(err), 503, "SERVICE_UNAVAILABLE");
}
Error detail::NotFound(Error err) {
  return AgentCore(std::move(err), 404, "NOT_FOUND");
}
Error BadArg(Error err) {
  return AgentCore(std::move(err), 400, "BAD_ARGUMENT");
}
Error BadCreds(Error err) {
  return AgentCore(std::move(err), 401, "BAD_CREDENTIALS");
}
Error ActionImpossible(std::string_view text) {
  return AgentCore(Text(text), 400, "ACTION_IMPOSSIBLE");
}
Error ActionConflict(Error err) {
  return AgentCore(std::move(err), 409, "ACTION_IMPOSSIBLE");
}
Error AgentNotRegistered() {
  return AgentCore(Error::New("the agent is not registered with an upstream server"), 503,
                   "AGENT_NOT_REGISTERED");
}
Error AccessDenied(Error err) {
  return AgentCore(std::move(err), 403, "ACCESS_DENIED");
}
Error BadGatewayError(std::string_view text) {
  return AgentCore(Text(text), 502, "BAD_GATEWAY");
}
Error TooManyRequests(Error err) {
  return AgentCore(std::move(err), 429, "TOO_MANY_REQUESTS");
}
Error NetworkError(Error err) {
  return AgentCore(std::move(err), 500, "NETWORK_ERROR");
}
Error NetworkUnavailableError(Error err) {
  return AgentCore(std::move(err), 503, "NETWORK_UNAVAILABLE");
}
Error BadRegistration(Error err) {
  return AgentCore(std::move(err), 503, "REGISTRATION_IS_INVALID");
}
Error NTLMError(Error err) {
  domainErrorModel model{.Domain = std::string(kDomainAgentCore), .Code = "NTLM_ERROR"};
  model.Context["error"] = err.Message();
  return WithModel(std::move(err), 500, std::move(model));
}
Error IO(Error err) {
  return AgentCore(std::move(err), 500, "IO_ERROR");
}
Error Marshal(Error err) {
  return AgentCore(std::move(err), 500, "MARSHAL_ERROR");
}
Error Unmarshal(Error err) {
  return AgentCore(std::move(err), 500, "UNMARSHAL_ERROR");
}
Error UnknownCA(Error err) {
  return AgentCore(std::move(err), 500, "UNKNOWN_CA");
}
Error CertificateExpired(Error err) {
  return AgentCore(std::move(err), 500, "CERTIFICATE_EXPIRED");
}
Error BadCertificate(Error err) {
  return AgentCore(std::move(err), 500, "BAD_CERTIFICATE");
}
Error DnsLookupError(Error err) {
  return AgentCore(std::move(err), 500, "DNS_LOOKUP_ERROR");
}
Error OAuth2BadClient(std::string_view text) {
  return WithModel(
      Text(text), 401,
      {.Domain = std::string(kDomainAccess), .Code = "INVALID_CLIENT", .OAuth2Error = "invalid_client"});
}
Error OAuth2BadGrant(Error err) {
  return WithModel(
      std::move(err), 400,
      {.Domain = std::string(kDomainAccess), .Code = "INVALID_GRANT", .OAuth2Error = "invalid_grant"});
}
Error BadJwt(Error err) {
  return New(std::move(err), 401, kDomainAccess, "BAD_JWT");
}

// ---- Replies and peers

domainErrorModel toDomainErrorModel(const Error& err) {
  const std::string text = err.Message();
  const domainError* link = FindDomainError(err);
  if (link == nullptr) {
    return {.Domain = std::string(kDomainAgentCore), .Code = "INTERNAL_ERROR", .Debug = {{"msg", text}}};
  }
  domainErrorModel model = link->model();
  model.Debug["msg"] = text;
  if (!model.OAuth2Error.empty()) model.OAuth2ErrorDesc = text;
  return model;
}

platform::Result<void> WriteResponse(http::ResponseWriter& w, const Error& err) {
  const int status = HTTPStatus(err);
  const std::string body = platform::ToJsonText(toDomainErrorModel(err));
  if (const auto extra = HTTPHeader(err)) {
    for (const auto& [name, values] : *extra) {
      for (const auto& value : values) w.Header().Add(http::CanonicalHeaderKey(name), value);
    }
  }
  w.Header().Set("Content-Type", "application/json");
  w.Header().Set("Content-Length", std::to_string(body.size()));
  w.WriteHeader(status);
  PLATFORM_TRY(w.Write(body));
  return {};
}

Error DependencyError(http::Response& resp) {
  std::string body;
  // A failed read keeps what was read so far.
  std::string chunk(32 * 1024, '\0');
  for (;;) {
    auto n = resp.body->Read(chunk);
    if (!n || *n == 0) break;
    body.append(chunk, 0, *n);
  }
  return DependencyErrorEx(resp.status_code, body);
}

Error DependencyErrorEx(int status, std::string_view body) {
  auto json = platform::ParseJsonText(body);
  if (!json) return rawRequestError(status, body);
  auto model = platform::FromJson<domainErrorModel>(*json);
  if (!model) return rawRequestError(status, body);
  if (!model->Domain.empty() && !model->Code.empty()) {
    const auto found = model->Debug.find("msg");
    const std::string msg = found != model->Debug.end() ? found->second : std::string();
    if (model->Domain == kDomainAgentCore) {
      return WithHTTPStatus(Error::Make<domainError>(Errorf("code %d, %s", status, msg), std::move(*model)),
                            status);
    }
    const std::string detail = msg.empty() ? platform::Sprintf("%s.%s", model->Domain, model->Code)
                                           : platform::Sprintf("%s.%s: %s", model->Domain, model->Code, msg);
    domainErrorModel dependency{.Domain = std::string(kDomainAgentCore),
                                .Code = std::string(kDependencyError)};
    dependency.Context["response"] = {{"json", nlohmann::json(platform::ToJson(*model))}};
    return WithModel(Errorf("code %d, %s", status, detail), status, std::move(dependency));
  }
  if (!json->is_object() && !json->is_null()) return rawRequestError(status, body);
  domainErrorModel dependency{.Domain = std::string(kDomainAgentCore), .Code = std::string(kDependencyError)};
  dependency.Context["response"] = {{"json", *json}};
  return WithModel(Errorf("code %d, body %s", status, body), status, std::move(dependency));
}

Error rawRequestError(int status, std::string_view body) {
  domainErrorModel dependency{.Domain = std::string(kDomainAgentCore), .Code = std::string(kDependencyError)};
  dependency.Context["response"] = {{"plain", std::string(body)}};
  return WithModel(Errorf("code %d, body %q", status, body), status, std::move(dependency));
}

std::string RequestMessage(const http::Request& req) {
  return platform::Sprintf("%s %s", req.method, req.url.String());
}

// ---- Transport failures

namespace {

bool IsCertificate(const Error& err, http::CertificateError::Reason reason) {
  const auto* cert = dynamic_cast<const http::CertificateError*>(&err.Impl());
  return cert != nullptr && cert->reason == reason;
}

bool IsSyscall(const Error& err, int number) {
  const auto* call = dynamic_cast<const http::SyscallError*>(&err.Impl());
  return call != nullptr && call->number == number;
}

}  // namespace

bool IsConnectionTimeout(const Error& err) {
  return Is(err, http::ErrCanceledWaitingForConnection);
}

bool IsTimeout(const Error& err) {
  return anyOf(err, http::IsTimeoutError);
}

bool IsAwaitingResponseHeadersTimeout(const Error& err) {
  return anyOf(err, [](const Error& e) {
    const auto* request = dynamic_cast<const http::RequestError*>(&e.Impl());
    return request != nullptr && request->Timeout();
  });
}

bool IsUnknownCA(const Error& err) {
  return anyOf(err, [](const Error& e) {
    return IsCertificate(e, http::CertificateError::Reason::kUnknownAuthority) ||
           e.SameAs(http::ErrUnknownAuthority);
  });
}

bool IsCertificateExpired(const Error& err) {
  return anyOf(err,
               [](const Error& e) { return IsCertificate(e, http::CertificateError::Reason::kExpired); });
}

bool IsWrongHost(const Error& err) {
  return anyOf(err,
               [](const Error& e) { return IsCertificate(e, http::CertificateError::Reason::kHostname); });
}

bool IsCertificateError(const Error& err) {
  return IsUnknownCA(err) || IsCertificateExpired(err) || IsWrongHost(err);
}

// The system's numbers here for the Windows socket errors 10065 and 10061.
bool IsHostUnreachable(const Error& err) {
  return anyOf(err, [](const Error& e) { return IsSyscall(e, EHOSTUNREACH); });
}

bool IsConnectionRefused(const Error& err) {
  return anyOf(err, [](const Error& e) { return IsSyscall(e, ECONNREFUSED); });
}

bool IsDNSLookupError(const Error& err) {
  return anyOf(err, [](const Error& e) { return dynamic_cast<const http::DNSError*>(&e.Impl()) != nullptr; });
}

bool IsInvalidClient(const Error& err) {
  return anyOf(err, sevrane::idp_token::IsInvalidClient);
}

bool IsOauth2BadClient(const Error& err) {
  return anyOf(err, [](const Error& e) {
    const auto* link = dynamic_cast<const domainError*>(&e.Impl());
    return link != nullptr && link->model().Code == "INVALID_CLIENT";
  });
}

Error HandleRequestError(Error err) {
  if (IsUnknownCA(err)) return UnknownCA(std::move(err));
  if (IsCertificateExpired(err)) return CertificateExpired(std::move(err));
  if (IsWrongHost(err)) return BadCertificate(std::move(err));
  if (IsConnectionTimeout(err) || Is(err, http::ErrUnexpectedEOF) || IsHostUnreachable(err) ||
      IsConnectionRefused(err)) {
    return NetworkError(std::move(err));
  }
  if (IsDNSLookupError(err)) return DnsLookupError(std::move(err));
  return err;
}

// ---- Process

namespace {

std::mutex& StderrLock() {
  static std::mutex mu;
  return mu;
}

ExitFunc& ExitFunction() {
  static ExitFunc fn = [](int code) { std::exit(code); };
  return fn;
}

}  // namespace

void detail::WriteStderrLine(const std::string& line) {
  std::lock_guard lock(StderrLock());
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

void Abort(int code, const Error& err) {
  WriteStderr("%v", err);
  Exit(code);
}

void Exit(int code) {
  ExitFunction()(code);
}

ExitFunc SetExitFunc(ExitFunc fn) {
  std::swap(ExitFunction(), fn);
  return fn;
}

}  // namespace ovmera::errors
