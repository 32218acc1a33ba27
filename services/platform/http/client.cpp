#include "platform/http/client.h"

#include <openssl/evp.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/concurrency/blocking.h"
#include "platform/format.h"
#include "platform/http/detail/dialer.h"
#include "platform/http/detail/socket_io.h"
#include "platform/http/detail/stream.h"
#include "platform/http/errors.h"
#include "platform/text.h"

namespace platform::http {

const Error& ErrUseLastResponse = detail::Sentinel("http: use last response");

namespace {

using namespace detail;

constexpr std::size_t kBodyChunk = 32 * 1024;
constexpr int kMaxRedirects = 10;

const Error& ErrBodyClosed = detail::Sentinel("http: read on closed response body");

std::string Base64(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3), '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string BasicAuth(const URL& u) {
  return BasicAuthorization(u.user, u.password);
}

// ---- proxies ----

std::string Getenv2(const char* upper, const char* lower) {
  if (const char* v = std::getenv(upper); v != nullptr && *v != '\0') return v;
  if (const char* v = std::getenv(lower); v != nullptr) return v;
  return {};
}

bool IsLoopback(const std::string& host) {
  if (EqualFold(host, "localhost") || text::ToLower(host).ends_with(".localhost")) return true;
  error_code ec;
  const auto ip = asio::ip::make_address(host, ec);
  return !ec && ip.is_loopback();
}

// Whether one NO_PROXY entry covers host (with port, when the entry names one).
bool NoProxyMatches(std::string_view entry, const std::string& host, const std::string& port) {
  if (entry == "*") return true;
  std::string name(entry);
  std::string entry_port;
  if (auto hp = SplitHostPort(entry);
      hp && !hp->second.empty() && hp->second.find('/') == std::string::npos) {
    name = hp->first;
    entry_port = hp->second;
  }
  if (!entry_port.empty() && entry_port != port) return false;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  error_code ec;
  const auto ip = asio::ip::make_address(host, ec);
  if (const auto slash = name.find('/'); slash != std::string::npos) {
    if (ec) return false;
    try {
      if (ip.is_v4()) {
        const auto net = asio::ip::make_network_v4(name);
        return asio::ip::network_v4(ip.to_v4(), net.prefix_length()).canonical() == net.canonical();
      }
      const auto net = asio::ip::make_network_v6(name);
      return asio::ip::network_v6(ip.to_v6(), net.prefix_length()).canonical() == net.canonical();
    } catch (const std::exception&) {
      return false;  // not a range
    }
  }
  error_code ec2;
  const auto entry_ip = asio::ip::make_address(name, ec2);
  if (!ec2) return !ec && ip == entry_ip;
  const std::string h = text::ToLower(host);
  std::string n = text::ToLower(name);
  if (n.starts_with("*.")) n = n.substr(1);
  if (n.starts_with('.')) return h.ends_with(n);
  return h == n || h.ends_with("." + n);
}

Result<std::optional<URL>> ParseProxyURL(const std::string& text) {
  if (text.empty()) return std::optional<URL>();
  auto u = ParseURL(text);
  if (!u || u->scheme.empty() || u->host.empty()) {
    // "proxy:3128" without a scheme means http.
    u = ParseURL("http://" + text);
  }
  if (!u || u->host.empty()) return Failf("invalid proxy address %q", text);
  return std::optional<URL>(std::move(*u));
}

// ---- connections and their pool ----

// A blocking connection of the calling threads and the bytes read ahead of what was consumed: one reader and
// one writer may use it at once.
struct OwnConn {
  std::unique_ptr<Conn> conn;
  beast::flat_buffer buffer;
  // A caller's connection that can read and write without waiting: an operation that would wait is a
  // BlockingSection, so that a network thread calling the client has its other work done meanwhile.
  PollableConn* pollable = nullptr;
};

// Where an exchange's bytes go: a plain socket that the calling thread reads and writes itself (fd, with the
// bytes read ahead in *ahead), a blocking connection that it reads and writes itself (own: a caller's own,
// or one that a body writer shares with the response's reader), or else the strand of c (TLS).
struct Link {
  int fd = -1;
  beast::flat_buffer* ahead = nullptr;
  Connection* c = nullptr;
  std::shared_ptr<OwnConn> own;
};

struct PersistConn {
  // The connection: a plain socket of the client's own (raw), a blocking connection of the calling threads
  // (own), or one of the network threads (c).
  std::shared_ptr<RawSocket> raw;
  std::shared_ptr<OwnConn> own;
  std::shared_ptr<Connection> c;
  std::string key;
  bool absolute_form = false;  // plain requests through a proxy name the whole URL
  std::optional<URL> proxy;
  bool reused = false;
  TimePoint idle_since{};
  int socket = -1;  // the plain socket that the calling thread may read and write itself; -1: none

