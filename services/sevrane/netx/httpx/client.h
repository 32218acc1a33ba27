// HTTP clients and transports of the toolkit, on the HTTP platform's Client and Transport.
//
// NewClient and NewTransport take the short settings record (one time-out for the request, the response
// headers and the TLS connect); NewClientEx and NewTransportEx take every transport setting. With TLS
// settings, https connections are made by the toolkit's TLS dialer (tls.h), so loaders, the root pool and
// the pins apply to each connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/client.h"
#include "platform/http/conn.h"
#include "platform/http/header.h"
#include "sevrane/netx/httpx/config.h"

namespace sevrane::httpx {

// A dial function without a context.
using DialFunc = std::function<platform::Result<std::unique_ptr<platform::http::Conn>>(std::string_view network,
                                                                                       std::string_view address)>;

struct ClientConfig {
  platform::Duration Timeout{};          // the request, the response headers and the TLS connect; 0: no limit
  platform::Duration IdleConnTimeout{};  // 0: idle connections are kept
  int MaxIdleConns = 0;                  // 0: no limit
  std::optional<httpx::TLSConfig> TLSConfig;
  DialFunc Dial;                               // plain connections, when DialContext is not set
  platform::http::DialFunc DialContext;        // plain connections, and the inner dial of TLS connections
  platform::http::RedirectFunc CheckRedirect;  // null: at most 10 redirects
};

// {Timeout 30 s, IdleConnTimeout 600 s, MaxIdleConns 32}.
ClientConfig NewDefaultClientConfig();

// Without settings NewDefaultClientConfig is used; given settings are used as they are. Never fails.
platform::Result<std::shared_ptr<platform::http::Client>> NewClient(std::optional<ClientConfig> config = std::nullopt);
platform::Result<std::shared_ptr<platform::http::HTTPTransport>> NewTransport(
    std::optional<ClientConfig> config = std::nullopt);

struct TransportConfigEx {
  platform::http::ProxyFunc Proxy;           // null: the proxy from the environment
  platform::http::DialFunc DialContext;      // null: the plain network dialer
  platform::http::DialFunc DialTLSContext;   // when set, makes the TLS connections itself
  std::optional<httpx::TLSConfig> TLSClientConfig;
  bool DisableKeepAlives = false;
  bool DisableCompression = false;  // carried: the platform asks for no compressed bodies anyway
  int MaxIdleConns = 0;             // 0: 32
  int MaxIdleConnsPerHost = 0;      // 0: the platform's default
  platform::Duration IdleConnTimeout{};        // 0: 600 s
  platform::Duration ResponseHeaderTimeout{};  // 0: 30 s; also the connect time-out of TLS dialing
  platform::Duration ExpectContinueTimeout{};  // carried: the platform sends bodies without waiting
  platform::http::Header ProxyConnectHeader;
  std::int64_t MaxResponseHeaderBytes = 0;  // 0: the platform's default
  std::shared_ptr<Logger> Log;              // carried
};

struct ClientConfigEx : TransportConfigEx {
  platform::http::RedirectFunc CheckRedirect;
  platform::Duration Timeout{};  // 0: 30 s
};

platform::Result<std::shared_ptr<platform::http::HTTPTransport>> NewTransportEx(TransportConfigEx config);
platform::Result<std::shared_ptr<platform::http::Client>> NewClientEx(ClientConfigEx config);

}  // namespace sevrane::httpx
