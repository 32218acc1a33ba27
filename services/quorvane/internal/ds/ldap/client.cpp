/*
 * Opens, uses and retires bound LDAP connections through libldap. Opening takes an idle connection
 * from the context's work scope if one fits, and otherwise dials, wraps the stream in TLS when
 * asked, hands a descriptor to libldap and binds. Blocking requests run as pool tasks that hold
 * the connection's mutex and share its ownership, so a caller whose context ends can leave while
 * the task cleans up. Closing either returns the connection to the scope or ends it, depending on
 * whether it still carries the original identity and has had no failed search.
 */
#include "quorvane/internal/ds/ldap/client.h"

#include <ldap.h>
#include <openldap.h>

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "platform/concurrency/task.h"
#include "platform/format.h"
#include "platform/hostport.h"
#include "platform/scope.h"
#include "quorvane/internal/ds/ldap/detail/connection.h"
#include "quorvane/internal/ds/ldap/detail/dial.h"
#include "quorvane/internal/ds/ldap/detail/stream_pump.h"
#include "quorvane/internal/ds/ldap/detail/tls.h"
#include "quorvane/internal/ds/ldap/errors.h"
#include "skelmar/skelmar.h"

namespace quorvane::ds::ldap {

using namespace std::chrono_literals;
using detail::Connection;
using platform::Context;
using platform::Duration;
using platform::Error;
using platform::Fail;
using platform::Result;

// 0 is ignored because in LDAP it asks for no size limit; the default of 100 entries then stays in
// force.
SearchOption WithSearchSizeLimit(std::uint16_t n) {
  return [n](searchOptions& o) {
    if (n != 0) o.sizeLimit = n;
  };
}

SearchOption WithSearchScope(std::uint8_t s) {
  return [s](searchOptions& o) {
    if (s < 3) o.scope = s;
  };
}

Limits LimitsOf(Duration timeout) {
  // A zero Timeout still bounds every wait: nothing waits forever on a silent server.
  constexpr Duration kDefault = 120s;
  // A Timeout of 30 s gives 30 s to connect, 10 s for the initial bind, 30 s per request and 30 s
  // as the server's search limit. With 500 ms, connecting gets 1 s, the bind and requests 500 ms,
  // and search_seconds truncates to 0, which makes RunSearch pass no time limit.
  Limits l{};
  l.connect = timeout == 0ns ? kDefault : std::max<Duration>(timeout, 1s);
  l.initial_bind = timeout == 0ns ? kDefault : std::min<Duration>(timeout, 10s);
  l.request = timeout == 0ns ? kDefault : timeout;
  l.search_seconds = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
  return l;
}

namespace {
std::uint16_t PortOf(const Config& config) {
  if (config.Port != 0) return config.Port;
  return config.UseSSL ? 636 : 389;
}
}  // namespace

std::string AddressOf(const Config& config) {
  return platform::JoinHostPort(config.Host, PortOf(config));
}

namespace {

// Guards both package_log and warned_targets.
std::mutex log_mu;
std::shared_ptr<skelmar::Skelmar> package_log;
std::set<std::string> warned_targets;

// Hands out a shared copy, so logging happens outside the lock and a concurrent SetLogger cannot
// destroy the logger in use.
std::shared_ptr<skelmar::Skelmar> Logger() {
  std::lock_guard lock(log_mu);
  if (!package_log) package_log = skelmar::Default();
  return package_log;
}

void WarnPlainBindOnce(const std::string& address) {
  {
    // The lock must end before Logger() is called, which takes the same non-recursive mutex. The
    // insert decides which of several concurrent callers logs: the one that added the address.
    std::lock_guard lock(log_mu);
    if (!warned_targets.insert(address).second) return;
  }
  Logger()->Warn("ldap: simple bind over plain LDAP, the password is sent unencrypted", "address", address);
}

// libldap writes to its socket with write(2): a server that has gone away would end the process with SIGPIPE
// instead of failing the request with EPIPE. Left alone when the program has chosen a handler of its own.
void IgnoreSIGPIPE() {
  // The disposition belongs to the whole process and is looked at once, so a handler the program
  // installs later is not overwritten.
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      sigaction(SIGPIPE, &ignore, nullptr);
    }
  });
}

Error ClosedError() {
  return NewProtocolError(kResultNetworkError, "ldap: connection closed");
}

