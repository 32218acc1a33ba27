#include "ovmera/internal/comm/apn/transport.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <ctime>
#include <future>
#include <thread>

#include "ovmera/internal/comm/apn/detail/client_span.h"
#include "ovmera/internal/errors/errors.h"
#include "ovmera/pkg/net/url/url.h"
#include "platform/concurrency/blocking.h"
#include "platform/fold.h"
#include "platform/format.h"
#include "platform/http/chunked.h"
#include "platform/http/client.h"
#include "platform/http/header_carrier.h"
#include "platform/http/tls.h"
#include "platform/http/url.h"
#include "platform/http/websocket.h"
#include "platform/telemetry/global.h"
#include "platform/telemetry/propagation.h"
#include "sevrane/netx/httpx/root_pool.h"

namespace ovmera::comm::apn {

namespace http = platform::http;
namespace telemetry = platform::telemetry;
using platform::Error;
using platform::Fail;
using platform::Failf;
using platform::Result;

namespace {

// Frame values, websocket messages and chunks share one bound.
constexpr std::size_t kMaxMessage = 16 << 20;

const Error& errBadMessageType = *new Error(Error::New("apn: bad message type"));
const Error& errBadSignature = *new Error(Error::New("apn: bad signature"));
const Error& errSignaturePartial = *new Error(Error::New("apn: signature partial write"));
const Error& errClosedPipe = *new Error(Error::New("io: read/write on closed pipe"));

void resetRootsOnUnknownAuthority(const Error& err) {
  if (platform::Is(err, http::ErrUnknownAuthority)) sevrane::httpx::ResetRootCAPool();
}

// A header map in its plain form: map[Name:[v1 v2] ...].
std::string formatHeader(const http::Header& h) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [name, values] : h) {
    if (!first) out += ' ';
    first = false;
    out += name + ":[";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? " " : "") + values[i];
    out += ']';
  }
  return out + "]";
}

