// The kinds of failure of outgoing connections and requests, so callers classify them by kind, not by text.
//
// Client::Do fails with a RequestError (method, URL, cause); below it lie the dialer's DNSError and
// SyscallError, the TLS client's CertificateError, and the sentinels ErrTimeout (conn.h),
// ErrResponseHeaderTimeout, ErrUnexpectedEOF, ErrClientTimeout and ErrCanceledWaitingForConnection. Find them
// with platform::As / platform::Is:
//
//   if (auto* cert = platform::As<http::CertificateError>(err); cert && cert->reason == ...Reason::kExpired)
#pragma once

#include <optional>
#include <string>

#include "platform/error.h"

namespace platform::http {

// "unexpected EOF": the peer closed the connection in the middle of a message or before the response.
extern const Error& ErrUnexpectedEOF;
// "http: timeout awaiting response headers": the transport's response header time-out passed.
extern const Error& ErrResponseHeaderTimeout;
// The kind of a request whose Client time-out passed before the response's headers came; the request's text
// ends in "(Client.Timeout exceeded while awaiting headers)".
extern const Error& ErrClientTimeout;
// The kind of a request whose context ended while its connection was being made (dial, proxy tunnel, TLS
// handshake); the request's text is the cause's.
extern const Error& ErrCanceledWaitingForConnection;

// A failed request of a Client: its text is `Get "https://host/path": cause`.
class RequestError final : public ErrorImpl {
 public:
  RequestError(std::string method, std::string url, std::string text, Error cause)
      : method(std::move(method)), url(std::move(url)), text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Message() const override { return text_; }
  const Error* Unwrap() const override { return &cause_; }
  // Whether the request failed because a time-out or deadline passed.
  bool Timeout() const;

  std::string method;
  std::string url;

 private:
  std::string text_;
  Error cause_;
};

// The server's certificate chain failed verification in a client handshake.
class CertificateError final : public ErrorImpl {
 public:
  enum class Reason {
    kUnknownAuthority,  // the chain leads to no trusted authority
    kExpired,           // the leaf has expired or is not valid yet
    kHostname,          // the leaf is not for the name verified
    kOther,
  };
  CertificateError(Reason reason, long code, std::string text, std::optional<Error> cause = std::nullopt)
      : reason(reason), code(code), text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Message() const override { return text_; }
  const Error* Unwrap() const override { return cause_ ? &*cause_ : nullptr; }

  Reason reason;
  long code;  // OpenSSL's verification result

 private:
  std::string text_;
  std::optional<Error> cause_;
};

// A host name could not be resolved.
class DNSError final : public ErrorImpl {
 public:
  DNSError(std::string host, std::string text) : host(std::move(host)), text_(std::move(text)) {}
  std::string Message() const override { return text_; }
  std::string host;

 private:
  std::string text_;
};

// A failed system call of the dialer ("connect"), with its error number (ECONNREFUSED, EHOSTUNREACH, ...);
// its text and cause are the error the call gave (ErrConnectionRefused for a refusal).
class SyscallError final : public ErrorImpl {
 public:
  SyscallError(std::string syscall, int number, Error cause)
      : syscall(std::move(syscall)), number(number), cause_(std::move(cause)) {}
  std::string Message() const override { return cause_.Message(); }
  const Error* Unwrap() const override { return &cause_; }
  std::string syscall;
  int number;

 private:
  Error cause_;
};

// Whether err itself (not an error it wraps) reports a time-out: ErrTimeout, ErrResponseHeaderTimeout, the
// context's ErrDeadlineExceeded, or a RequestError whose Timeout() is true.
bool IsTimeoutError(const Error& err);

}  // namespace platform::http