  bool open() const { return raw || own || c; }
  beast::flat_buffer& ahead() { return raw ? raw->buffer() : own ? own->buffer : c->buffer(); }
  // strand: another thread uses the connection too, so every operation runs on c's strand.
  Link IO(bool strand = false) {
    if (own) return {.ahead = &own->buffer, .own = own};
    return {strand ? -1 : socket, &ahead(), c.get()};
  }
  // Makes the connection one of the network threads, for another protocol over it.
  Result<void> Share() {
    if (own) {
      auto ahead = std::make_shared<OwnConn>();
      std::swap(ahead, own);
      c = ConnectionOf(std::move(ahead->conn));
      const std::size_t n = ahead->buffer.size();
      c->buffer().commit(asio::buffer_copy(c->buffer().prepare(n), ahead->buffer.data()));
      own.reset();
      socket = -1;
      return {};
    }
    if (!raw) return {};
    c = PLATFORM_TRY(raw->ToConnection());
    raw.reset();
    socket = PlainSocketOf(*c);
    return {};
  }
  // Makes the connection one that a body writer and the response's reader use from their own threads at
  // once: a plain socket stays read and written on those threads.
  Result<void> Own() {
    if (own) return {};
    PLATFORM_TRY(Share());
    auto o = std::make_shared<OwnConn>();
    const std::size_t n = c->buffer().size();
    o->buffer.commit(asio::buffer_copy(o->buffer.prepare(n), c->buffer().data()));
    c->buffer().clear();
    o->conn = DirectConn(std::make_unique<StreamConn>(std::move(c)));
    own = std::move(o);
    socket = -1;
    return {};
  }
  void Close() {
    if (raw) raw->Shutdown();
    if (own) (void)own->conn->Close();
    if (c) c->CloseAsync();
    raw.reset();
    own.reset();
    c.reset();
  }
};

// An idle connection is usable while nothing arrived on it: bytes or the end of the stream there mean the
// server closed it (or is about to), and a request sent on it would be lost.
bool Usable(PersistConn& pc) {
  if (pc.ahead().size() > 0) return false;
  if (pc.own) return true;  // nothing to look at without reading
  const int fd = pc.raw ? pc.raw->fd() : pc.c->stream().impl().NativeHandle();
  if (fd < 0) return true;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

// Methods that may be sent again when a connection fails after the request went out.
bool Idempotent(const Request& req) {
  return req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS" || req.method == "TRACE" ||
         req.header.Has("Idempotency-Key") || req.header.Has("X-Idempotency-Key");
}

// A text buffer of the calling thread, its capacity kept from one use to the next. One asked for while the
// thread's own is in use (a wait that runs another exchange on this thread) is a fresh one.
class ThreadText {
 public:
  ThreadText() : shared_(!std::exchange(Slot().busy, true)) {}
  ~ThreadText() {
    if (!shared_) return;
    slot& s = Slot();
    s.busy = false;
    // A rare large head does not stay with the thread.
    if (s.text.capacity() > kKeptCapacity) s.text = std::string();
    s.text.clear();
  }
  ThreadText(const ThreadText&) = delete;
  ThreadText& operator=(const ThreadText&) = delete;

  std::string& text() { return shared_ ? Slot().text : own_; }

 private:
  static constexpr std::size_t kKeptCapacity = 16 * 1024;
  struct slot {
    std::string text;
    bool busy = false;
  };
  static slot& Slot() {
    thread_local slot s;
    return s;
  }

  const bool shared_;
  std::string own_;
};

class Pool {
 public:
  Pool(int max_idle, int max_per_host, Duration idle_timeout)
      : max_idle_(max_idle),
        max_per_host_(max_per_host > 0 ? max_per_host : 2),
        idle_timeout_(idle_timeout) {}

  // The most recently used idle connection for key that still looks usable; with local, one of the calling
  // network thread's own first (its work then stays on this thread).
  std::optional<PersistConn> Get(const std::string& key, bool local = false) {
    for (;;) {
      auto pc = Take(key, local);
      if (!pc || Usable(*pc)) return pc;
      pc->Close();
    }
  }

  std::optional<PersistConn> Take(const std::string& key, bool local) {
    std::vector<PersistConn> expired;
    std::optional<PersistConn> out;
    {
      std::lock_guard lock(mu_);
      PruneLocked(expired);
      auto it = idle_.find(key);
      if (it != idle_.end() && !it->second.empty()) {
        auto& list = it->second;
        // The most recently used is the likeliest to be alive.
        auto chosen = std::prev(list.end());
        if (local) {
          for (auto pc = list.rbegin(); pc != list.rend(); ++pc) {
            if (pc->c && pc->c->strand().get_inner_executor().running_in_this_thread()) {
              chosen = std::prev(pc.base());
              break;
            }
          }
        }
        out = std::move(*chosen);
        list.erase(chosen);
        if (list.empty()) EraseLocked(it);
        --total_;
      }
    }
    for (auto& pc : expired) pc.Close();
    if (out) out->reused = true;
    return out;
  }

  void Put(PersistConn pc) {
    std::vector<PersistConn> dropped;
    {
      std::lock_guard lock(mu_);
      PruneLocked(dropped);
      auto& list = ListLocked(pc.key);
      if (static_cast<int>(list.size()) >= max_per_host_ || closed_) {
        dropped.push_back(std::move(pc));
      } else {
        pc.idle_since = Clock::now();
        list.push_back(std::move(pc));
        ++total_;
        if (max_idle_ > 0 && total_ > static_cast<std::size_t>(max_idle_)) EvictOldestLocked(dropped);
      }
    }
    for (auto& d : dropped) d.Close();
  }

  void CloseIdle() {
    Idle all;
    {
      std::lock_guard lock(mu_);
      all.swap(idle_);
      total_ = 0;
    }
    for (auto& [key, list] : all) {
      for (auto& pc : list) pc.Close();
    }
  }

  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return total_;
  }

  bool Has(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = idle_.find(key);
    return it != idle_.end() && !it->second.empty();
  }

 private:
  void PruneLocked(std::vector<PersistConn>& out) {
    if (idle_timeout_ <= Duration::zero()) return;
    const auto limit = Clock::now() - std::chrono::duration_cast<Clock::duration>(idle_timeout_);
    for (auto it = idle_.begin(); it != idle_.end();) {
      auto& list = it->second;
      // Oldest first: the expired ones are a prefix.
      const auto live =
          std::find_if(list.begin(), list.end(), [&](const PersistConn& pc) { return pc.idle_since > limit; });
      for (auto pc = list.begin(); pc != live; ++pc) out.push_back(std::move(*pc));
      total_ -= static_cast<std::size_t>(live - list.begin());
      list.erase(list.begin(), live);
      const auto next = std::next(it);
      if (list.empty()) EraseLocked(it);
      it = next;
    }
  }

  void EvictOldestLocked(std::vector<PersistConn>& out) {
    auto oldest = idle_.end();
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (oldest == idle_.end() || it->second.front().idle_since < oldest->second.front().idle_since)
        oldest = it;
    }
    if (oldest == idle_.end()) return;
    out.push_back(std::move(oldest->second.front()));
    oldest->second.erase(oldest->second.begin());
    if (oldest->second.empty()) EraseLocked(oldest);
    --total_;
  }

  // Idle connections per key, oldest first.
  using Idle = std::map<std::string, std::vector<PersistConn>, std::less<>>;

  // The list of key, made when it has none from the node of the last list emptied: a connection that goes
  // back and forth between a request and the pool costs no node, key or list of its own each time.
  std::vector<PersistConn>& ListLocked(const std::string& key) {
    if (auto it = idle_.find(key); it != idle_.end()) return it->second;
    if (spare_.empty()) return idle_[key];
    spare_.key() = key;
    return idle_.insert(std::move(spare_)).position->second;
  }

  // Removes an empty list, keeping its node for the next ListLocked.
  void EraseLocked(Idle::iterator it) {
    if (spare_.empty()) {
      spare_ = idle_.extract(it);
    } else {
      idle_.erase(it);
    }
  }

  mutable std::mutex mu_;
  int max_idle_;
  int max_per_host_;
  Duration idle_timeout_;
  bool closed_ = false;
  std::size_t total_ = 0;
  Idle idle_;
  Idle::node_type spare_;
};

// The longest field name or value a response may have.
constexpr std::size_t kMaxResponseFieldBytes = 65533;

// The response parser: builds the head's header directly (no field container of its own to copy from) and
// hands body bytes to the buffer set in body(), as Beast's buffer_body does. Trailer fields are kept apart.
class ResponseParser final : public bhttp::basic_parser<false> {
 public:
  int status() const { return status_; }
  std::string_view reason() const { return reason_; }
  int version() const { return version_; }
  Header& header() { return header_; }
  const Header& trailers() const { return trailers_; }
  // Where the next body bytes go: data and size advance past each byte stored.
  bhttp::buffer_body::value_type& body() { return body_; }

 private:
  void on_request_impl(bhttp::verb, beast::string_view, beast::string_view, int, error_code& ec) override {
    ec = bhttp::error::bad_version;
  }
  void on_response_impl(int code, beast::string_view reason, int version, error_code&) override {
    status_ = code;
    reason_.assign(reason.data(), reason.size());
    version_ = version;
  }
  void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value, error_code& ec) override {
    if (name.size() > kMaxResponseFieldBytes || value.size() > kMaxResponseFieldBytes) {
      ec = bhttp::error::header_limit;
      return;
    }
    std::string_view v(value.data(), value.size());
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    (header_done_ ? trailers_ : header_).Add(std::string_view(name.data(), name.size()), std::string(v));
  }
  void on_header_impl(error_code& ec) override {
    ec = {};
    header_done_ = true;
  }
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code& ec) override { ec = {}; }
  std::size_t on_body_impl(beast::string_view body, error_code& ec) override { return Store(body, ec); }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code& ec) override {
    return Store(body, ec);
  }
  void on_finish_impl(error_code& ec) override { ec = {}; }

  std::size_t Store(beast::string_view bytes, error_code& ec) {
    if (body_.data == nullptr) {
      ec = bhttp::error::need_buffer;
      return 0;
    }
    const std::size_t n = std::min(bytes.size(), body_.size);
    std::memcpy(body_.data, bytes.data(), n);
    body_.data = static_cast<char*>(body_.data) + n;
    body_.size -= n;
    ec = n == bytes.size() ? error_code() : error_code(bhttp::error::need_buffer);
    return n;
  }

  int status_ = 0;
  std::string reason_;
  int version_ = 11;
  Header header_;
  Header trailers_;
  bool header_done_ = false;
  bhttp::buffer_body::value_type body_;
};