// Runs op(ctx, conn) on the blocking pool with the connection locked. The task owns what it uses: when ctx
// ends first, the caller returns and the task abandons the request and closes the connection.
template <class F>
auto RunOnConnection(const Context& ctx, std::shared_ptr<Connection> conn, F op) -> decltype(op(ctx, *conn)) {
  // A Client that has been closed holds a null pointer and ends here, before a task is started.
  if (!conn) return Fail(ClosedError());
  return platform::RunTask(ctx, [ctx, conn = std::move(conn), op = std::move(op)]() mutable {
    std::lock_guard lock(conn->mu);
    using R = decltype(op(ctx, *conn));
    // Checked under the lock, because an earlier task may have closed the connection after its
    // caller had already returned.
    if (conn->ld == nullptr) return R(Fail(ClosedError()));
    return op(ctx, *conn);
  });
}

// Sends one bind request and waits for its answer. The caller holds conn.mu, or the connection is
// not shared yet.
Result<void> SimpleBind(const Context& ctx, Connection& conn, const std::string& dn,
                        const std::string& password) {
  // A simple bind with a name and no password is an unauthenticated bind in LDAP, which a server
  // may answer with success; a login check would then accept an empty password.
  if (password.empty()) {
    return Fail(NewProtocolError(kResultEmptyPassword, "ldap: empty password not allowed by the client"));
  }
  berval cred{static_cast<ber_len_t>(password.size()), const_cast<char*>(password.data())};
  int msgid = 0;
  const int rc = ldap_sasl_bind(conn.ld, dn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, &msgid);
  if (rc != LDAP_SUCCESS) return Fail(detail::ClientError(rc));
  LDAPMessage* result = PLATFORM_TRY(detail::AwaitResult(ctx, conn, msgid));
  int code = LDAP_SUCCESS;
  char* diagnostic = nullptr;
  // The last argument, 1, makes libldap free result here. The return value tells whether the
  // answer could be parsed, while code holds the server's verdict.
  const int parsed = ldap_parse_result(conn.ld, result, &code, nullptr, &diagnostic, nullptr, nullptr, 1);
  if (parsed != LDAP_SUCCESS) return Fail(detail::ClientError(parsed));
  Result<void> out;
  if (code != LDAP_SUCCESS) out = Fail(detail::ServerError(code, diagnostic));
  ldap_memfree(diagnostic);
  return out;
}

// Hands a connected socket to libldap.
Result<void> StartLDAP(Connection& conn, int fd, const std::string& url) {
  LDAP* ld = nullptr;
  const int rc = ldap_init_fd(fd, LDAP_PROTO_TCP, url.c_str(), &ld);
  if (rc != LDAP_SUCCESS) {
    ::close(fd);
    return Fail(detail::ClientError(rc));
  }
  conn.ld = ld;
  const int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  // Without this libldap would follow referrals to other servers by itself.
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  return {};
}

// Returns a connection that is open but not bound yet; Open binds it. Dial and handshake each get
// limits.connect, and an error after ctx has ended is passed on unwrapped.
Result<std::shared_ptr<Connection>> Connect(const Context& ctx, const Config& config, const Limits& limits) {
  const std::string address = AddressOf(config);
  const std::uint16_t port = PortOf(config);
  auto conn = std::make_shared<Connection>();  // not shared yet: no lock needed
  if (config.UseSSL) {
    // Failures of the TCP connect and of the handshake are network errors with the failure as cause.
    auto tcp = detail::DialTLSTransport(ctx, config.Host, port, limits.connect);
    if (!tcp) {
      if (ctx.Done()) return Fail(tcp.error());
      return Fail(NewProtocolError(kResultNetworkError, tcp.error()));
    }
    auto settings = detail::TLSSettingsOf(config.InsecureSkipVerify, config.ServerName, config.RootCA);
    auto tls = detail::Handshake(ctx, std::move(*tcp), settings, limits.connect);
    if (!tls) {
      if (ctx.Done()) return Fail(tls.error());
      return Fail(NewProtocolError(kResultNetworkError, tls.error()));
    }
    int ldap_fd = -1;
    // TLS is handled outside libldap: the pump takes the TLS stream and provides the descriptor
    // that libldap uses in its place. The connection keeps the pump for as long as it needs that
    // descriptor.
    conn->pump = PLATFORM_TRY(detail::StreamPump::Start(
        std::make_unique<detail::DuplexOf<platform::http::Conn>>(std::move(*tls)), &ldap_fd));
    PLATFORM_TRY(StartLDAP(*conn, ldap_fd, "ldaps://" + address));
  } else {
    auto fd = detail::DialTCP(ctx, config.Host, port, limits.connect);
    if (!fd) {
      if (ctx.Done()) return Fail(fd.error());
      return platform::Failf("ldap.Open: failed to establish connection: %w",
                             NewProtocolError(kResultNetworkError, fd.error()));
    }
    PLATFORM_TRY(StartLDAP(*conn, *fd, "ldap://" + address));
  }
  return conn;
}