// Joins the binary messages of a websocket into one byte stream.
class websocketBinReader final : public streamReader {
 public:
  explicit websocketBinReader(http::WebSocket& conn) : conn_(conn) {}
  Result<std::size_t> Read(std::span<char> buffer) override {
    while (pos_ == rdr_.size()) {
      Result<http::WebSocketMessage> m = Fail(errBadMessageType);
      if (deadline_) {
        auto [ctx, cancel] = platform::WithDeadline(platform::Context::Background(), *deadline_);
        m = conn_.Read(ctx);
        cancel();
      } else {
        m = conn_.Read(platform::Context::Background());
      }
      if (!m) return Fail(m.error());
      if (m->type != http::MessageType::kBinary) return Fail(errBadMessageType);
      rdr_ = std::move(m->data);
      pos_ = 0;
    }
    const auto n = std::min(buffer.size(), rdr_.size() - pos_);
    std::memcpy(buffer.data(), rdr_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  // On the connection itself where it takes one, else on each read's context.
  Result<void> SetDeadline(TimePoint t) override {
    if (!conn_.SetReadDeadline(t)) deadline_ = t;
    return {};
  }

 private:
  http::WebSocket& conn_;
  std::string rdr_;
  std::size_t pos_ = 0;
  std::optional<TimePoint> deadline_;
};

// Sends each write as one binary message.
class websocketBinWriter final : public streamWriter {
 public:
  explicit websocketBinWriter(http::WebSocket& conn) : conn_(conn) {}
  Result<std::size_t> Write(std::string_view data) override {
    PLATFORM_TRY(conn_.Write(platform::Context::Background(), http::MessageType::kBinary, data));
    return data.size();
  }

 private:
  http::WebSocket& conn_;
};

// A reader whose deadline goes to setDeadline, or nowhere when there is none.
class deadlineReader final : public streamReader {
 public:
  deadlineReader(platform::io::Reader& rdr, std::function<void(TimePoint)> setDeadline)
      : rdr_(rdr), setDeadline_(std::move(setDeadline)) {}
  Result<std::size_t> Read(std::span<char> buffer) override { return rdr_.Read(buffer); }
  Result<void> SetDeadline(TimePoint t) override {
    if (setDeadline_) setDeadline_(t);
    return {};
  }

 private:
  platform::io::Reader& rdr_;
  std::function<void(TimePoint)> setDeadline_;
};

// Ends the connection under a stream once its reading side ends (an error, a time-out, the end of the
// bytes), so that a writer blocked on a peer that no longer reads returns and the stream can finish.
class closingReader final : public streamReader {
 public:
  closingReader(streamReader& rdr, std::function<void()> end) : rdr_(rdr), end_(std::move(end)) {}
  Result<std::size_t> Read(std::span<char> buffer) override {
    auto n = rdr_.Read(buffer);
    if ((!n || *n == 0) && !buffer.empty() && end_) std::exchange(end_, nullptr)();
    return n;
  }
  Result<void> SetDeadline(TimePoint t) override { return rdr_.SetDeadline(t); }

 private:
  streamReader& rdr_;
  std::function<void()> end_;
};

// An in-memory pipe that holds up to kPipeBytes: a write returns once its bytes are in the pipe (waiting
// while it is full), so that the writer need not wait for the reader to wake and take them.
constexpr std::size_t kPipeBytes = 256 * 1024;

struct pipeState {
  std::mutex mx;
  std::condition_variable cv;
  std::string pending;  // from at on
  std::size_t at = 0;
  bool rclosed = false;
  bool wclosed = false;

  void closeRead() {
    std::lock_guard lock(mx);
    rclosed = true;
    cv.notify_all();
  }
  void closeWrite() {
    std::lock_guard lock(mx);
    wclosed = true;
    cv.notify_all();
  }
};

class pipeReader final : public platform::io::Reader {
 public:
  explicit pipeReader(std::shared_ptr<pipeState> s) : s_(std::move(s)) {}
  ~pipeReader() override { s_->closeRead(); }
  // What the pipe holds (as much as fits), before the end of a closed writing side.
  Result<std::size_t> Read(std::span<char> buffer) override {
    std::unique_lock lock(s_->mx);
    s_->cv.wait(lock, [&] { return s_->rclosed || s_->wclosed || !s_->pending.empty(); });
    if (s_->rclosed) return Fail(errClosedPipe);
    if (s_->pending.empty()) return std::size_t{0};
    const auto n = std::min(buffer.size(), s_->pending.size() - s_->at);
    std::memcpy(buffer.data(), s_->pending.data() + s_->at, n);
    s_->at += n;
    if (s_->at == s_->pending.size()) {
      s_->pending.clear();
      s_->at = 0;
    }
    s_->cv.notify_all();
    return n;
  }

 private:
  std::shared_ptr<pipeState> s_;
};

class pipeWriter final : public streamWriter {
 public:
  explicit pipeWriter(std::shared_ptr<pipeState> s) : s_(std::move(s)) {}
  Result<std::size_t> Write(std::string_view data) override {
    if (data.empty()) return std::size_t{0};
    std::unique_lock lock(s_->mx);
    s_->cv.wait(lock, [&] { return s_->rclosed || s_->wclosed || s_->pending.size() - s_->at < kPipeBytes; });
    if (s_->rclosed || s_->wclosed) return Fail(errClosedPipe);
    const bool wake = s_->pending.empty();
    if (s_->at > 0 && s_->at >= s_->pending.size() / 2) {  // what was read goes, now and then
      s_->pending.erase(0, s_->at);
      s_->at = 0;
    }
    s_->pending.append(data);
    if (wake) s_->cv.notify_all();
    return data.size();
  }

 private:
  std::shared_ptr<pipeState> s_;
};

void answer(http::ResponseWriter& w, int status) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(status);
  (void)w.Write(http::StatusText(status) + "\n");
}

class transportBase : public transport, protected transportCloser {
 public:
  transportBase(transportOptions o, std::string_view kind) : o_(std::move(o)) {
    if (o_.logger) o_.logger = o_.logger->WithField("transport", std::string(kind));
  }
  void close() override { transportCloser::close(); }