const Error& ErrShortWrite = detail::Sentinel("short write");

// A blocking connection's operation bounded by ctx, whose end closes the connection (of no further use then);
// a SyncReadStream for Beast's blocking parsers, with an optional deadline on its reads.
class ConnOp {
 public:
  ConnOp(const std::shared_ptr<OwnConn>& own, const Context& ctx,
         std::optional<TimePoint> deadline = std::nullopt)
      : conn_(*own->conn),
        pollable_(own->pollable),
        ctx_(ctx),
        deadline_(deadline),
        abort_(std::make_shared<Abort>()) {
    if (deadline_) conn_.SetReadDeadline(deadline_);
    abort_->own = own;
    registration_ = ctx.OnDone([abort = abort_] {
      std::lock_guard lock(abort->mu);
      if (abort->own) (void)abort->own->conn->Close();
    });
  }
  ~ConnOp() {
    {
      std::lock_guard lock(abort_->mu);
      abort_->own.reset();
    }
    registration_.Reset();
    if (deadline_) conn_.SetReadDeadline(std::nullopt);
  }
  ConnOp(const ConnOp&) = delete;
  ConnOp& operator=(const ConnOp&) = delete;

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, error_code& ec) {
    const auto b = FirstBuffer<asio::mutable_buffer>(buffers);
    ec = {};
    if (b.size() == 0) return 0;
    const std::span out(static_cast<char*>(b.data()), b.size());
    auto n = [&]() -> Result<std::size_t> {
      if (pollable_ == nullptr) return conn_.Read(out);
      if (auto got = pollable_->TryRead(out)) return std::move(*got);
      BlockingSection waiting;
      return conn_.Read(out);
    }();
    if (!n) {
      err_ = n.error();
      ec = Is(n.error(), ErrTimeout) ? asio::error::timed_out : asio::error::connection_reset;
      return 0;
    }
    if (*n == 0) ec = asio::error::eof;
    return *n;
  }
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    return ReadSomeOrThrow(*this, buffers);
  }

  Result<void> WriteAll(std::string_view data) {
    while (!data.empty()) {
      auto n = [&]() -> Result<std::size_t> {
        if (pollable_ == nullptr) return conn_.Write(data);
        if (auto put = pollable_->TryWrite(data)) return std::move(*put);
        BlockingSection waiting;
        return conn_.Write(data);
      }();
      if (!n) return Fail(ErrorOf(n.error()));
      if (*n == 0) return Fail(ErrorOf(ErrShortWrite));
      data.remove_prefix(std::min(*n, data.size()));
    }
    return {};
  }
  // The error of a failed operation: ctx's when it ended it, else the connection's.
  Error ErrorOf(const error_code& ec) const { return ErrorOf(err_ ? *err_ : NetError(ec)); }
  Error ErrorOf(const Error& err) const {
    if (auto e = ctx_.Err()) return *e;
    return err;
  }

 private:
  // The connection a context's end closes while the operation runs; nothing once it is over (the callback
  // may still run then, and the connection be idle in the pool).
  struct Abort {
    std::mutex mu;
    std::shared_ptr<OwnConn> own;
  };

  Conn& conn_;
  PollableConn* pollable_;
  const Context& ctx_;
  std::optional<TimePoint> deadline_;
  std::optional<Error> err_;
  std::shared_ptr<Abort> abort_;
  DoneRegistration registration_;
};

// Sends the pieces as one write: gathered into one system call on a plain socket, joined otherwise.
Result<void> Send(const Link& l, const Context& ctx, std::span<iovec> pieces) {
  if (l.own) {
    ConnOp op(l.own, ctx);
    if (pieces.size() == 1) {
      return op.WriteAll(std::string_view(static_cast<const char*>(pieces[0].iov_base), pieces[0].iov_len));
    }
    std::string joined;
    for (const iovec& v : pieces) joined.append(static_cast<const char*>(v.iov_base), v.iov_len);
    return op.WriteAll(joined);
  }
  if (l.fd >= 0) {
    SocketOp op(l.fd, &ctx, std::nullopt);
    if (const error_code ec = op.WriteAll(pieces)) return Fail(op.ErrorOf(ec));
    return {};
  }
  if (pieces.size() == 1) {
    return l.c->WriteAll(std::string_view(static_cast<const char*>(pieces[0].iov_base), pieces[0].iov_len),
                         &ctx, std::nullopt);
  }
  std::string joined;
  for (const iovec& v : pieces) joined.append(static_cast<const char*>(v.iov_base), v.iov_len);
  return l.c->WriteAll(joined, &ctx, std::nullopt);
}

// Reads the response head, which is not there yet: the wait comes before the first read.
Result<void> ReadHeader(const Link& l, ResponseParser& p, const Context& ctx,
                        std::optional<TimePoint> deadline) {
  if (l.own) {
    ConnOp op(l.own, ctx, deadline);
    error_code ec;
    bhttp::read_header(op, *l.ahead, p, ec);
    if (ec) return Fail(op.ErrorOf(ec));
    return {};
  }
  if (l.fd >= 0) {
    SocketOp op(l.fd, &ctx, deadline, /*wait_first=*/true);
    error_code ec;
    bhttp::read_header(op, *l.ahead, p, ec);
    if (ec) return Fail(op.ErrorOf(ec));
    return {};
  }
  PLATFORM_TRY(l.c->Await(&ctx, deadline, [c = l.c, p = &p](auto handler) {
    bhttp::async_read_header(c->stream(), c->buffer(), *p, std::move(handler));
  }));
  return {};
}

// ReadHeader of a connection of the network threads without a waiting thread: the head is read on c's
// strand, ctx's end or the deadline close the connection as they do for ReadHeader, and done runs on c's
// network thread outside the strand.
void ReadHeaderAsync(std::shared_ptr<Connection> c, ResponseParser& p, const Context& ctx,
                     std::optional<TimePoint> deadline, std::move_only_function<void(Result<void>)> done) {
  struct State {
    State(std::shared_ptr<Connection> conn, ResponseParser& parser, Context context,
          std::move_only_function<void(Result<void>)> fn)
        : c(std::move(conn)), p(parser), ctx(std::move(context)), timer(c->strand()), done(std::move(fn)) {}
    std::shared_ptr<Connection> c;
    ResponseParser& p;
    Context ctx;
    asio::steady_timer timer;
    DoneRegistration registration;
    int aborted_by = 0;  // 1: the context ended, 2: the deadline passed
    bool over = false;
    std::move_only_function<void(Result<void>)> done;

    void Abort(int by) {
      if (over || aborted_by != 0) return;
      aborted_by = by;
      c->CloseNow();
    }
  };
  auto st = std::make_shared<State>(std::move(c), p, ctx, std::move(done));
  asio::post(st->c->strand(), [st, deadline] {
    if (deadline) {
      st->timer.expires_at(*deadline);
      st->timer.async_wait([st](error_code ec) {
        if (!ec) st->Abort(2);
      });
    }
    st->registration = st->ctx.OnDone([weak = std::weak_ptr<State>(st)] {
      if (auto s = weak.lock()) asio::post(s->c->strand(), [s] { s->Abort(1); });
    });
    bhttp::async_read_header(st->c->stream(), st->c->buffer(), st->p, [st](error_code ec, std::size_t) {
      st->over = true;
      st->timer.cancel();
      st->registration.Reset();
      Result<void> r;
      if (st->aborted_by == 1) {
        r = Fail(st->ctx.Err().value_or(ErrCanceled));
      } else if (st->aborted_by == 2) {
        r = Fail(ErrTimeout);
      } else if (ec) {
        r = Fail(NetError(ec));
      }
      asio::defer(st->c->strand().get_inner_executor(), [st, r = std::move(r)]() mutable {
        auto fn = std::move(st->done);
        fn(std::move(r));
      });
    });
  });
}

