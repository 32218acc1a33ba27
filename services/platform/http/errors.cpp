/*
 * Defines the sentinel errors and tells time-outs from other failures through two functions that
 * call each other: one walks a request's causes, the other judges a single error.
 */
#include "platform/http/errors.h"

#include "platform/context.h"
#include "platform/http/conn.h"
#include "platform/http/detail/stream.h"

namespace platform::http {

const Error& ErrUnexpectedEOF = detail::Sentinel("unexpected EOF");
const Error& ErrResponseHeaderTimeout = detail::Sentinel("http: timeout awaiting response headers");
const Error& ErrClientTimeout = detail::Sentinel("Client.Timeout exceeded while awaiting headers");
const Error& ErrCanceledWaitingForConnection =
    detail::Sentinel("request canceled while waiting for connection");

bool RequestError::Timeout() const {
  // Starts at the cause because testing this error itself would call back into Timeout() without
  // end.
  for (const Error* e = &cause_; e != nullptr; e = e->Unwrap()) {
    if (IsTimeoutError(*e)) return true;
  }
  return false;
}

bool IsTimeoutError(const Error& err) {
  if (err.SameAs(ErrTimeout) || err.SameAs(ErrResponseHeaderTimeout) || err.SameAs(ErrDeadlineExceeded)) {
    return true;
  }
  // A nested request is judged by its own causes, so each recursion starts deeper in the chain.
  const auto* request = dynamic_cast<const RequestError*>(&err.Impl());
  return request != nullptr && request->Timeout();
}

}  // namespace platform::http
