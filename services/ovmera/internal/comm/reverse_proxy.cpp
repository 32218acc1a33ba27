#include "ovmera/internal/comm/reverse_proxy.h"

#include <memory>
#include <optional>
#include <vector>

#include "ovmera/internal/comm/context.h"
#include "ovmera/internal/errors/errors.h"
#include "platform/context.h"
#include "platform/format.h"

namespace ovmera::comm {

namespace http = platform::http;
using platform::Error;
using platform::Result;

namespace {

const Error ErrShortWrite = Error::New("short write");

// The incoming body, read by the outgoing request without taking it from the server.
class borrowedBody final : public platform::io::Reader {
 public:
  explicit borrowedBody(platform::io::Reader& body) : body_(body) {}
  Result<std::size_t> Read(std::span<char> buffer) override { return body_.Read(buffer); }

 private:
  platform::io::Reader& body_;
};

std::string joinValues(std::span<const std::string> values) {
  std::string out;
  for (const auto& v : values) {
    if (!out.empty()) out += ", ";
    out += v;
  }
  return out;
}

class reverseProxy : public std::enable_shared_from_this<reverseProxy> {
 public:
  reverseProxy(std::function<void(http::Request&)> director, std::shared_ptr<http::Transport> transport,
               std::shared_ptr<log::Logger> logger)
      : Director(std::move(director)), Transport(std::move(transport)), Logger(std::move(logger)) {}

  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const;

  const std::function<void(http::Request&)> Director;
  const std::shared_ptr<http::Transport> Transport;
  const std::shared_ptr<log::Logger> Logger;