// A read of body bytes asks for at most what the read-ahead buffer has room for, and for 512 bytes when it
// has less: room is made first, or a large body arrives in pieces of 512 bytes.
constexpr std::size_t kBodyReadAhead = 64 << 10;

// Reads some of the body into the parser's buffer; bytes already read ahead are parsed without a read.
Result<void> ReadBody(const Link& l, ResponseParser& p, const Context& ctx) {
  if (l.own) {
    l.ahead->reserve(kBodyReadAhead);
    ConnOp op(l.own, ctx);
    error_code ec;
    bhttp::read_some(op, *l.ahead, p, ec);
    if (ec && ec != bhttp::error::need_buffer) return Fail(op.ErrorOf(ec));
    return {};
  }
  if (l.fd >= 0) {
    l.ahead->reserve(kBodyReadAhead);
    SocketOp op(l.fd, &ctx, std::nullopt);
    error_code ec;
    bhttp::read_some(op, *l.ahead, p, ec);
    if (ec && ec != bhttp::error::need_buffer) return Fail(op.ErrorOf(ec));
    return {};
  }
  PLATFORM_TRY(l.c->Await(&ctx, std::nullopt, [c = l.c, p = &p](auto handler) {
    c->buffer().reserve(kBodyReadAhead);
    bhttp::async_read_some(c->stream(), c->buffer(), *p,
                           [handler = std::move(handler)](error_code ec, std::size_t n) mutable {
                             if (ec == bhttp::error::need_buffer) ec = {};
                             handler(ec, n);
                           });
  }));
  return {};
}

// A request body being written beside the response. The connection is free for another request only when
// both the body and the response are done; whichever ends last hands it on.
struct BodyWriter {
  std::mutex mu;
  bool done = false;
  bool ok = false;
  std::optional<PersistConn> parked;  // the connection, when the response ended first
  std::shared_ptr<Pool> pool;

  void Done(bool written, Conn& c) {
    std::optional<PersistConn> pc;
    {
      std::lock_guard lock(mu);
      done = true;
      ok = written;
      pc = std::move(parked);
    }
    if (!written) (void)c.Close();  // the response cannot be complete either
    if (pc && written) pool->Put(std::move(*pc));
  }
  // True when the response's end may hand the connection on now; false when the writer will (or failed).
  bool TakeOver(PersistConn& pc, bool keep) {
    std::lock_guard lock(mu);
    if (!done) {
      if (keep) parked = std::move(pc);
      return false;
    }
    return ok;
  }
};

// The body of a response, read from its connection; the connection goes back to the pool at the end.
class ResponseBody final : public io::ReadCloser {
 public:
  ResponseBody(std::shared_ptr<Pool> pool, PersistConn pc, std::unique_ptr<ResponseParser> parser,
               Context ctx, bool keep_alive, std::shared_ptr<BodyWriter> writer = nullptr,
               std::shared_ptr<Header> trailer = nullptr)
      : trailer_(std::move(trailer)),
        pool_(std::move(pool)),
        pc_(std::move(pc)),
        parser_(std::move(parser)),
        ctx_(std::move(ctx)),
        keep_alive_(keep_alive),
        writer_(std::move(writer)) {
    if (parser_->is_done()) Finish();
  }
  ~ResponseBody() override { (void)Close(); }

  Result<std::size_t> Read(std::span<char> out) override {
    if (closed_) return Fail(ErrBodyClosed);
    if (done_ || out.empty()) return 0;
    for (;;) {
      auto& body = parser_->body();
      body.data = out.data();
      body.size = out.size();
      body.more = true;
      auto r = ReadBody(pc_.IO(writer_ != nullptr), *parser_, ctx_);
      const std::size_t n = out.size() - parser_->body().size;
      if (!r) {
        // A body without a length ends with its connection.
        if (!parser_->is_done() && Is(r.error(), ErrClosed) && ctx_.Err()) return Fail(*ctx_.Err());
        Abort();
        return Fail(r.error());
      }
      if (parser_->is_done()) Finish();
      if (n > 0 || done_) return n;
    }
  }

  Result<void> Close() override {
    if (closed_) return {};
    closed_ = true;
    if (!done_) Abort();
    return {};
  }

 private:
  void Finish() {
    done_ = true;
    if (trailer_) {
      for (const auto& [name, values] : parser_->trailers()) {
        for (const auto& v : values) trailer_->Add(name, v);
      }
    }
    if (writer_ && pc_.open() && !writer_->TakeOver(pc_, keep_alive_)) {
      pc_.Close();  // not parked: the body failed, or the connection is not kept
      return;
    }
    if (keep_alive_ && pc_.open()) {
      pool_->Put(std::move(pc_));
    }
    pc_.Close();
  }
  void Abort() {
    done_ = true;
    pc_.Close();
  }

  std::shared_ptr<Header> trailer_;
  std::shared_ptr<Pool> pool_;
  PersistConn pc_;
  std::unique_ptr<ResponseParser> parser_;
  Context ctx_;
  bool keep_alive_;
  std::shared_ptr<BodyWriter> writer_;
  bool done_ = false;
  bool closed_ = false;
};

// A failure on a reused connection before the server answered anything: the server closed it while idle.
struct RetryableError final : ErrorImpl {
  explicit RetryableError(Error e) : cause(std::move(e)) {}
  std::string Message() const override { return cause.Message(); }
  const Error* Unwrap() const override { return &cause; }
  Error cause;
};