// Copies one entry out of libldap's memory, so it outlives the message. Values are copied by
// length, since they may be binary and hold NUL bytes; an attribute without values stays in the
// entry with an empty list.
void ReadEntry(LDAP* ld, LDAPMessage* msg, std::vector<Entry>& out) {
  Entry entry;
  if (char* dn = ldap_get_dn(ld, msg)) {
    entry.DN = dn;
    ldap_memfree(dn);
  }
  BerElement* ber = nullptr;
  for (char* name = ldap_first_attribute(ld, msg, &ber); name != nullptr;
       name = ldap_next_attribute(ld, msg, ber)) {
    Attribute attr;
    attr.Name = name;
    if (berval** values = ldap_get_values_len(ld, msg, name)) {
      for (berval** v = values; *v != nullptr; ++v) attr.Values.emplace_back((*v)->bv_val, (*v)->bv_len);
      ldap_value_free_len(values);
    }
    ldap_memfree(name);
    entry.Attributes.push_back(std::move(attr));
  }
  // The iteration state is allocated by ldap_first_attribute; 0 frees it without its buffer, which
  // belongs to the message.
  if (ber != nullptr) ber_free(ber, 0);
  out.push_back(std::move(entry));
}

struct SearchRequest {
  std::string base_dn;
  std::string filter;
  std::vector<std::string> attributes;
  searchOptions options;
};

// Collects the whole answer before returning, so a search ends with either all its entries or an
// error.
Result<std::vector<Entry>> RunSearch(const Context& ctx, Connection& conn, const SearchRequest& req) {
  // These pointers borrow from req, which must stay unchanged during the call. The list ends with
  // a null pointer, and a request without attributes passes null instead, which asks for all user
  // attributes.
  std::vector<char*> attrs;
  for (const auto& a : req.attributes) attrs.push_back(const_cast<char*>(a.c_str()));
  attrs.push_back(nullptr);

  // Sized up front, because control_list points at the elements and a reallocation would leave
  // those pointers dangling.
  std::vector<LDAPControl> controls(req.options.controls.size());
  std::vector<LDAPControl*> control_list;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const auto& c = req.options.controls[i];
    controls[i].ldctl_oid = const_cast<char*>(c.OID.c_str());
    controls[i].ldctl_value = {static_cast<ber_len_t>(c.Value.size()), const_cast<char*>(c.Value.data())};
    controls[i].ldctl_iscritical = c.Critical ? 1 : 0;
    control_list.push_back(&controls[i]);
  }
  control_list.push_back(nullptr);

  int deref = req.options.derefAliases;
  // The option belongs to the handle and outlasts this request, so it is set anew for each search
  // on a reused connection.
  ldap_set_option(conn.ld, LDAP_OPT_DEREF, &deref);
  timeval time_limit{req.options.timeout, 0};
  int msgid = 0;
  const int rc =
      ldap_search_ext(conn.ld, req.base_dn.c_str(), req.options.scope, req.filter.c_str(),
                      req.attributes.empty() ? nullptr : attrs.data(), req.options.typesOnly ? 1 : 0,
                      controls.empty() ? nullptr : control_list.data(), nullptr,
                      req.options.timeout > 0 ? &time_limit : nullptr, req.options.sizeLimit, &msgid);
  if (rc != LDAP_SUCCESS) return Fail(detail::ClientError(rc));
  LDAPMessage* result = PLATFORM_TRY(detail::AwaitResult(ctx, conn, msgid));
  // Owns the whole message chain and frees it on each return path; the messages visited below are
  // parts of it.
  std::unique_ptr<LDAPMessage, decltype(&ldap_msgfree)> owned(result, ldap_msgfree);

  std::vector<Entry> entries;
  for (LDAPMessage* msg = ldap_first_message(conn.ld, result); msg != nullptr;
       msg = ldap_next_message(conn.ld, msg)) {
    switch (ldap_msgtype(msg)) {
      case LDAP_RES_SEARCH_ENTRY:
        ReadEntry(conn.ld, msg, entries);
        break;
      case LDAP_RES_SEARCH_RESULT: {
        int code = LDAP_SUCCESS;
        char* diagnostic = nullptr;
        // The last argument is 0 here, unlike in SimpleBind, because owned frees the message.
        const int parsed = ldap_parse_result(conn.ld, msg, &code, nullptr, &diagnostic, nullptr, nullptr, 0);
        if (parsed != LDAP_SUCCESS) return Fail(detail::ClientError(parsed));
        // A server that stops at a limit sends the entries found so far and then an error code.
        // Returning here drops those entries: with a size limit of 100 and 150 matches, the caller
        // gets the error and not the first 100.
        if (code != LDAP_SUCCESS) {
          auto err = detail::ServerError(code, diagnostic);
          ldap_memfree(diagnostic);
          return Fail(std::move(err));
        }
        ldap_memfree(diagnostic);
        break;
      }
      default:
        break;  // referrals are ignored
    }
  }
  return entries;
}

}  // namespace

