// The LDAP client of the directory connector: the only place that talks to a directory server.
//
// Open gives an authenticated LDAP v3 connection over plain LDAP or LDAPS (TLS from the first byte, never
// StartTLS); on it run subtree searches whose entries reach a visitor, and binds as other users (the login
// check). Every call takes a context: when it ends, the request in flight is abandoned on the wire, the
// connection is closed and the call returns the context's error. A Client serves one task at a time and is
// closed by its user (or when it is destroyed).
//
// Under a context with a work scope (platform/scope.h), bound connections are kept for the later Opens of the
// scope with the same settings (a few, as many as were open at once): Close then gives the connection back
// instead of ending it, unless a call on it failed or it was bound as another identity. Open takes one again
// only while the server has sent nothing on it (a server that closes an idle connection makes it readable);
// otherwise it connects anew. Ending the scope closes the connections kept.
//
//   auto client = ldap::Open(ctx, config);
//   if (!client) return client.error();
//   auto ok = (*client)->Search(ctx, ldap::BaseDN("corp.example.com"), "(objectClass=person)", visitor,
//                               {ldap::WithSearchSizeLimit(10)});
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "quorvane/internal/ds/ldap/config.h"

namespace skelmar {
class Skelmar;
}

namespace quorvane::ds::ldap {

struct Attribute {
  std::string Name;
  std::vector<std::string> Values;
};

struct Entry {
  std::string DN;
  std::vector<Attribute> Attributes;
};

// The visitor of a search: names the attributes to ask for and reads each returned entry.
class SearchResult {
 public:
  virtual ~SearchResult() = default;
  virtual std::vector<std::string> Attributes() const = 0;
  virtual void ReadEntry(const Entry& entry) = 0;
};

// An LDAP request control (OID, criticality, BER value).
struct Control {
  std::string OID;
  bool Critical = false;
  std::string Value;
};

struct searchOptions {
  int scope = 2;         // 0 base object, 1 one level, 2 whole subtree
  int derefAliases = 0;  // never
  int sizeLimit = 100;   // entries
  int timeout = 0;       // seconds, the server's time limit
  bool typesOnly = false;
  std::vector<Control> controls;
};

using SearchOption = std::function<void(searchOptions&)>;

// Sets the size limit to n unless n is 0.
SearchOption WithSearchSizeLimit(std::uint16_t n);
// Sets the scope to s when s is below 3.
SearchOption WithSearchScope(std::uint8_t s);

namespace detail {
struct Connection;
struct Kept;
}  // namespace detail

class Client {
 public:
  explicit Client(std::shared_ptr<detail::Connection> conn, int search_timeout_seconds);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // A simple bind on the open connection; later requests run as that identity. An empty password is refused
  // before anything is sent.
  platform::Result<void> Bind(const platform::Context& ctx, std::string_view dn, std::string_view password);
  // One search request (no paging). On failure (a size or time limit exceeded included) no entry reaches the
  // visitor; otherwise every entry does, in the order received. Referrals are ignored.
  platform::Result<void> Search(const platform::Context& ctx, std::string_view base_dn,
                                std::string_view filter, SearchResult& visitor,
                                const std::vector<SearchOption>& options = {});
  // Unbinds and closes the connection; later calls fail.
  platform::Result<void> Close();

  int SearchTimeoutSeconds() const { return search_timeout_; }

 private:
  friend platform::Result<std::unique_ptr<Client>> Open(const platform::Context& ctx, const Config& config);

  std::shared_ptr<detail::Connection> conn_;
  int search_timeout_;
  // The scope's keeper that Close gives the connection back to, while it stays fit for reuse.
  std::shared_ptr<detail::Kept> kept_;
  bool reusable_ = true;
};

// Validates config, connects and binds as config.BindDN.
platform::Result<std::unique_ptr<Client>> Open(const platform::Context& ctx, const Config& config);

// The limits Open applies to a configuration's Timeout.
struct Limits {
  platform::Duration connect;       // dialling and the TLS handshake
  platform::Duration initial_bind;  // each request up to and with the initial bind
  platform::Duration request;       // each later request
  int search_seconds;               // the server's time limit of searches
};
Limits LimitsOf(platform::Duration timeout);

// Where Open connects: "host:port" with the default port applied, the host in brackets when it holds a colon.
std::string AddressOf(const Config& config);

// The package's logger (skelmar::Default() until one is set). A simple bind over plain LDAP is logged at
// WARN once per target address and process: the password crosses the network unencrypted.
void SetLogger(std::shared_ptr<skelmar::Skelmar> log);

}  // namespace quorvane::ds::ldap