class TransportImpl final : public HTTPTransport,
                            public ConnDialer,
                            public std::enable_shared_from_this<TransportImpl> {
 public:
  explicit TransportImpl(TransportConfig config)
      : config_(std::move(config)),
        pool_(std::make_shared<Pool>(config_.max_idle_conns, config_.max_idle_conns_per_host,
                                     config_.idle_conn_timeout)) {
    if (config_.max_response_header_bytes <= 0) config_.max_response_header_bytes = kDefaultMaxHeaderBytes;
  }

  Result<Response> RoundTrip(Request& req) override {
    PLATFORM_TRY(CheckTarget(req));
    Replay replay;
    PLATFORM_TRY(Rewindable(req, true, replay));
    bool fresh = false;
    for (;;) {
      auto r = Attempt(req, fresh);
      if (r || fresh || As<RetryableError>(r.error()) == nullptr || req.ctx.Err()) {
        if (!r) {
          if (auto* retry = As<RetryableError>(r.error())) return Fail(retry->cause);
        }
        return r;
      }
      // The idle connection was dead: once more on a new one, when the body can be sent again.
      if (!Rewindable(req, false, replay)) return Fail(As<RetryableError>(r.error())->cause);
      fresh = true;
    }
  }

  // The exchange of RoundTrip with the wait for the response head left to the network threads; a caller's
  // own connection, or a body written beside the response, is waited for on the calling thread.
  void RoundTripAsync(Request& req, RoundTripDone done) override {
    if (auto ok = CheckTarget(req); !ok) return done(Fail(ok.error()));
    if (req.full_duplex && HasBody(req) && req.content_length < 0) return done(RoundTrip(req));
    auto op = std::make_shared<AsyncRound>();
    op->t = shared_from_this();
    op->req = &req;
    op->done = std::move(done);
    if (auto ok = Rewindable(req, true, op->replay); !ok) return Settle(std::move(op), Fail(ok.error()));
    AttemptAsync(std::move(op));
  }

  Result<std::shared_ptr<Connection>> DialFor(const Request& req) override {
    auto pc = PLATFORM_TRY(GetConn(req, true, true));
    PLATFORM_TRY(pc.Share());
    return std::move(pc.c);
  }

  void CloseIdleConnections() override { pool_->CloseIdle(); }
  std::size_t IdleConnections() const override { return pool_->Size(); }

 private:
  // Where a request's connection goes, and the key of the connections kept for it.
  struct Target {
    std::string addr;
    std::optional<URL> proxy;
    std::string key;
  };
  // What sending a request's body again takes.
  struct Replay {
    bool has_body = false;
    std::optional<std::int64_t> start;  // where a seekable body began
  };

  // At the first call, notes what the body is; later, makes it ready to be sent again (a fresh copy from
  // get_body, or the same body seeked back), or fails when it cannot be.
  static Result<void> Rewindable(Request& req, bool first, Replay& replay) {
    if (first) {
      replay.has_body = HasBody(req);
      if (auto* s = dynamic_cast<io::Seeker*>(req.body.get());
          replay.has_body && s != nullptr && !req.get_body) {
        if (auto pos = s->Seek(0, io::Whence::kCurrent)) replay.start = *pos;
      }
      return {};
    }
    if (!replay.has_body) return {};
    if (req.get_body) {
      req.body = PLATFORM_TRY(req.get_body());
      return {};
    }
    // A body of unknown length went to its writer task and is gone from req.
    auto* s = dynamic_cast<io::Seeker*>(req.body.get());
    if (s == nullptr || !replay.start) return Failf("http: request body cannot be sent again");
    PLATFORM_TRY(s->Seek(*replay.start, io::Whence::kStart));
    return {};
  }

  static Result<void> CheckTarget(const Request& req) {
    if (req.url.scheme != "http" && req.url.scheme != "https") {
      return Failf("unsupported protocol scheme %q", req.url.scheme);
    }
    if (req.url.host.empty()) return Failf("http: no Host in request URL");
    return {};
  }

  Result<Response> Attempt(Request& req, bool fresh) {
    std::shared_ptr<BodyWriter> writer;
    PersistConn pc = PLATFORM_TRY(Open(req, fresh, writer));
    return Receive(req, std::move(pc), std::move(writer));
  }

  // A connection with the request sent on it.
  // local: an idle connection of the calling network thread's own is preferred.
  // target: where req goes, when the caller has already worked it out.
  Result<PersistConn> Open(Request& req, bool fresh, std::shared_ptr<BodyWriter>& writer, bool local = false,
                           Result<Target>* target = nullptr) {
    auto got = GetConn(req, fresh, false, local, target);
    if (!got) {
      if (req.ctx.Err()) return Fail(WithKind(std::move(got).error(), ErrCanceledWaitingForConnection));
      return Fail(std::move(got).error());
    }
    PersistConn pc = std::move(*got);
    auto wrote = WriteRequest(pc, req, writer);
    if (!wrote) {
      pc.Close();
      // The request did not get out whole, so the server cannot have acted on it.
      if (pc.reused && !req.ctx.Err()) return Fail(Error::Make<RetryableError>(wrote.error()));
      return Fail(CtxOr(req, wrote.error()));
    }
    return pc;
  }

  // Reads the response head on the calling thread.
  Result<Response> Receive(Request& req, PersistConn pc, std::shared_ptr<BodyWriter> writer) {
    auto parser = NewParser(req);
    for (;;) {
      auto r = ReadHeader(pc.IO(writer != nullptr), *parser, req.ctx,
                          After(Clock::now(), config_.response_header_timeout));
      if (!r) return Fail(HeadError(pc, req, r.error(), *parser));
      if (!Interim(*parser)) break;
      parser = NewParser(req);  // an interim answer: the real one follows
    }
    return MakeResponse(req, std::move(pc), std::move(parser), std::move(writer));
  }

  // One RoundTripAsync: its request, the connection in use and the parser of the head awaited.
  struct AsyncRound {
    std::shared_ptr<TransportImpl> t;
    Request* req = nullptr;
    RoundTripDone done;
    Replay replay;
    bool fresh = false;
    bool blocking = false;  // the attempt runs on a thread that may block
    PersistConn pc;
    std::unique_ptr<ResponseParser> parser;
  };

  // Ends the round as RoundTrip ends an attempt: once more on a new connection when an idle one was dead.
  void Settle(std::shared_ptr<AsyncRound> op, Result<Response> r) {
    if (!r) {
      if (const auto* retry = As<RetryableError>(r.error())) {
        if (!op->fresh && !op->req->ctx.Err() && Rewindable(*op->req, false, op->replay)) {
          op->fresh = true;
          return AttemptAsync(std::move(op));
        }
        Error cause = retry->cause;
        r = Fail(std::move(cause));
      }
    }
    auto done = std::move(op->done);
    op.reset();
    done(std::move(r));
  }

  void AttemptAsync(std::shared_ptr<AsyncRound> op) {
    Request& req = *op->req;
    // Dialling waits (name, connect, TLS, a proxy's tunnel): a thread that may block does it, not the
    // caller's network thread, unless the dial is one a handler's thread makes itself.
    auto target = TargetOf(req);
    if (!std::exchange(op->blocking, false) && MustDial(target, op->fresh) && !DialsHere(req, target)) {
      op->blocking = true;
      return RunBlocking([t = shared_from_this(), op]() mutable { t->AttemptAsync(std::move(op)); });
    }
    std::shared_ptr<BodyWriter> writer;
    auto pc = Open(req, op->fresh, writer, /*local=*/true, &target);
    if (!pc) return Settle(std::move(op), Fail(pc.error()));
    if (pc->own || writer) return Settle(std::move(op), Receive(req, std::move(*pc), std::move(writer)));
    if (auto shared = pc->Share(); !shared) {
      pc->Close();
      return Settle(std::move(op), Fail(shared.error()));
    }
    op->pc = std::move(*pc);
    op->parser = NewParser(req);
    AwaitHead(std::move(op));
  }

  void AwaitHead(std::shared_ptr<AsyncRound> op) {
    auto c = op->pc.c;
    ReadHeaderAsync(std::move(c), *op->parser, op->req->ctx,
                    After(Clock::now(), config_.response_header_timeout), [op](Result<void> r) {
                      Request& req = *op->req;
                      TransportImpl& t = *op->t;
                      if (!r) return t.Settle(op, Fail(HeadError(op->pc, req, r.error(), *op->parser)));
                      if (Interim(*op->parser)) {
                        op->parser = t.NewParser(req);
                        return t.AwaitHead(op);
                      }
                      auto resp = t.MakeResponse(req, std::move(op->pc), std::move(op->parser), nullptr);
                      t.Settle(op, std::move(resp));
                    });
  }

  std::unique_ptr<ResponseParser> NewParser(const Request& req) const {
    auto parser = std::make_unique<ResponseParser>();
    parser->header_limit(
        static_cast<std::uint32_t>(std::min<std::int64_t>(config_.max_response_header_bytes, UINT32_MAX)));
    parser->body_limit(boost::none);
    if (req.method == "HEAD") parser->skip(true);
    return parser;
  }

  // A 1xx answer other than 101.
  static bool Interim(const ResponseParser& p) {
    const int status = p.status();
    return status >= 100 && status < 200 && status != 101;
  }

  // The failure of a head that did not come; the connection is closed.
  static Error HeadError(PersistConn& pc, const Request& req, const Error& err, const ResponseParser& p) {
    const bool reused = pc.reused;
    pc.Close();
    // It may have been acted on: only a request that may be repeated is.
    if (reused && !p.got_some() && !req.ctx.Err() && !Is(err, ErrTimeout) && Idempotent(req)) {
      return Error::Make<RetryableError>(err);
    }
    if (Is(err, ErrTimeout)) return ErrResponseHeaderTimeout;
    return CtxOr(req, Errorf("read response: %w", err));
  }

  Result<Response> MakeResponse(const Request& req, PersistConn pc, std::unique_ptr<ResponseParser> parser,
                                std::shared_ptr<BodyWriter> writer) {
    Response resp;
    resp.status_code = parser->status();
    resp.status = std::to_string(resp.status_code);
    resp.status += ' ';
    resp.status += parser->reason();
    resp.proto_major = parser->version() / 10;
    resp.proto_minor = parser->version() % 10;
    resp.header = std::move(parser->header());
    for (const auto& name : resp.header.Names("Trailer")) resp.trailer->Declare(name);
    if (pc.c) {
      resp.tls = pc.c->info().tls;
    } else if (const TLSState* tls = pc.own ? pc.own->conn->TLS() : nullptr) {
      resp.tls = std::make_shared<TLSState>(*tls);
    }
    resp.url = req.url;
    const bool no_body = req.method == "HEAD" || resp.status_code == 204 || resp.status_code == 304;
    if (no_body) {
      resp.content_length = req.method == "HEAD" && parser->content_length()
                                ? static_cast<std::int64_t>(*parser->content_length())
                                : 0;
    } else if (parser->chunked()) {
      resp.content_length = -1;
    } else if (auto cl = parser->content_length()) {
      resp.content_length = static_cast<std::int64_t>(*cl);
    } else {
      resp.content_length = -1;
    }
    // A request that said "Connection: close" in its own header ends the connection as req.close does: the
    // server closes it, which a caller's connection would not show while it waits idle.
    const bool keep = parser->keep_alive() && !config_.disable_keep_alives && !req.close &&
                      !req.header.HasToken("Connection", "close") && resp.status_code != 101;
    if (resp.status_code == 101) {
      // The connection now speaks another protocol; its owner is whoever reads the body.
      resp.body =
          std::make_unique<ResponseBody>(pool_, std::move(pc), std::move(parser), req.ctx, false, writer);
      return resp;
    }
    const bool chunked = parser->chunked();
    resp.body = std::make_unique<ResponseBody>(pool_, std::move(pc), std::move(parser), req.ctx, keep, writer,
                                               chunked ? resp.trailer : nullptr);
    return resp;
  }

  static Error CtxOr(const Request& req, Error err) {
    if (auto e = req.ctx.Err()) return *e;
    return err;
  }

  static std::string HostHeader(const Request& req) { return req.host.empty() ? req.url.Host() : req.host; }

  // Appends the request's head to head.
  void RequestHead(const PersistConn& pc, const Request& req, std::string& head) const {
    // Built in place: the fields are most of a request, and a temporary per field would cost each a copy.
    head.reserve(256);
    head.append(req.method).append(1, ' ');
    if (pc.absolute_form) {
      URL u = req.url;
      u.user.clear();
      u.password.clear();
      u.has_password = false;
      u.fragment.clear();
      head += u.String();
    } else {
      head += req.url.RequestURI();
    }
    head.append(" HTTP/1.1\r\nHost: ").append(HostHeader(req)).append("\r\n");
    for (const auto& [name, values] : req.header) {
      if (name == "Host" || name == "Content-Length" || name == "Transfer-Encoding") continue;
      for (const auto& v : values) head.append(name).append(": ").append(v).append("\r\n");
    }
    if (!req.header.Has("Authorization") && !req.url.user.empty())
      head += "Authorization: " + BasicAuth(req.url) + "\r\n";
    if (pc.absolute_form && pc.proxy && !pc.proxy->user.empty() && !req.header.Has("Proxy-Authorization")) {
      head += "Proxy-Authorization: " + BasicAuth(*pc.proxy) + "\r\n";
    }
    if (HasBody(req) && req.content_length < 0) {
      head += "Transfer-Encoding: chunked\r\n";
    } else if (HasBody(req)) {
      head += "Content-Length: " + std::to_string(req.content_length) + "\r\n";
    } else if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
      head += "Content-Length: 0\r\n";
    }
    if ((config_.disable_keep_alives || req.close) && !req.header.HasToken("Connection", "close")) {
      head += "Connection: close\r\n";
    }
    head += "\r\n";
  }

  static bool HasBody(const Request& req) { return req.body && req.content_length != 0; }

  // Writes head (or nothing) and then the body: content_length bytes of it, or all of it chunked when the
  // length is -1. The head goes out with the first piece of the body, in one write.
  static Result<void> WriteBody(const Link& l, const Context& ctx, std::string_view head, io::Reader& body,
                                std::int64_t content_length) {
    const bool chunked = content_length < 0;
    const auto chunk = static_cast<std::int64_t>(kBodyChunk);
    std::string buf(static_cast<std::size_t>(chunked ? chunk : std::min(chunk, content_length)), '\0');
    std::int64_t sent = 0;
    for (;;) {
      std::size_t want = buf.size();
      if (!chunked) want = static_cast<std::size_t>(std::min<std::int64_t>(want, content_length - sent));
      std::size_t n = 0;
      if (want > 0) {
        auto r = body.Read(std::span(buf.data(), want));
        if (!r) return Failf("http: read request body: %w", r.error());
        n = *r;
      }
      char size_line[24];
      const auto piece = [](const char* data, std::size_t len) {
        return iovec{const_cast<char*>(data), len};
      };
      iovec pieces[4];
      std::size_t count = 0;
      pieces[count++] = piece(head.data(), head.size());
      head = {};
      if (chunked && n > 0) {
        const int len = std::snprintf(size_line, sizeof(size_line), "%zx\r\n", n);
        pieces[count++] = piece(size_line, static_cast<std::size_t>(len));
        pieces[count++] = piece(buf.data(), n);
        pieces[count++] = piece("\r\n", 2);
      } else if (chunked) {
        pieces[count++] = piece("0\r\n\r\n", 5);
      } else {
        pieces[count++] = piece(buf.data(), n);
      }
      PLATFORM_TRY(Send(l, ctx, std::span(pieces, count)));
      sent += static_cast<std::int64_t>(n);
      if (n == 0 || (!chunked && sent == content_length)) break;
    }
    if (!chunked && sent != content_length) {
      return Failf("http: ContentLength=%d with Body length %d", content_length, sent);
    }
    return {};
  }

  // Sends the request. A full-duplex body of unknown length is written by a task of its own, so that the
  // response can be read while it is still being sent (streams both ways, such as tunnels); writer tracks it.
  Result<void> WriteRequest(PersistConn& pc, Request& req, std::shared_ptr<BodyWriter>& writer) {
    ThreadText buffer;
    std::string& head = buffer.text();
    RequestHead(pc, req, head);
    if (HasBody(req) && !(req.full_duplex && req.content_length < 0)) {
      return WriteBody(pc.IO(), req.ctx, head, *req.body, req.content_length);
    }
    iovec piece{head.data(), head.size()};
    PLATFORM_TRY(Send(pc.IO(), req.ctx, std::span(&piece, 1)));
    if (!HasBody(req)) return {};
    PLATFORM_TRY(pc.Own());
    writer = std::make_shared<BodyWriter>();
    writer->pool = pool_;
    RunBlocking(
        [writer, own = pc.own, ctx = req.ctx, body = std::shared_ptr<io::Reader>(std::move(req.body))] {
          const Link l{.ahead = &own->buffer, .own = own};
          writer->Done(WriteBody(l, ctx, {}, *body, -1).has_value(), *own->conn);
        });
    return {};
  }

  Result<Target> TargetOf(const Request& req) const {
    Target t;
    t.addr = JoinHostPort(req.url.host, req.url.PortOrDefault());
    if (config_.unix_socket.empty() && config_.proxy) t.proxy = PLATFORM_TRY(config_.proxy(req));
    if (t.proxy && t.proxy->scheme != "http") return Failf("proxy scheme %q is not supported", t.proxy->scheme);
    const std::string proxy = t.proxy ? t.proxy->String() : std::string();
    t.key.reserve(req.url.scheme.size() + t.addr.size() + proxy.size() + config_.unix_socket.size() + 3);
    t.key.append(req.url.scheme).append(1, '|').append(t.addr).append(1, '|').append(proxy).append(1, '|');
    t.key.append(config_.unix_socket);
    return t;
  }

  // Whether this thread dials target itself: a handler's thread (its waits give its processor to another
  // thread meanwhile) connecting to a literal address in plain text, directly, which takes no lookup,
  // handshake or tunnel. A burst of new connections to a local unit then costs no hand-off each.
  static bool DialsHere(const Request& req, const Result<Target>& target) {
    return target && !target->proxy && req.url.scheme == "http" && detail::InInlineRun() &&
           detail::LiteralEndpoint(req.url.host, req.url.PortOrDefault());
  }

  // Whether an attempt to target will dial a new connection: no idle one is kept for it.
  bool MustDial(const Result<Target>& target, bool fresh) const {
    if (fresh || config_.disable_keep_alives) return true;
    return target && !pool_->Has(target->key);
  }

  // tunnel: plain connections through a proxy go through a CONNECT tunnel too.
  // known: TargetOf(req), when the caller has it.
  Result<PersistConn> GetConn(const Request& req, bool fresh, bool tunnel = false, bool local = false,
                              Result<Target>* known = nullptr) {
    const bool tls = req.url.scheme == "https";
    auto [addr, proxy, key] = PLATFORM_TRY(known != nullptr ? std::move(*known) : TargetOf(req));
    if (!fresh && !config_.disable_keep_alives) {
      if (auto pc = pool_->Get(key, local)) return std::move(*pc);
    }
    PersistConn pc;
    pc.key = key;
    pc.proxy = proxy;
    const Context& ctx = req.ctx;
    // A plain connection that the transport dials itself is a socket of its own, which the calling thread
    // reads and writes.
    if (!tls && !config_.dial && !(proxy && tunnel)) {
      if (!config_.unix_socket.empty()) {
        pc.raw = PLATFORM_TRY(DialRaw(ctx, "unix", config_.unix_socket));
      } else {
        pc.raw = PLATFORM_TRY(
            DialRaw(ctx, "tcp", proxy ? JoinHostPort(proxy->host, proxy->PortOrDefault()) : addr));
        pc.absolute_form = proxy.has_value();
      }
      pc.socket = pc.raw->fd();
      return pc;
    }
    std::unique_ptr<Conn> conn;
    if (!config_.unix_socket.empty()) {
      conn = PLATFORM_TRY(DialPlain(ctx, "unix", config_.unix_socket));
    } else if (proxy) {
      const std::string proxy_addr = JoinHostPort(proxy->host, proxy->PortOrDefault());
      conn = PLATFORM_TRY(DialPlain(ctx, "tcp", proxy_addr));
      if (tls || tunnel) {
        conn = PLATFORM_TRY(Connect(ctx, std::move(conn), addr, *proxy));
      } else {
        pc.absolute_form = true;
      }
    } else if (tls && config_.dial_tls) {
      conn = PLATFORM_TRY(config_.dial_tls(ctx, "tcp", addr));
    } else {
      conn = PLATFORM_TRY(DialPlain(ctx, "tcp", addr));
    }
    if (tls && !(config_.dial_tls && !proxy && config_.unix_socket.empty())) {
      auto tls_ctx = PLATFORM_TRY(TLS());
      conn = PLATFORM_TRY(tls_ctx->Handshake(ctx, std::move(conn), addr));
    }
    // A caller's own connection (a tunnel channel, say) blocks in its own reads and writes: the calling
    // thread makes them itself, with no network thread between.
    if (dynamic_cast<StreamConn*>(conn.get()) == nullptr) {
      pc.own = std::make_shared<OwnConn>();
      pc.own->pollable = dynamic_cast<PollableConn*>(conn.get());
      pc.own->conn = std::move(conn);
      return pc;
    }
    pc.c = detail::ConnectionOf(std::move(conn));
    pc.socket = PlainSocketOf(*pc.c);
    return pc;
  }

  Result<std::unique_ptr<Conn>> DialPlain(const Context& ctx, std::string_view network,
                                          std::string_view addr) {
    if (config_.dial) return config_.dial(ctx, network, addr);
    return Dial(ctx, network, addr);
  }

  // Opens a tunnel to addr through the proxy on conn.
  Result<std::unique_ptr<Conn>> Connect(const Context& ctx, std::unique_ptr<Conn> conn,
                                        const std::string& addr, const URL& proxy) {
    auto c = detail::ConnectionOf(std::move(conn));
    std::string head = Sprintf("CONNECT %s HTTP/1.1\r\nHost: %s\r\n", addr, addr);
    for (const auto& [name, values] : config_.proxy_connect_header) {
      for (const auto& v : values) head += name + ": " + v + "\r\n";
    }
    if (!proxy.user.empty() && !config_.proxy_connect_header.Has("Proxy-Authorization")) {
      head += "Proxy-Authorization: " + BasicAuth(proxy) + "\r\n";
    }
    head += "\r\n";
    auto fail = [&](Error e) {
      c->CloseAsync();
      return Fail(Errorf("proxyconnect tcp: %w", e));
    };
    if (auto w = c->WriteAll(head, &ctx, std::nullopt); !w) return fail(w.error());
    auto parser = std::make_shared<bhttp::response_parser<bhttp::empty_body>>();
    parser->skip(true);
    Connection* raw = c.get();
    // The proxy's answer is waited for within bounds even without a response-header time-out.
    const Duration bound = config_.response_header_timeout > Duration::zero()
                               ? config_.response_header_timeout
                               : std::chrono::seconds(30);
    auto r = c->Await(&ctx, After(Clock::now(), bound), [raw, parser](auto handler) {
      bhttp::async_read_header(raw->stream(), raw->buffer(), *parser, std::move(handler));
    });
    if (!r) return fail(r.error());
    if (parser->get().result_int() != 200) {
      return fail(Errorf("%d %s", parser->get().result_int(), std::string_view(parser->get().reason())));
    }
    return std::unique_ptr<Conn>(std::make_unique<detail::StreamConn>(std::move(c)));
  }

  Result<std::shared_ptr<TLSClientContext>> TLS() {
    std::lock_guard lock(tls_mu_);
    if (!config_.tls) config_.tls = PLATFORM_TRY(NewTLSClientContext({}));
    return config_.tls;
  }

  TransportConfig config_;
  std::shared_ptr<Pool> pool_;
  std::mutex tls_mu_;
};