 protected:
  http::Header helloHeader(const std::string& token) const {
    http::Header h;
    h.Set("X-Apn-Hello", o_.id);
    h.Set("X-Apn-Frame-Encoding", "msgpack");
    if (!token.empty()) h.Set("Authorization", "Bearer " + token);
    return h;
  }

  void logCarrying(const locator& loc) const {
    if (!loc.id.empty()) {
      o_.logger->Infof("apn: carrying to %s@%s", loc.id, loc.endpoint);
    } else {
      o_.logger->Infof("apn: carrying to %s", loc.endpoint);
    }
  }

  // The checks before a tunnel is taken: 503 while closing, 400 without a hello, 401 without an accepted
  // bearer token. True when the tunnel may proceed; then the caller must release.
  bool admit(http::ResponseWriter& w, http::Request& r, bool websocket) {
    if (!addref()) {
      answer(w, 503);
      return false;
    }
    const auto refuse = [&](int status) {
      answer(w, status);
      release();
      return false;
    };
    if (r.header.Get("X-Apn-Hello").empty()) return refuse(400);
    if (websocket && !isWebsocketRequest(r)) return refuse(400);
    const std::string auth = r.header.Get("Authorization");
    auto denied = [&]() -> std::optional<Error> {
      if (auth.size() < 7 || !platform::text::EqualFold(std::string_view(auth).substr(0, 7), "bearer ")) {
        return Error::New("apn: bearer token required");
      }
      if (!o_.check) return Error::New("apn: no token check");
      auto ok = o_.check(r.ctx, std::string_view(auth).substr(7), r.header.Get("X-Apn-Hello"));
      if (!ok) return ok.error();
      return std::nullopt;
    }();
    if (denied) {
      o_.logger->Errorf("apn: server refused tunnel from %s: %v", r.header.Get("X-Apn-Hello"), *denied);
      (void)errors::WriteResponse(w, errors::BadCreds(*denied));
      release();
      return false;
    }
    return true;
  }

  // Runs the stream on the handler's thread, which it holds for the stream's whole life: the network work
  // that thread did goes to another one once, not at each wait of the stream's reads.
  Result<void> streamHere(const std::string& peer, std::string_view encoding, streamReader& rdr,
                          streamWriter& wtr) const {
    platform::BlockingSection streaming;
    return o_.streamer->stream(peer, encoding, rdr, wtr);
  }

  void logServed(const std::string& peer, const Result<void>& r) const {
    if (!r) {
      o_.logger->Errorf("apn: server closed connection from %s, error: %v", peer, r.error());
    } else {
      o_.logger->Infof("apn: server closed connection from %s", peer);
    }
  }

  transportOptions o_;
};

class websocketTransport final : public transportBase {
 public:
  explicit websocketTransport(transportOptions o) : transportBase(std::move(o), "websocket") {}