namespace detail {

// The bound connections that a work scope keeps between the Opens of its calls, for the settings of the
// scope's first Open: as many as its calls have had open at once, up to kMaxKept.
struct Kept {
  static constexpr std::size_t kMaxKept = 8;

  explicit Kept(Config c) : config(std::move(c)) {}
  // Runs when the last holder lets go. A Client opened in the scope shares ownership, so this can
  // come after the scope's end.
  ~Kept() {
    for (auto& conn : idle) {
      std::lock_guard lock(conn->mu);
      conn->CloseLocked();
    }
  }

  // A kept connection, when it is still open and the server has sent nothing on it since (an idle
  // connection that turns readable was closed or is being closed by the server).
  std::shared_ptr<Connection> Take() {
    // Tries the most recently returned connection first, closes each one that is no longer fit and
    // goes on until one passes or the list is empty.
    for (;;) {
      std::shared_ptr<Connection> conn;
      {
        // mu covers just the list; it is released before the connection's own lock is taken, so a
        // slow close does not hold up other Opens.
        std::lock_guard lock(mu);
        if (idle.empty()) return nullptr;
        conn = std::move(idle.back());
        idle.pop_back();
      }
      std::lock_guard lock(conn->mu);
      int fd = -1;
      pollfd p{};
      if (conn->ld != nullptr && ldap_get_option(conn->ld, LDAP_OPT_DESC, &fd) == LDAP_OPT_SUCCESS &&
          fd >= 0) {
        p.fd = fd;
        p.events = POLLIN;
        // A zero timeout makes poll return at once. 0 means nothing to read and no hang-up; a
        // positive result or an error leads to the close below.
        if (poll(&p, 1, 0) == 0) return conn;
      }
      conn->CloseLocked();
    }
  }
  // Keeps conn for a later Open; one past kMaxKept is closed.
  void GiveBack(std::shared_ptr<Connection> conn) {
    {
      std::lock_guard lock(mu);
      // With 8 idle connections already kept, a ninth falls through and is closed outside the
      // list's lock.
      if (idle.size() < kMaxKept) {
        idle.push_back(std::move(conn));
        return;
      }
    }
    std::lock_guard lock(conn->mu);
    conn->CloseLocked();
  }

  const Config config;
  std::mutex mu;
  std::vector<std::shared_ptr<Connection>> idle;
};

}  // namespace detail

namespace {
// The key under which a work scope holds its Kept.
const platform::ContextKey<detail::Kept> kKept{"ldap connection"};
}  // namespace

// Setting null brings the default logger back at the next use, since Logger() fills an empty slot.
void SetLogger(std::shared_ptr<skelmar::Skelmar> log) {
  std::lock_guard lock(log_mu);
  package_log = std::move(log);
}

