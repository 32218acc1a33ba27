// One libldap connection shared by a Client and the task running its current request.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"

typedef struct ldap LDAP;
typedef struct ldapmsg LDAPMessage;

namespace quorvane::ds::ldap::detail {

class StreamPump;

struct Connection {
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Serialises libldap calls: one request at a time, and none while closing.
  std::mutex mu;
  LDAP* ld = nullptr;                  // null once closed
  std::unique_ptr<StreamPump> pump;    // the TLS session of an LDAPS connection
  std::atomic<platform::Duration::rep> request_timeout{0};

  void SetRequestTimeout(platform::Duration d) { request_timeout.store(d.count()); }
  platform::Duration RequestTimeout() const { return platform::Duration(request_timeout.load()); }

  // Unbinds and drops the socket (and TLS session); with mu held. Idempotent.
  void CloseLocked();
};

// Waits for the complete result of request msgid within the request time limit. A context that ends abandons
// the request and closes the connection; a time limit that passes abandons the request. The result is
// freed by the caller with ldap_msgfree.
platform::Result<LDAPMessage*> AwaitResult(const platform::Context& ctx, Connection& conn, int msgid);

// The error of a libldap call that failed on the client side (negative codes and the like).
platform::Error ClientError(int code);

// The error of a result whose code is not success: a protocol error with the server's diagnostic text.
platform::Error ServerError(int code, const char* diagnostic);

}  // namespace quorvane::ds::ldap::detail