  Result<void> carry(const locator& loc, const platform::Context& ctx) override {
    std::string endpoint = loc.endpoint;
    const auto slash = endpoint.find('/');
    const std::string_view hostport = std::string_view(endpoint).substr(0, slash);
    const auto bracket = hostport.rfind(']');
    if (hostport.find(':', bracket == std::string_view::npos ? 0 : bracket) == std::string_view::npos) {
      endpoint.insert(hostport.size(), loc.secure ? ":443" : ":80");
    }
    const std::string url = "ws://" + endpoint;
    PLATFORM_TRY(http::ParseURL(url));
    const std::string token = PLATFORM_TRY(o_.auth ? o_.auth() : Result<std::string>(std::string()));
    http::WebSocketDialOptions options;
    options.header = helloHeader(token);
    options.read_limit = kMaxMessage;
    http::Header reply;
    options.response_header = &reply;
    auto [hctx, cancel] = o_.connectTimeout.count() > 0 ? platform::WithTimeout(ctx, o_.connectTimeout)
                                                        : platform::WithCancel(ctx);
    // The websocket is read and written on the stream's own tasks, straight on the dialled connection.
    const auto& dial = loc.secure ? o_.dialTLSContext : o_.dialContext;
    auto ws = [&]() -> Result<std::unique_ptr<http::WebSocket>> {
      if (!dial) return Failf("apn: no dialer");
      auto conn = PLATFORM_TRY(dial(hctx, "tcp", endpoint.substr(0, endpoint.find('/'))));
      return http::HandshakeWebSocket(hctx, std::move(conn), url, options);
    }();
    cancel();
    if (!ws) {
      resetRootsOnUnknownAuthority(ws.error());
      if (const auto* he = platform::As<http::HandshakeError>(ws.error())) {
        return Failf("while dialing: %v response status %v, headers %v, body '%s'", ws.error(),
                     platform::Sprintf("%d %s", he->status, he->reason), formatHeader(he->header), he->body);
      }
      return Fail(ws.error());
    }
    auto& conn = **ws;
    auto watcher = ctx.OnDone([&conn] { conn.Abort(); });
    logCarrying(loc);
    websocketBinReader messages(conn);
    closingReader rdr(messages, [&conn] { conn.Abort(); });
    websocketBinWriter wtr(conn);
    auto r = o_.streamer->stream(reply.Get("X-Apn-Hello"), reply.Get("X-Apn-Frame-Encoding"), rdr, wtr);
    o_.logger->Infof("apn: carrying stopped");
    watcher.Reset();
    conn.Abort();
    return r;
  }

  void ServeHTTP(http::ResponseWriter& w, http::Request& r) override {
    if (!admit(w, r, true)) return;
    const std::string peer = r.header.Get("X-Apn-Hello");
    const std::string encoding = r.header.Get("X-Apn-Frame-Encoding");
    http::UpgradeOptions options;
    options.read_limit = kMaxMessage;
    options.response_header.Set("X-Apn-Hello", o_.id);
    options.response_header.Set("X-Apn-Frame-Encoding", encoding);
    options.check_origin = [](const http::Request& req) {
      const std::string origin = req.header.Get("Origin");
      if (origin.empty()) return true;
      auto u = http::ParseURL(origin);
      return u && platform::text::EqualFold(u->Host(), req.host);
    };
    // Read and written on this handler's thread and the stream's writer, straight on the socket.
    auto ws = http::UpgradeDirect(w, r, options);
    if (!ws) {
      o_.logger->Errorf("apn: server hello error: %v", ws.error());
      release();
      return;
    }
    auto& conn = **ws;
    const auto key = addConn([&conn] { conn.Abort(); });
    o_.logger->Infof("apn: server got connection from %s", peer);
    websocketBinReader messages(conn);
    closingReader rdr(messages, [&conn] { conn.Abort(); });
    websocketBinWriter wtr(conn);
    logServed(peer, streamHere(peer, encoding, rdr, wtr));
    closeConn(key);
    release();
  }
};

class httpStreamTransport final : public transportBase {
 public:
  explicit httpStreamTransport(transportOptions o) : transportBase(std::move(o), "httpstream") {}