// A response body that ends the client's time-out context when it is done with.
class TimeoutBody final : public io::ReadCloser {
 public:
  TimeoutBody(std::unique_ptr<io::ReadCloser> inner, CancelFunc cancel)
      : inner_(std::move(inner)), cancel_(std::move(cancel)) {}
  ~TimeoutBody() override { (void)Close(); }
  Result<std::size_t> Read(std::span<char> out) override {
    auto r = inner_->Read(out);
    if (!r || (*r == 0 && !out.empty())) cancel_();
    return r;
  }
  Result<void> Close() override {
    auto r = inner_->Close();
    cancel_();
    return r;
  }

 private:
  std::unique_ptr<io::ReadCloser> inner_;
  CancelFunc cancel_;
};

std::string TitleMethod(std::string_view method) {
  std::string out = text::ToLower(method);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// Whether credentials for from may go on to to: the same host, or a subdomain of it.
bool SameOrSubdomain(const std::string& from, const std::string& to) {
  const std::string a = text::ToLower(from), b = text::ToLower(to);
  return a == b || b.ends_with("." + a);
}

}  // namespace

std::string BasicAuthorization(std::string_view user, std::string_view password) {
  return "Basic " + Base64(std::string(user) + ":" + std::string(password));
}

ProxyConfig ProxyConfigFromEnvironment() {
  return {Getenv2("HTTP_PROXY", "http_proxy"), Getenv2("HTTPS_PROXY", "https_proxy"),
          Getenv2("NO_PROXY", "no_proxy")};
}

