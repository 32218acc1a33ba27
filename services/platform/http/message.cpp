#include "platform/http/message.h"

#include <boost/beast/http/status.hpp>

#include "platform/format.h"
#include "platform/http/detail/stream.h"

namespace platform::http {

const Error& ErrBodyTooLarge = detail::Sentinel("http: request body too large");

const TLSState* Request::TLS() const {
  const ConnInfo* c = Connection();
  return c == nullptr ? nullptr : c->tls.get();
}

Result<Request> NewRequest(const Context& ctx, std::string_view method, std::string_view url,
                           std::string body) {
  if (body.empty()) return NewStreamRequest(ctx, method, url, nullptr, 0);
  const auto length = static_cast<std::int64_t>(body.size());
  auto shared = std::make_shared<const std::string>(std::move(body));
  Request r =
      PLATFORM_TRY(NewStreamRequest(ctx, method, url, std::make_unique<io::StringReader>(*shared), length));
  r.get_body = [shared]() -> Result<std::unique_ptr<io::Reader>> {
    return std::unique_ptr<io::Reader>(std::make_unique<io::StringReader>(*shared));
  };
  return r;
}

Result<Request> NewStreamRequest(const Context& ctx, std::string_view method, std::string_view url,
                                 std::unique_ptr<io::Reader> body, std::int64_t content_length) {
  Request r;
  r.method = std::string(method);
  r.url = PLATFORM_TRY(ParseURL(url));
  if (r.url.scheme.empty() || r.url.host.empty()) return Failf("http: url %q is not absolute", url);
  r.body = std::move(body);
  r.content_length = r.body ? content_length : 0;
  r.ctx = ctx;
  return r;
}

Result<std::string> ReadBody(Request& r) {
  if (!r.body) return std::string();
  if (r.max_body_bytes < 0) return io::ReadAll(*r.body);
  BoundedBodyReader body(r);
  return io::ReadAll(body);
}

Result<std::size_t> BoundedBodyReader::Read(std::span<char> out) {
  if (!r_.body) return 0;
  const std::int64_t limit = r_.max_body_bytes;
  if (limit < 0) return r_.body->Read(out);
  auto too_large = [this]() -> Result<std::size_t> {
    r_.close = true;
    return Fail(ErrBodyTooLarge);
  };
  if (r_.content_length > limit || got_ > limit) return too_large();
  if (out.empty()) return 0;
  // One byte past the bound tells a body that ends there from a longer one.
  const auto room = static_cast<std::size_t>(std::min<std::int64_t>(limit + 1 - got_, out.size()));
  const std::size_t n = PLATFORM_TRY(r_.body->Read(out.first(room)));
  got_ += static_cast<std::int64_t>(n);
  if (got_ > limit) return too_large();
  return n;
}

std::string StatusText(int code) {
  if (code < 100 || code > 999) return {};
  const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(code));
  if (reason == "<unknown-status>") return {};
  return std::string(reason);
}

bool IsWebSocketUpgrade(const Request& r) {
  return r.header.HasToken("Connection", "upgrade") && r.header.HasToken("Upgrade", "websocket");
}

}  // namespace platform::http