Client::Client(std::shared_ptr<detail::Connection> conn, int search_timeout_seconds)
    : conn_(std::move(conn)), search_timeout_(search_timeout_seconds) {}

Client::~Client() {
  (void)Close();
}

Result<void> Client::Bind(const Context& ctx, std::string_view dn, std::string_view password) {
  reusable_ = false;  // bound as another identity from now on
  // The strings are copied into the task, which may outlive this call and the views passed to it.
  return RunOnConnection(
      ctx, conn_,
      [dn = std::string(dn), password = std::string(password)](const Context& c, Connection& conn) {
        return SimpleBind(c, conn, dn, password);
      });
}

Result<void> Client::Search(const Context& ctx, std::string_view base_dn, std::string_view filter,
                            SearchResult& visitor, const std::vector<SearchOption>& options) {
  SearchRequest req{std::string(base_dn), std::string(filter), visitor.Attributes(), {}};
  // Set before the options run, so an option can override the client's time limit.
  req.options.timeout = search_timeout_;
  for (const auto& option : options) option(req.options);
  auto entries = RunOnConnection(ctx, conn_, [req = std::move(req)](const Context& c, Connection& conn) {
    return RunSearch(c, conn, req);
  });
  if (!entries) {
    reusable_ = false;  // a request may still be pending on it
    return Fail(entries.error());
  }
  // The visitor is called here and not in the task: the task may go on after the caller has
  // returned, when the visitor could be gone.
  for (const auto& entry : *entries) visitor.ReadEntry(entry);
  return {};
}

Result<void> Client::Close() {
  // Both ways of closing leave conn_ null, so a second Close, such as the destructor's, does
  // nothing.
  if (!conn_) return {};
  if (kept_ && reusable_) {
    kept_->GiveBack(std::move(conn_));
    kept_.reset();
    return {};
  }
  kept_.reset();
  {
    // Waits for a task still running on this connection, as that task holds the lock until it
    // ends.
    std::lock_guard lock(conn_->mu);
    conn_->CloseLocked();
  }
  conn_.reset();
  return {};
}

Result<std::unique_ptr<Client>> Open(const Context& ctx, const Config& config) {
  PLATFORM_TRY(config.Validate());
  IgnoreSIGPIPE();
  const Limits limits = LimitsOf(config.Timeout);
  std::shared_ptr<detail::Kept> kept;
  // Without a scope kept stays null, and Close ends the connection.
  if (auto* scope = platform::ScopeOf(ctx)) {
    kept = scope->Find(kKept);
    if (!kept) {
      kept = std::make_shared<detail::Kept>(config);
      scope->Keep(kKept, kept);
    }
    // Drops only the local pointer. A client with other settings gets a connection of its own,
    // which Close ends; handing it to the scope would let a later Open run under the wrong
    // identity.
    if (!(kept->config == config)) kept.reset();  // the scope keeps a connection of other settings
  }
  if (kept) {
    // A kept connection is already bound and still has the request timeout from its first Open,
    // which fits because the settings are equal.
    if (auto conn = kept->Take()) {
      auto client = std::make_unique<Client>(std::move(conn), limits.search_seconds);
      client->kept_ = std::move(kept);
      return client;
    }
  }
  auto conn =
      PLATFORM_TRY(platform::RunTask(ctx, [ctx, config, limits]() -> Result<std::shared_ptr<Connection>> {
        auto conn = PLATFORM_TRY(Connect(ctx, config, limits));
        std::lock_guard lock(conn->mu);
        if (!config.UseSSL) WarnPlainBindOnce(AddressOf(config));
        // The initial bind has its own, often shorter limit, replaced by the request limit once it
        // succeeds.
        conn->SetRequestTimeout(limits.initial_bind);
        auto bound = SimpleBind(ctx, *conn, config.BindDN, config.BindPassword);
        if (!bound) {
          conn->CloseLocked();
          if (ctx.Done()) return Fail(bound.error());
          return platform::Failf("ldap.Open: initial bind for user %q failed: %w", config.BindDN,
                                 bound.error());
        }
        conn->SetRequestTimeout(limits.request);
        return conn;
      }));
  auto client = std::make_unique<Client>(std::move(conn), limits.search_seconds);
  client->kept_ = std::move(kept);
  return client;
}

}  // namespace quorvane::ds::ldap