ProxyFunc ProxyFromConfig(ProxyConfig cfg) {
  return [cfg = std::move(cfg)](const Request& req) -> Result<std::optional<URL>> {
    const std::string& host = req.url.host;
    if (host.empty() || IsLoopback(host)) return std::optional<URL>();
    const std::string port = req.url.PortOrDefault();
    std::string_view list = cfg.no_proxy;
    while (!list.empty()) {
      const auto comma = list.find(',');
      std::string_view entry = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
      while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
      if (!entry.empty() && NoProxyMatches(entry, host, port)) return std::optional<URL>();
    }
    return ParseProxyURL(req.url.scheme == "https" ? cfg.https_proxy : cfg.http_proxy);
  };
}

Result<std::optional<URL>> ProxyFromEnvironment(const Request& req) {
  return ProxyFromConfig(ProxyConfigFromEnvironment())(req);
}

std::shared_ptr<HTTPTransport> NewTransport(TransportConfig config) {
  return std::make_shared<TransportImpl>(std::move(config));
}

Client::Client(std::shared_ptr<Transport> transport, ClientOptions options)
    : transport_(std::move(transport)), options_(std::move(options)) {}

Result<Response> Client::Do(Request& req) {
  const Context original = req.ctx;
  CancelFunc cancel;
  if (options_.timeout > Duration::zero()) std::tie(req.ctx, cancel) = WithTimeout(req.ctx, options_.timeout);
  const auto fail = [&](const Request& r, Error e) {
    cancel();
    const std::string method = TitleMethod(r.method);
    const std::string url = r.url.String();
    std::string text = Sprintf("%s %q: %v", method, url, e);
    return Fail(Error::Make<RequestError>(method, url, std::move(text), std::move(e)));
  };
  std::vector<std::unique_ptr<Request>> chain;
  Request* cur = &req;
  for (;;) {
    auto resp = transport_->RoundTrip(*cur);
    if (!resp) {
      Error e = resp.error();
      if (options_.timeout > Duration::zero() && Is(e, ErrDeadlineExceeded) && !original.Err()) {
        e = WithKind(Errorf("%w (Client.Timeout exceeded while awaiting headers)", e), ErrClientTimeout);
      }
      req.ctx = original;
      return fail(*cur, e);
    }
    const int code = resp->status_code;
    const bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    const std::string location = redirect ? resp->header.Get("Location") : std::string();
    std::unique_ptr<Request> next;
    if (!location.empty()) {
      auto url = ResolveReference(cur->url, location);
      if (!url) {
        req.ctx = original;
        return fail(*cur, Errorf("failed to parse Location header %q: %w", location, url.error()));
      }
      next = std::make_unique<Request>();
      next->url = std::move(*url);
      next->ctx = req.ctx;
      next->header = req.header;
      next->close = req.close;
      if (code == 307 || code == 308) {
        next->method = cur->method;
        if (cur->content_length != 0) {  // a body: made again, seeked back, or the redirect is the answer
          if (cur->get_body) {
            auto body = cur->get_body();
            if (!body) next.reset();
            if (next) next->body = std::move(*body);
          } else if (auto* s = dynamic_cast<io::Seeker*>(cur->body.get());
                     s != nullptr && s->Seek(0, io::Whence::kStart)) {
            next->body = std::move(cur->body);
          } else {
            next.reset();  // the body cannot be sent again: the redirect is the answer
          }
          if (next) {
            next->content_length = cur->content_length;
            next->get_body = cur->get_body;
          }
        }
      } else {
        next->method =
            (cur->method == "GET" || cur->method == "HEAD" || (code != 303 && cur->method != "POST"))
                ? cur->method
                : "GET";
        if (next->method != cur->method || cur->content_length != 0) {
          next->header.Del("Content-Type");
          next->header.Del("Content-Length");
        }
      }
      if (next && !SameOrSubdomain(req.url.host, next->url.host)) {
        for (const char* h : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) next->header.Del(h);
      }
    }
    if (!next) {
      resp->url = cur->url;
      if (options_.timeout > Duration::zero())
        resp->body = std::make_unique<TimeoutBody>(std::move(resp->body), cancel);
      req.ctx = original;
      return resp;
    }
    std::vector<const Request*> via{&req};
    for (const auto& r : chain) via.push_back(r.get());
    Result<void> check = options_.check_redirect ? options_.check_redirect(*next, via)
                         : via.size() >= kMaxRedirects
                             ? Result<void>(Failf("stopped after %d redirects", kMaxRedirects))
                             : Result<void>();
    if (!check) {
      if (Is(check.error(), ErrUseLastResponse)) {
        resp->url = cur->url;
        if (options_.timeout > Duration::zero())
          resp->body = std::make_unique<TimeoutBody>(std::move(resp->body), cancel);
        req.ctx = original;
        return resp;
      }
      (void)resp->body->Close();
      req.ctx = original;
      return fail(*next, check.error());
    }
    // Read a little of the redirect's body so that its connection can be used again.
    char scratch[4096];
    for (int i = 0; i < 2; ++i) {
      auto n = resp->body->Read(scratch);
      if (!n || *n == 0) break;
    }
    (void)resp->body->Close();
    chain.push_back(std::move(next));
    cur = chain.back().get();
  }
}

Result<Response> Client::Get(const Context& ctx, std::string_view url) {
  auto req = PLATFORM_TRY(NewRequest(ctx, "GET", url));
  return Do(req);
}

Result<Response> Client::Post(const Context& ctx, std::string_view url, std::string_view content_type,
                              std::string body) {
  auto req = PLATFORM_TRY(NewRequest(ctx, "POST", url, std::move(body)));
  if (!content_type.empty()) req.header.Set("Content-Type", std::string(content_type));
  return Do(req);
}

}  // namespace platform::http