 private:
  struct pendingExchange;
  // Writes the answer of the exchange (or its error reply) to the client.
  void reply(http::ResponseWriter& w, http::Request& r, Result<http::Response> res) const;
  void copyResponse(http::ResponseWriter& w, platform::io::Reader& body) const;
  static Error mapError(Error err);
};

// A deferred exchange: the outgoing request (sent from here), the deferral and the answer, in one block that
// each of its callbacks holds alone, which keeps them small enough to need no block of their own.
struct reverseProxy::pendingExchange {
  pendingExchange(std::shared_ptr<const reverseProxy> p, http::Request o, std::shared_ptr<http::Deferred> l)
      : proxy(std::move(p)), out(std::move(o)), later(std::move(l)) {}
  std::shared_ptr<const reverseProxy> proxy;
  http::Request out;
  std::shared_ptr<http::Deferred> later;
  std::optional<Result<http::Response>> res;
};

void reverseProxy::ServeHTTP(http::ResponseWriter& w, http::Request& r) const {
  http::Request out;
  out.method = r.method;
  out.url = r.url;
  out.proto_major = r.proto_major;
  out.proto_minor = r.proto_minor;
  out.header = r.header;  // a copy: nothing below reaches the incoming request
  out.host = r.host;
  out.content_length = r.content_length;
  if (r.content_length != 0 && r.body) out.body = std::make_unique<borrowedBody>(*r.body);
  if (!out.body) out.content_length = 0;
  out.ctx = r.ctx;

  Director(out);
  out.close = false;

  removeConnectionHeaders(out.header);
  for (const auto name : hopHeaders) {
    if (!out.header.Get(name).empty()) out.header.Del(name);
  }

  // What the caller claimed is no one's word: the target learns the caller from the agent core alone.
  out.header.Set("X-Forwarded-For", callerName(r));

  // The client's connection is left to the network side while the unit answers: the reply is written
  // from the exchange's end.
  if (auto later = w.Defer()) {
    auto x = std::make_shared<pendingExchange>(shared_from_this(), std::move(out), std::move(later));
    http::Request& req = x->out;
    Transport->RoundTripAsync(req, [x](Result<http::Response> res) mutable {
      x->res.emplace(std::move(res));
      // Not held by the exchange while the rest runs: the deferral holds the rest, which holds the exchange.
      const auto later = std::move(x->later);
      later->Resume([x = std::move(x)](http::ResponseWriter& w, http::Request& r) {
        x->proxy->reply(w, r, std::move(*x->res));
      });
    });
    return;
  }
  reply(w, r, Transport->RoundTrip(out));
}

void reverseProxy::reply(http::ResponseWriter& w, http::Request& r, Result<http::Response> res) const {
  if (!res) {
    errorHandler(mapError(res.error()))(w, r);
    return;
  }

  removeConnectionHeaders(res->header);
  for (const auto name : hopHeaders) res->header.Del(name);
  copyHeader(w.Header(), std::move(res->header));

  const std::size_t announced = res->trailer->size();
  if (announced > 0) {
    std::vector<std::string> names;
    for (const auto& [name, values] : *res->trailer) names.push_back(name);
    w.Header().Add("Trailer", joinValues(names));
  }
  w.WriteHeader(res->status_code);
  if (announced > 0) (void)w.Flush();

  copyResponse(w, *res->body);
  (void)res->body->Close();

  if (res->trailer->size() == announced) {
    copyHeader(w.Header(), *res->trailer);
  } else {
    for (const auto& [name, values] : *res->trailer) {
      for (const auto& v : values) w.Header().Add(std::string(http::kTrailerPrefix) + name, v);
    }
  }
}

void reverseProxy::copyResponse(http::ResponseWriter& w, platform::io::Reader& body) const {
  // One buffer per thread, not filled first: one of this size per request would cost more than the copy of a
  // small body. A copy that starts while this thread's buffer is in use (a writer that serves another
  // request inline) gets one of its own.
  struct threadBuffer {
    std::unique_ptr<char[]> data = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
    bool busy = false;
  };
  thread_local threadBuffer shared;
  std::unique_ptr<char[]> own;
  char* buf = shared.data.get();
  if (std::exchange(shared.busy, true)) {
    own = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
    buf = own.get();
  }
  const struct release {
    threadBuffer* taken;
    ~release() {
      if (taken != nullptr) taken->busy = false;
    }
  } done{own ? nullptr : &shared};
  const auto copied = copyBuffer(w, body, std::span(buf, kCopyBufferSize), *Logger);
  if (copied.err) Logger->Errorf("revproxy: cannot copy response: %v", *copied.err);
}

Error reverseProxy::mapError(Error err) {
  if (errors::FindDomainError(err) == nullptr) err = errors::HandleRequestError(err);
  int status = errors::HTTPStatus(err);
  if (status != 503) status = errors::IsAwaitingResponseHeadersTimeout(err) ? 504 : 502;
  return errors::WithHTTPStatus(errors::Wrap(err, "revproxy"), status);
}

}  // namespace

std::string singleJoiningSlash(std::string_view a, std::string_view b) {
  const bool aslash = a.ends_with('/');
  const bool bslash = b.starts_with('/');
  if (aslash && bslash) return std::string(a) + std::string(b.substr(1));
  if (!aslash && !bslash) return std::string(a) + "/" + std::string(b);
  return std::string(a) + std::string(b);
}

// Every field that any "Connection" field names, its list's elements trimmed of spaces and tabs.
void removeConnectionHeaders(http::Header& h) {
  for (const std::string& name : h.Names("Connection")) h.Del(name);
}

void copyHeader(http::Header& dst, const http::Header& src) {
  for (const auto& [name, values] : src) {
    for (const auto& v : values) dst.Add(name, v);
  }
}

void copyHeader(http::Header& dst, http::Header&& src) {
  if (!dst.empty()) return copyHeader(dst, std::as_const(src));
  dst = std::move(src);
  src = http::Header();
}

copyResult copyBuffer(platform::io::Writer& dst, platform::io::Reader& src, std::span<char> buf,
                      log::Logger& logger) {
  copyResult result;
  for (;;) {
    auto n = src.Read(buf);
    if (!n) {
      if (!platform::Is(n.error(), platform::ErrCanceled)) {
        logger.Errorf("revproxy: cannot read response chunk: %v", n.error());
      }
      result.err = n.error();
      return result;
    }
    if (*n == 0) return result;  // end of the stream
    auto wrote = dst.Write(std::string_view(buf.data(), *n));
    if (!wrote) {
      result.err = wrote.error();
      return result;
    }
    result.written += static_cast<std::int64_t>(*wrote);
    if (*wrote != *n) {
      result.err = ErrShortWrite;
      return result;
    }
  }
}

Result<http::Handler> newReverseProxy(std::string_view target, std::shared_ptr<http::Transport> transport,
                                      const handlerWrapper& wrap, std::shared_ptr<log::Logger> logger) {
  auto url = http::ParseURL(target);
  if (!url) return platform::Failf("parse target %q: %w", target, url.error());
  if (url->scheme.empty() || url->host.empty()) return platform::Failf("target %q is not absolute", target);
  return newReverseProxyUrl(*url, std::move(transport), wrap, std::move(logger));
}

http::Handler newReverseProxyUrl(const http::URL& target, std::shared_ptr<http::Transport> transport,
                                 const handlerWrapper& wrap, std::shared_ptr<log::Logger> logger) {
  auto director = [target, targetHost = target.Host(), targetQuery = target.raw_query](http::Request& req) {
    req.host = targetHost;
    req.url.scheme = target.scheme;
    req.url.host = target.host;
    req.url.port = target.port;
    req.url.path = singleJoiningSlash(target.path, req.url.path);
    req.url.raw_path.clear();
    if (targetQuery.empty() || req.url.raw_query.empty()) {
      req.url.raw_query = targetQuery + req.url.raw_query;
    } else {
      req.url.raw_query = targetQuery + "&" + req.url.raw_query;
    }
    // No "User-Agent" stays none: the transport adds no default of its own.
  };
  auto proxy =
      std::make_shared<const reverseProxy>(std::move(director), std::move(transport), std::move(logger));
  http::Handler serve = [proxy](http::ResponseWriter& w, http::Request& r) { proxy->ServeHTTP(w, r); };
  return wrap ? wrap(std::move(serve)) : serve;
}

http::Handler errorHandler(Error err) {
  return [err = std::move(err)](http::ResponseWriter& w, http::Request& r) {
    errorf(r, "request %s: %s", errors::RequestMessage(r), err);
    if (auto ok = errors::WriteResponse(w, err); !ok)
      errorf(r, "write response in errorHandler: %v", ok.error());
  };
}

}  // namespace ovmera::comm
