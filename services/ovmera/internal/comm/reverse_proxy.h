// The routing proxy's one-target reverse proxy: towards a unit's address, the management server, or another
// agent core through the tunnel. The outgoing request gets the target's scheme, host (also as "Host"), path
// prefix and query; hop-by-hop fields go in neither direction; "X-Forwarded-For" names the caller
// (callerName), in place of whatever the caller sent. The reply streams back through one 32 KiB buffer, its
// trailers after it (announced ones announced again). A failed exchange is answered with the error reply: 503
// when the error says so, 504 when the response headers did not come in time, 502 otherwise. Where the
// client's writer can defer its response (ResponseWriter::Defer), no thread waits for the target's answer:
// the exchange goes through the transport's RoundTripAsync and the reply is written from its end.
//
//   auto h = PLATFORM_TRY(comm::newReverseProxy("http://127.0.0.1:8080/base", transport, limiter->Wrap,
//   log)); h(w, r);   // GET /api/x?b=2 is sent as GET http://127.0.0.1:8080/base/api/x?b=2
//
// No protocol upgrades: "Upgrade" and "Connection" are always stripped.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ovmera/internal/log/log.h"
#include "platform/error.h"
#include "platform/http/client.h"
#include "platform/http/header.h"
#include "platform/http/server.h"
#include "platform/http/url.h"
#include "platform/io.h"

namespace ovmera::comm {

// Fields of one connection only, in canonical form.
inline constexpr std::array<std::string_view, 9> hopHeaders = {
    "Connection", "Proxy-Connection",  "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization", "Te",
    "Trailer",    "Transfer-Encoding", "Upgrade"};

inline constexpr std::size_t kCopyBufferSize = 32 * 1024;

// a and b joined with exactly one "/" between them.
std::string singleJoiningSlash(std::string_view a, std::string_view b);
// Removes the fields that the first "Connection" value names.
void removeConnectionHeaders(platform::http::Header& h);
// Adds every value of src to dst.
void copyHeader(platform::http::Header& dst, const platform::http::Header& src);
// The same, taking src's fields over whole when dst has none; src is left empty.
void copyHeader(platform::http::Header& dst, platform::http::Header&& src);

struct copyResult {
  std::int64_t written = 0;
  std::optional<platform::Error> err;  // none: the source ended
};
// Copies src to dst through buf until src ends or a read or write fails; read failures other than a
// cancellation are logged as they happen.
copyResult copyBuffer(platform::io::Writer& dst, platform::io::Reader& src, std::span<char> buf,
                      log::Logger& logger);

// A handler wrapper such as the rate limiter's per-path one; none: the proxy is the handler.
using handlerWrapper = std::function<platform::http::Handler(platform::http::Handler)>;

// A proxy towards target; a target that is no absolute URL is an error.
platform::Result<platform::http::Handler> newReverseProxy(
    std::string_view target, std::shared_ptr<platform::http::Transport> transport, const handlerWrapper& wrap,
    std::shared_ptr<log::Logger> logger);
platform::http::Handler newReverseProxyUrl(const platform::http::URL& target,
                                           std::shared_ptr<platform::http::Transport> transport,
                                           const handlerWrapper& wrap, std::shared_ptr<log::Logger> logger);

// Logs "request %s: %s" through the request's logger and writes err as the error reply.
platform::http::Handler errorHandler(platform::Error err);

}  // namespace ovmera::comm