  Result<void> carry(const locator& loc, const platform::Context& ctx) override {
    const std::string url = (loc.secure ? "https://" : "http://") + loc.endpoint;
    auto parsed = http::ParseURL(url);
    if (!parsed) return Failf("unable to parse url: %w", parsed.error());
    detail::clientSpan span(ctx, "POST " + parsed->path);
    auto token = o_.auth ? o_.auth() : Result<std::string>(std::string());
    if (!token) return span.fail(platform::Errorf("t.auth(): %w", token.error()));
    auto pipe = std::make_shared<pipeState>();
    auto req = http::NewStreamRequest(span.ctx(), "POST", url, std::make_unique<pipeReader>(pipe), -1);
    if (!req) return span.fail(platform::Errorf("unable to create request: %w", req.error()));
    req->full_duplex = true;
    std::promise<Result<void>> signed_;
    auto report = signed_.get_future();
    std::thread signer([pipe, &signed_] {
      pipeWriter w(pipe);
      auto n = w.Write(std::string_view(kSignature.data(), kSignature.size()));
      if (!n) {
        signed_.set_value(Fail(n.error()));
      } else if (*n < kSignature.size()) {
        signed_.set_value(Fail(errSignaturePartial));
      } else {
        signed_.set_value({});
      }
    });
    const auto finishSigner = [&] {
      pipe->closeWrite();
      if (signer.joinable()) signer.join();
    };
    for (const auto& [name, values] : helloHeader(*token)) {
      for (const auto& v : values) req->header.Add(name, v);
    }
    http::HeaderCarrier carrier(req->header);
    telemetry::GetTextMapPropagator()->Inject(span.ctx(), carrier);
    http::TransportConfig tc;
    tc.dial = o_.dialContext;
    tc.dial_tls = o_.dialTLSContext;
    if (!tc.dial_tls) {  // the transport's own TLS: verified, TLS 1.2 at least
      http::TLSClientConfig tls{.insecure_skip_verify = o_.tlsSkipVerify,
                                .min_version = std::max(o_.tlsMinVersion, http::kTLS12)};
      auto tctx = http::NewTLSClientContext(tls);
      if (!tctx) return span.fail(tctx.error());
      tc.tls = std::move(*tctx);
    }
    tc.max_idle_conns = 1;
    tc.response_header_timeout = o_.connectTimeout;
    auto client = http::NewTransport(std::move(tc));
    auto resp = client->RoundTrip(*req);
    if (!resp) {
      finishSigner();
      resetRootsOnUnknownAuthority(resp.error());
      return span.fail(resp.error());
    }
    if (auto signature = report.get(); !signature) {
      finishSigner();
      (void)resp->body->Close();
      return span.fail(signature.error());
    }
    signer.join();
    if (resp->status_code != 200) {
      (void)resp->body->Close();
      pipe->closeWrite();
      return span.fail(platform::Errorf("apn: wrong handshake status %s", resp->status));
    }
    logCarrying(loc);
    deadlineReader body(*resp->body, nullptr);
    closingReader rdr(body, [pipe] {
      pipe->closeWrite();
      pipe->closeRead();
    });
    pipeWriter wtr(pipe);
    auto r = o_.streamer->stream(resp->header.Get("X-Apn-Hello"), resp->header.Get("X-Apn-Frame-Encoding"),
                                 rdr, wtr);
    o_.logger->Infof("apn: carrying stopped");
    pipe->closeWrite();
    (void)resp->body->Close();
    return r;
  }

  void ServeHTTP(http::ResponseWriter& w, http::Request& r) override {
    if (!admit(w, r, false)) return;
    const std::string peer = r.header.Get("X-Apn-Hello");
    const std::string encoding = r.header.Get("X-Apn-Frame-Encoding");
    auto hijacked = w.Hijack();
    if (!hijacked) {
      o_.logger->Errorf("apn: server cannot hijack: %v", hijacked.error());
      release();
      return;
    }
    // Read on this handler's thread and written by the stream's writer, straight on the socket.
    std::shared_ptr<http::Conn> conn = http::DirectConn(std::move(*hijacked));
    conn->SetDeadline(std::nullopt);
    http::ChunkedReader chunks(*conn, kMaxMessage);
    deadlineReader rdr(chunks, [conn](TimePoint t) { conn->SetReadDeadline(t); });
    http::ChunkedWriter wtr(*conn);
    const auto key = addConn([conn] { (void)conn->Close(); });
    const auto finish = [&] {
      (void)wtr.Close();
      closeConn(key);
      release();
    };
    const std::string head = httpStreamReplyHead(std::chrono::system_clock::now(), o_.id, encoding);
    if (auto n = conn->Write(head); !n) {
      o_.logger->Errorf("apn: server hello error: %v", n.error());
      return finish();
    } else if (*n < head.size()) {
      o_.logger->Errorf("apn: server hello partial write %d of %d", *n, head.size());
      return finish();
    }
    std::array<char, 4> sig{};
    if (auto s = platform::io::ReadFull(rdr, sig); !s) {
      o_.logger->Errorf("apn: server hello error: %v", s.error());
      return finish();
    }
    if (sig != kSignature) {
      o_.logger->Errorf("apn: server hello error: %v", errBadSignature);
      return finish();
    }
    o_.logger->Infof("apn: server got connection from %s", peer);
    closingReader ending(rdr, [conn] { (void)conn->Close(); });
    logServed(peer, streamHere(peer, encoding, ending, wtr));
    finish();
  }
};

}  // namespace

