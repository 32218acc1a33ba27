// The HTTP/1.1 client of the service programs.
//
// A Transport sends one request and returns its response (status, headers and a streamed body). The
// package's transport keeps idle connections for reuse, speaks TLS, dials Unix sockets, and goes through
// HTTP proxies (CONNECT for https). A Client adds an overall time-out and redirects on top of any
// Transport, and is a Transport itself, so one client can carry another's requests.
//
//   auto client = std::make_shared<Client>(NewTransport({.idle_conn_timeout = 90s}), ClientOptions{.timeout =
//   30s}); auto req = NewRequest(ctx, "GET", "https://example.test/api"); auto resp = client->Do(*req); auto
//   body = io::ReadAll(*resp->body);   // reading to the end hands the connection back for reuse
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/conn.h"
#include "platform/http/header.h"
#include "platform/http/message.h"
#include "platform/http/tls.h"
#include "platform/http/url.h"

namespace platform::http {

using RoundTripDone = std::move_only_function<void(Result<Response>)>;

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends req and reads the response headers; the body is read from the response. req.ctx bounds the
  // whole exchange, reading the body included. The request's body is consumed: all of it before the
  // response is read, unless req.full_duplex lets a body of unknown length stream beside the response.
  virtual Result<Response> RoundTrip(Request& req) = 0;
  // RoundTrip for a caller that need not wait: the result goes to done, called once. A transport that can
  // sends the request and returns; done runs when the response headers are in (or the exchange failed), on
  // a network thread outside any strand, or on a thread that may block (one that dialled a connection).
  // Otherwise, and for a failure found at once, done runs on the calling thread before this returns. The caller keeps req alive and leaves it alone until done; its
  // body, if any, must be one that reads without waiting (held in memory).
  virtual void RoundTripAsync(Request& req, RoundTripDone done) { done(RoundTrip(req)); }
};

// The proxy for a request: a URL such as "http://user:pass@proxy:3128", or none for a direct connection.
using ProxyFunc = std::function<Result<std::optional<URL>>(const Request& req)>;

// The proxy settings of HTTP_PROXY, HTTPS_PROXY and NO_PROXY (or their lower-case forms).
struct ProxyConfig {
  std::string http_proxy;   // for http requests
  std::string https_proxy;  // for https requests
  // Comma-separated hosts that are reached directly: "*", names ("example.com" covers its subdomains too,
  // ".example.com" only them), IP addresses, CIDR ranges ("10.0.0.0/8"), each optionally with ":port".
  std::string no_proxy;
};
ProxyConfig ProxyConfigFromEnvironment();
// The User-Agent of requests that set none of their own.
inline constexpr const char* kDefaultUserAgent = "platform-http-client/1.1";
// "Basic " and the standard Base64 (padded) of user, ":" and password: an Authorization or
// Proxy-Authorization value.
std::string BasicAuthorization(std::string_view user, std::string_view password);
// Chooses a proxy by cfg. Loopback hosts ("localhost", 127.0.0.0/8, ::1) are never proxied.
ProxyFunc ProxyFromConfig(ProxyConfig cfg);
// ProxyFromConfig over the environment as it is at each request.
Result<std::optional<URL>> ProxyFromEnvironment(const Request& req);

struct TransportConfig {
  // Null: no proxy. ProxyFromEnvironment takes them from the environment.
  ProxyFunc proxy;
  // Plain connections (also the connection to a proxy); null: Dial.
  DialFunc dial;
  // When set, makes the connections of https requests itself (TLS included).
  DialFunc dial_tls;
  // TLS of https requests (and of https requests tunnelled through a proxy); null: the system's
  // authorities, verified against the URL's host.
  std::shared_ptr<TLSClientContext> tls;
  // When set, every connection goes to this Unix domain socket, whatever the URL's host; no proxy is used.
  std::string unix_socket;
  bool disable_keep_alives = false;
  // Idle connections kept in all; 0: no limit.
  int max_idle_conns = 0;
  // Idle connections kept per host; 0: 2.
  int max_idle_conns_per_host = 0;
  // Idle connections are closed after this long; 0: never.
  Duration idle_conn_timeout{0};
  // Wait for the response headers after the request was written; 0: no limit beyond the context.
  Duration response_header_timeout{0};
  // Headers of CONNECT requests to proxies.
  Header proxy_connect_header;
  // Largest response header block; 0: 1 MiB.
  std::int64_t max_response_header_bytes = 0;
};

class HTTPTransport : public Transport {
 public:
  // Closes the connections kept for reuse.
  virtual void CloseIdleConnections() = 0;
  // How many connections are kept for reuse now.
  virtual std::size_t IdleConnections() const = 0;
};

std::shared_ptr<HTTPTransport> NewTransport(TransportConfig config = {});

// "http: use last response": returned by a redirect check to stop at the redirect's own response.
extern const Error& ErrUseLastResponse;

// Decides whether to follow a redirect to next; via holds the requests made so far, the first one first.
using RedirectFunc = std::function<Result<void>(const Request& next, const std::vector<const Request*>& via)>;

struct ClientOptions {
  // The whole exchange, redirects and reading the body included; 0: no limit.
  Duration timeout{0};
  // Null: at most 10 redirects are followed.
  RedirectFunc check_redirect;
};

class Client final : public Transport {
 public:
  explicit Client(std::shared_ptr<Transport> transport, ClientOptions options = {});

  // Sends req and follows redirects (301, 302 and 303 as GET; 307 and 308 with the same method and a body
  // made again by get_body or by seeking back). Credentials are not sent on to another host.
  Result<Response> Do(Request& req);
  Result<Response> RoundTrip(Request& req) override { return Do(req); }

  Result<Response> Get(const Context& ctx, std::string_view url);
  Result<Response> Post(const Context& ctx, std::string_view url, std::string_view content_type,
                        std::string body);

 private:
  std::shared_ptr<Transport> transport_;
  ClientOptions options_;
};

}  // namespace platform::http
