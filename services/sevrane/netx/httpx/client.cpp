/*
 * Maps the two families of settings records onto the platform's transport and client. Each client
 * function builds its transport through the matching transport function, then adds the request
 * time-out and redirect rule. AddTLS is the shared step for TLS settings: it makes the TLS context
 * and, where needed, the dialer that uses it.
 */
#include "sevrane/netx/httpx/client.h"

#include "sevrane/netx/httpx/tls.h"

namespace sevrane::httpx {

namespace http = platform::http;
using namespace std::chrono_literals;
using platform::Context;
using platform::Result;

namespace {

// The TLS of a transport: the engine's settings of tls, and (unless the caller makes TLS connections
// itself) the toolkit's dialer over inner with that connect time-out.
Result<void> AddTLS(http::TransportConfig& out, const TLSConfig& tls, platform::Duration connect_timeout,
                    http::DialFunc inner) {
  auto settings = PLATFORM_TRY(MakeTLSClientConfig(tls));
  out.tls = PLATFORM_TRY(http::NewTLSClientContext(settings));
  // A dial function already in place is kept; only out.tls is filled in then.
  if (!out.dial_tls) {
    // The lambda shares ownership of the dialer, which therefore lives as long as the dial
    // function does.
    auto dialer = std::make_shared<StdDialer>(connect_timeout, out.tls, tls.VerifyHost, std::move(inner));
    out.dial_tls = [dialer](const Context& ctx, std::string_view network, std::string_view address) {
      return dialer->Dial(ctx, network, address);
    };
  }
  return {};
}

}  // namespace

ClientConfig NewDefaultClientConfig() {
  ClientConfig c;
  c.Timeout = 30s;
  c.IdleConnTimeout = 600s;
  c.MaxIdleConns = 32;
  return c;
}

Result<std::shared_ptr<http::HTTPTransport>> NewTransport(std::optional<ClientConfig> given) {
  const ClientConfig c = given ? std::move(*given) : NewDefaultClientConfig();
  http::TransportConfig t;
  t.proxy = &http::ProxyFromEnvironment;
  t.response_header_timeout = c.Timeout;
  t.max_idle_conns = c.MaxIdleConns;
  t.idle_conn_timeout = c.IdleConnTimeout;
  // DialContext wins over Dial when both are set.
  if (c.DialContext) {
    t.dial = c.DialContext;
  } else if (c.Dial) {
    t.dial = [dial = c.Dial](const Context&, std::string_view network, std::string_view address) {
      return dial(network, address);
    };
  }
  // Only DialContext is handed on as the inner dial. With just Dial set, TLS connections go
  // through the dialer's default instead.
  if (c.TLSConfig) PLATFORM_TRY(AddTLS(t, *c.TLSConfig, c.Timeout, c.DialContext));
  return http::NewTransport(std::move(t));
}

Result<std::shared_ptr<http::Client>> NewClient(std::optional<ClientConfig> given) {
  // Copied rather than moved, as c is needed again for the client options after the transport is
  // built.
  const ClientConfig c = given ? *given : NewDefaultClientConfig();
  auto transport = PLATFORM_TRY(NewTransport(c));
  return std::make_shared<http::Client>(std::move(transport), http::ClientOptions{c.Timeout, c.CheckRedirect});
}

Result<std::shared_ptr<http::HTTPTransport>> NewTransportEx(TransportConfigEx c) {
  // defaultTransportConfigEx
  if (!c.Proxy) c.Proxy = &http::ProxyFromEnvironment;
  // Here zero means the default, whereas NewTransport passes zeros on as they are. Negative
  // durations are replaced as well, but a negative MaxIdleConns is not.
  if (c.ResponseHeaderTimeout <= 0ns) c.ResponseHeaderTimeout = 30s;
  if (c.MaxIdleConns == 0) c.MaxIdleConns = 32;
  if (c.IdleConnTimeout <= 0ns) c.IdleConnTimeout = 600s;

  http::TransportConfig t;
  t.proxy = c.Proxy;
  t.dial = c.DialContext;
  t.disable_keep_alives = c.DisableKeepAlives;
  t.max_idle_conns = c.MaxIdleConns;
  t.max_idle_conns_per_host = c.MaxIdleConnsPerHost;
  t.idle_conn_timeout = c.IdleConnTimeout;
  t.response_header_timeout = c.ResponseHeaderTimeout;
  t.proxy_connect_header = c.ProxyConnectHeader;
  t.max_response_header_bytes = c.MaxResponseHeaderBytes;
  if (c.DialTLSContext) {
    // The bound is taken after the defaults are filled in, so it is above zero: 30 s when the
    // caller set none.
    t.dial_tls = [dial = c.DialTLSContext, bound = c.ResponseHeaderTimeout](
                     const Context& ctx, std::string_view network, std::string_view address) {
      auto [bounded, cancel] = platform::WithTimeout(ctx, bound);
      auto conn = dial(bounded, network, address);
      cancel();
      return conn;
    };
  }
  // Must follow the block above, since AddTLS installs its own dialer when dial_tls is still
  // empty.
  if (c.TLSClientConfig) PLATFORM_TRY(AddTLS(t, *c.TLSClientConfig, c.ResponseHeaderTimeout, c.DialContext));
  return http::NewTransport(std::move(t));
}

Result<std::shared_ptr<http::Client>> NewClientEx(ClientConfigEx c) {
  // defaultClientConfigEx
  if (c.Timeout <= 0ns) c.Timeout = 30s;
  // The time-out and redirect rule belong to ClientConfigEx alone; NewTransportEx receives only
  // the TransportConfigEx part.
  const http::ClientOptions options{c.Timeout, c.CheckRedirect};
  auto transport = PLATFORM_TRY(NewTransportEx(std::move(c)));
  return std::make_shared<http::Client>(std::move(transport), options);
}

}  // namespace sevrane::httpx