Result<locator> parseLocator(std::string_view text) {
  auto u = PLATFORM_TRY(url::Parse(text));
  locator loc;
  if (u.Scheme == "apn") {
    loc.secure = false;
  } else if (u.Scheme == "apns") {
    loc.secure = true;
  } else {
    return Failf("apn: unrecognized url scheme, %s", u.Scheme);
  }
  loc.id = u.Username();
  const std::string& h = u.Host;
  const auto j = h.find('(');
  const auto i = h.rfind(')');
  if (j != std::string::npos && i != std::string::npos && i > j) {
    const std::string_view kind = std::string_view(h).substr(0, j);
    if (kind == "ws") {
      loc.transport = transportKind::websocket;
    } else if (kind == "http") {
      loc.transport = transportKind::httpStream;
    } else {
      return Failf("apn: unrecognized transport type, %s", kind);
    }
    loc.endpoint = h.substr(j + 1, i - j - 1) + u.Path;
  } else {
    loc.endpoint = h + u.Path;
  }
  return loc;
}

bool isWebsocketRequest(const http::Request& r) {
  return r.header.HasToken("Connection", "upgrade") && r.header.HasToken("Upgrade", "websocket");
}

bool transportCloser::addref() {
  std::lock_guard lock(mx_);
  if (closed_) return false;
  ++streamsCount_;
  return true;
}

void transportCloser::release() {
  std::lock_guard lock(mx_);
  if (--streamsCount_ == 0 && closed_) done_.notify_all();
}

std::uint64_t transportCloser::addConn(std::function<void()> closer) {
  std::lock_guard lock(mx_);
  const auto key = ++next_;
  conns_.emplace(key, std::move(closer));
  return key;
}

void transportCloser::closeConn(std::uint64_t key) {
  std::function<void()> closer;
  {
    std::lock_guard lock(mx_);
    auto it = conns_.find(key);
    if (it == conns_.end()) return;
    closer = std::move(it->second);
    conns_.erase(it);
  }
  closer();
}

void transportCloser::close() {
  std::map<std::uint64_t, std::function<void()>> conns;
  {
    std::lock_guard lock(mx_);
    if (closed_) return;
    closed_ = true;
    conns.swap(conns_);
  }
  for (auto& [key, closer] : conns) closer();
  std::unique_lock lock(mx_);
  done_.wait(lock, [&] { return streamsCount_ == 0; });
  closed_ = false;
}

std::unique_ptr<transport> newWebsocketTransport(transportOptions options) {
  return std::make_unique<websocketTransport>(std::move(options));
}

std::unique_ptr<transport> newHttpStreamTransport(transportOptions options) {
  return std::make_unique<httpStreamTransport>(std::move(options));
}

std::string httpStreamReplyHead(std::chrono::system_clock::time_point t, std::string_view id,
                                std::string_view encoding) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string date = platform::Sprintf("%s, %02d %s %04d %02d:%02d:%02d %s", kDays[tm.tm_wday],
                                             tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour,
                                             tm.tm_min, tm.tm_sec, tm.tm_zone ? tm.tm_zone : "");
  return platform::Sprintf(
      "HTTP/1.1 200 OK\r\nDate: %s\r\nTransfer-Encoding: chunked\r\n%s:%s\r\n%s:%s\r\n\r\n", date,
      "X-Apn-Hello", id, "X-Apn-Frame-Encoding", encoding);
}

}  // namespace ovmera::comm::apn
