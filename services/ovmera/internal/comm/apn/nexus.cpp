/*
 * Multiplexes many channels over one framed stream per peer. stream registers a terminal for the
 * peer, starts a writer thread and reads frames in a loop; handle applies each frame to the
 * tables, answers waiting dials through mailboxes and passes data to channels. join dials the
 * other way: it picks a peer, reuses or requests a connection, then opens a channel on it.
 * Outgoing packets pass through the terminal's egress queue. The nexus lock may be held while a
 * channel's lock is taken, never the reverse, so a channel releases its own before calling back.
 */
#include "ovmera/internal/comm/apn/nexus.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <random>
#include <span>
#include <thread>

#include "ovmera/internal/comm/apn/egress.h"
#include "ovmera/internal/metrics/metrics.h"
#include "platform/format.h"

namespace ovmera::comm::apn {

using platform::Error;
using platform::Fail;
using platform::Result;

const Error errTimeoutT = Error::Make<timeoutError>();
const Error errClosedT = Error::New("apn: connection closed");
const Error errCancelledT = Error::New("apn: connection cancelled");
const Error errNilContextT = Error::New("apn: nil context is forbidden");
const Error errUnreachableT = Error::New("apn: host unreachable");
const Error errRefusedT = Error::New("apn: connection refused");

namespace {

// The codes travel in the error frames, but the receiving side here looks only at the message
// text.
constexpr std::int32_t kCodeUnreachable = 1;
constexpr std::int32_t kCodeRefused = 2;
constexpr const char* kUnreachable = "apn: host unreachable";
// Must stay the same text as errRefusedT and the same on both ends: handle compares a peer's
// refusal with it, and join retries only on that match.
constexpr const char* kRefused = "apn: connection refused";
// What one peer may hold open at once.
constexpr std::size_t kMaxChannels = 4096;
// Both limits are checked when the peer asks to open something. What this side dialled counts
// towards them, but dialling is not itself limited.
constexpr std::size_t kMaxConnections = 256;
constexpr platform::Duration kMinInterval = std::chrono::seconds(30);
// Represents no deadline: new channels and a cleared deadline get now plus a year, and writeNow
// treats a write deadline more than half a year away as not set by the caller.
constexpr auto kYear = std::chrono::hours(24 * 365);
// The largest channel write that its producer sends itself when the stream's writer is idle.
constexpr std::size_t kDirectWriteBytes = 8 * 1024;
// Received bytes a channel holds for its readers before the stream's reader waits for them.
constexpr std::size_t kIngressBudget = 256 * 1024;

// Sequence numbers, connection ids and channel ids of this process. The counter starts at a random offset so
// that the ids two processes assign do not run in step.
std::atomic<std::int64_t>& Ids() {
  // The start is a multiple of 65536 between 2^16 and 2^46, so ids are positive and far from
  // overflowing 64 bits.
  static std::atomic<std::int64_t> ids{(static_cast<std::int64_t>(std::random_device{}() & 0x3fffffff) + 1)
                                       << 16};
  return ids;
}
std::int64_t nextId() {
  return ++Ids();
}

std::int64_t UnixNanos(platform::Time t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

TimePoint Now() {
  return TimePoint::clock::now();
}

}  // namespace

// ---- channels ----

class channel : public std::enable_shared_from_this<channel> {
 public:
  channel(std::string termid, std::int64_t connid, std::int64_t id, std::shared_ptr<egressQueue> egress,
          std::function<void()> deletefn)
      : termid(std::move(termid)),
        connid(connid),
        id(id),
        egress_(std::move(egress)),
        deletefn_(std::move(deletefn)),
        rdeadline_(Now() + kYear),
        wdeadline_(Now() + kYear) {}

  Result<std::size_t> Read(std::span<char> b);
  Result<std::size_t> Write(std::string_view d);
  // Read and Write that do not wait: std::nullopt when they would.
  std::optional<Result<std::size_t>> TryRead(std::span<char> b);
  std::optional<Result<std::size_t>> TryWrite(std::string_view d);
  // Calls fn once, with no lock held, when a TryRead would not wait (at once when that holds already).
  void NotifyReadable(std::function<void()> fn);
  // Closes here: what was received and not read is dropped. The peer's close (keepUnread) leaves it to read.
  void close(bool keepUnread = false);
  // Queues a received block for the readers, waiting while the queue holds kIngressBudget bytes; drops it
  // when the channel is closed or broken.
  void send(std::string block);
  void setError(const Error& err);
  enum class Dir { kRead, kWrite };
  Result<void> setDeadline(Dir dir, std::optional<TimePoint> t);

  const std::string termid;
  const std::int64_t connid;
  const std::int64_t id;

 private:
  Result<void> addref(std::unique_lock<std::mutex>& lock);
  // Gives a use back; the last use of a closed channel frees it, with lock released.
  void release(std::unique_lock<std::mutex>& lock);
  // Frees the channel and sends its close frame; called with the lock held, returns with it released.
  void finish(std::unique_lock<std::mutex>& lock);
  // Consumes an expiry of deadline when it has passed.
  static bool Expired(std::optional<TimePoint>& deadline);
  // What a read gets without waiting, under the lock: std::nullopt when it must wait.
  std::optional<Result<std::size_t>> readLocked(std::span<char> b);
  // The callback for readers, once a read would not wait; under the lock.
  std::function<void()> readableLocked();
  // Queues p, which carries n bytes, for the writer without waiting; under the lock, with a use taken.
  std::optional<Result<std::size_t>> tryOfferLocked(packet& p, std::size_t n);
  // With the writer idle and nothing queued, writes p on this thread, with the lock released meanwhile
  // (failing the terminal on a write error takes it); false when p is left for the writer task. With a
  // use taken.
  bool writeNow(std::unique_lock<std::mutex>& lock, const packet& p);

  std::mutex mx_;
  std::condition_variable cv_;
  // Set together with expired_ by close. closed_ ends the waits of running calls, while expired_
  // makes addref turn new ones away.
  bool closed_ = false;
  // True exactly when permanentError_ is set; code that sees broken_ dereferences the error
  // without a check.
  bool broken_ = false;
  std::optional<Error> permanentError_;
  // Calls now inside the channel. While it is above zero, close leaves the freeing to the last
  // release, so egress_ stays usable for those calls.
  std::int32_t useCount_ = 0;
  bool expired_ = false;
  // Keeps finish to a single run, and with it the close frame to one per channel; the writer's
  // count of channels relies on that.
  bool freed_ = false;
  std::shared_ptr<egressQueue> egress_;
  std::function<void()> deletefn_;
  // Received blocks not yet read: the first from ingressAt_ on, ingressBytes_ in all.
  std::deque<std::string> ingress_;
  // Offset into the front block only; it returns to 0 when that block is popped.
  std::size_t ingressAt_ = 0;
  std::size_t ingressBytes_ = 0;
  bool sendWaits_ = false;  // the stream's reader waits in send for room
  bool discarded_ = false;  // closed here: reads end at once
  std::function<void()> onReadable_;
  // Deadlines pending expiry; an expiry that an operation consumed leaves none.
  std::optional<TimePoint> rdeadline_;
  std::optional<TimePoint> wdeadline_;
};

Result<void> channel::addref(std::unique_lock<std::mutex>&) {
  if (permanentError_) return Fail(*permanentError_);
  if (expired_) return Fail(errClosedT);
  ++useCount_;
  return {};
}

void channel::release(std::unique_lock<std::mutex>& lock) {
  --useCount_;
  if (useCount_ == 0 && expired_ && !freed_) {
    // A close came while calls were running, and this was the last of them.
    finish(lock);
  } else {
    lock.unlock();
  }
}

void channel::finish(std::unique_lock<std::mutex>& lock) {
  freed_ = true;
  rdeadline_.reset();
  wdeadline_.reset();
  // Both are moved out under the lock and used after it is released. deletefn takes the nexus
  // lock, which setError holds while it takes this one, so calling it here would risk a deadlock.
  auto egress = std::move(egress_);
  auto deletefn = std::move(deletefn_);
  cv_.notify_all();
  lock.unlock();
  if (deletefn) deletefn();
  if (egress) egress->Offer(packet{7, channelCloseFrame{connid, id}});
}

void channel::close(bool keepUnread) {
  std::unique_lock lock(mx_);
  // Only the first close has an effect. If the peer closed first, a later local close leaves the
  // unread bytes in place.
  if (expired_) return;
  expired_ = true;
  closed_ = true;
  if (!keepUnread) {
    discarded_ = true;
    ingress_.clear();
    ingressAt_ = ingressBytes_ = 0;
  }
  cv_.notify_all();
  // Taken under the lock but called after it is released, because the callback may well call back
  // into the channel.
  auto ready = readableLocked();
  if (useCount_ > 0) {
    lock.unlock();
  } else {
    finish(lock);
  }
  if (ready) ready();
}

void channel::setError(const Error& err) {
  std::unique_lock lock(mx_);
  // The first error stays. The channel is not freed here; that still needs a close.
  if (permanentError_) return;
  permanentError_ = err;
  broken_ = true;
  cv_.notify_all();
  auto ready = readableLocked();
  lock.unlock();
  if (ready) ready();
}

std::function<void()> channel::readableLocked() {
  std::function<void()> fn;
  // Swapped out, so a registered callback runs at most once.
  fn.swap(onReadable_);
  return fn;
}

void channel::NotifyReadable(std::function<void()> fn) {
  std::unique_lock lock(mx_);
  // The same conditions under which readLocked has something to return, apart from a passed
  // deadline, which does not trigger the callback.
  if (!(broken_ || closed_ || !ingress_.empty())) {
    onReadable_ = std::move(fn);
    return;
  }
  lock.unlock();
  fn();
}

bool channel::Expired(std::optional<TimePoint>& deadline) {
  if (!deadline || Now() < *deadline) return false;
  // A time-out is reported once. With the deadline gone, the next call waits without one until
  // setDeadline sets another.
  deadline.reset();
  return true;
}

std::optional<Result<std::size_t>> channel::readLocked(std::span<char> b) {
  // The order decides what a reader sees. An error hides unread data; data comes before the end of
  // a stream the peer closed, and also before a passed deadline. A result of 0 means end of
  // stream.
  if (permanentError_) return Fail(*permanentError_);
  if (discarded_) return 0;
  if (!ingress_.empty()) {
    // Copies across block borders. With blocks of 5 and 3 bytes and room for 6, it takes the first
    // block whole and one byte of the second, leaving ingressAt_ at 1 and ingressBytes_ at 2.
    std::size_t n = 0;
    while (n < b.size() && !ingress_.empty()) {
      const std::string& block = ingress_.front();
      const std::size_t k = std::min(b.size() - n, block.size() - ingressAt_);
      std::memcpy(b.data() + n, block.data() + ingressAt_, k);
      n += k;
      ingressAt_ += k;
      if (ingressAt_ == block.size()) {
        ingress_.pop_front();
        ingressAt_ = 0;
      }
    }
    ingressBytes_ -= n;
    // A stream reader that waits for room wakes once half the budget is free, not at every read.
    if (sendWaits_ && ingressBytes_ <= kIngressBudget / 2) cv_.notify_all();
    return n;
  }
  if (closed_) return 0;
  if (Expired(rdeadline_)) return Fail(errTimeoutT);
  return std::nullopt;
}

Result<std::size_t> channel::Read(std::span<char> b) {
  std::unique_lock lock(mx_);
  // Tried before addref, which refuses a closed channel: bytes left by the peer's close must still
  // be readable.
  if (auto r = readLocked(b)) return std::move(*r);
  PLATFORM_TRY(addref(lock));
  for (;;) {
    if (auto r = readLocked(b)) {
      release(lock);
      return std::move(*r);
    }
    // The deadline is read again after every wake, so a new one set meanwhile counts.
    if (rdeadline_) {
      cv_.wait_until(lock, *rdeadline_);
    } else {
      cv_.wait(lock);
    }
  }
}

std::optional<Result<std::size_t>> channel::TryRead(std::span<char> b) {
  std::lock_guard lock(mx_);
  return readLocked(b);
}

std::optional<Result<std::size_t>> channel::tryOfferLocked(packet& p, std::size_t n) {
  // Needs the use its callers hold, since finish moves egress_ away once no use is left.
  switch (egress_->TryOffer(p)) {
    case egressQueue::Put::kTaken:
      return n;
    case egressQueue::Put::kClosed:
      return broken_ ? Result<std::size_t>(Fail(*permanentError_)) : Result<std::size_t>(Fail(errClosedT));
    default:
      return std::nullopt;
  }
}

std::optional<Result<std::size_t>> channel::TryWrite(std::string_view d) {
  // An empty write succeeds without looking at the channel's state, so it cannot be used to test
  // for a close.
  if (d.empty()) return 0;
  std::unique_lock lock(mx_);
  if (auto r = addref(lock); !r) return Result<std::size_t>(Fail(r.error()));
  std::optional<Result<std::size_t>> out;
  if (Expired(wdeadline_)) {
    out = Fail(errTimeoutT);
  } else {
    packet p{8, channelDataFrame{connid, id, bytes{std::string(d)}}};
    if (writeNow(lock, p)) {
      out = d.size();
    } else {
      out = tryOfferLocked(p, d.size());
    }
  }
  release(lock);
  return out;
}

bool channel::writeNow(std::unique_lock<std::mutex>& lock, const packet& p) {
  // A write under a deadline of the caller's goes through the writer task, which the deadline bounds; the
  // socket's write could not be. So does a large one: the writer task batches bulk data and encodes it
  // beside its producer.
  if (wdeadline_ && *wdeadline_ - Now() <= kYear / 2) return false;
  if (std::get<channelDataFrame>(p.dat).Data.b.size() > kDirectWriteBytes) return false;
  auto egress = egress_;
  lock.unlock();
  // The stream's write callback returns nothing, so a failed socket write is not seen here; it
  // reaches later calls as the channel's permanent error.
  const bool written = egress->WriteNow(p);
  lock.lock();
  return written;
}

Result<std::size_t> channel::Write(std::string_view d) {
  if (d.empty()) return 0;
  std::unique_lock lock(mx_);
  PLATFORM_TRY(addref(lock));
  if (Expired(wdeadline_)) {
    release(lock);
    return Fail(errTimeoutT);
  }
  auto egress = egress_;
  packet p{8, channelDataFrame{connid, id, bytes{std::string(d)}}};
  if (writeNow(lock, p)) {
    release(lock);
    return d.size();
  }
  // Waits for room on the channel's own lock and condition variable, so close, setError and
  // setDeadline can all interrupt it. The deadline is passed as a function in order that a change
  // during the wait counts.
  const auto put = egress->Offer(
      std::move(p), lock, cv_, [&] { return broken_ || closed_; }, [&] { return wdeadline_; });
  Result<std::size_t> out = d.size();
  switch (put) {
    case egressQueue::Put::kTaken:
      break;
    case egressQueue::Put::kTimedOut:
      // Consumed as in Expired, so the next write is not failed by the same deadline.
      wdeadline_.reset();
      out = Fail(errTimeoutT);
      break;
    case egressQueue::Put::kStopped:
    case egressQueue::Put::kClosed:
      out = broken_ ? Result<std::size_t>(Fail(*permanentError_)) : Result<std::size_t>(Fail(errClosedT));
      break;
  }
  release(lock);
  return out;
}

void channel::send(std::string block) {
  if (block.empty()) return;
  std::unique_lock lock(mx_);
  // The use keeps a close that arrives during the wait from freeing the channel; release then does
  // it.
  if (!addref(lock)) return;
  // A block larger than the whole budget is accepted when nothing is queued, or it could never
  // pass. With 200 KiB queued, a 100 KiB block waits until at most 128 KiB remain. Meanwhile the
  // stream's reader stands still, and the peer's other channels receive nothing either.
  if (!(ingressBytes_ == 0 || ingressBytes_ + block.size() <= kIngressBudget)) {
    sendWaits_ = true;
    cv_.wait(lock, [&] { return closed_ || broken_ || ingressBytes_ <= kIngressBudget / 2; });
    sendWaits_ = false;
  }
  std::function<void()> ready;
  if (!closed_ && !broken_) {
    ingressBytes_ += block.size();
    ingress_.push_back(std::move(block));
    cv_.notify_all();
    ready = readableLocked();
  }
  release(lock);
  if (ready) ready();
}

Result<void> channel::setDeadline(Dir dir, std::optional<TimePoint> t) {
  std::unique_lock lock(mx_);
  PLATFORM_TRY(addref(lock));
  (dir == Dir::kRead ? rdeadline_ : wdeadline_) = t ? *t : Now() + kYear;
  // Waiting calls must wake to work out their wait from the new deadline.
  cv_.notify_all();
  release(lock);
  return {};
}

namespace {

// A channel as a network connection; dropping it closes the channel.
class channelConn final : public platform::http::Conn, public platform::http::PollableConn {
 public:
  explicit channelConn(std::shared_ptr<channel> ch) : ch_(std::move(ch)) {}
  // The table and running calls may still hold the channel, so dropping this pointer alone would
  // not close it.
  ~channelConn() override { ch_->close(); }
  Result<std::size_t> Read(std::span<char> buffer) override { return ch_->Read(buffer); }
  Result<std::size_t> Write(std::string_view data) override { return ch_->Write(data); }
  std::optional<Result<std::size_t>> TryRead(std::span<char> buffer) override { return ch_->TryRead(buffer); }
  std::optional<Result<std::size_t>> TryWrite(std::string_view data) override { return ch_->TryWrite(data); }
  void NotifyReadable(std::function<void()> fn) override { ch_->NotifyReadable(std::move(fn)); }
  Result<void> Close() override {
    ch_->close();
    return {};
  }
  std::string Network() const override { return "apn"; }
  std::string LocalAddr() const override { return platform::Sprintf("%d", ch_->id); }
  std::string RemoteAddr() const override {
    // Peer, connection and channel joined by plus signs, for example "dev+5+7".
    return platform::Sprintf("%s+%d+%d", ch_->termid, ch_->connid, ch_->id);
  }
  void SetReadDeadline(std::optional<TimePoint> t) override {
    (void)ch_->setDeadline(channel::Dir::kRead, t);
  }
  void SetWriteDeadline(std::optional<TimePoint> t) override {
    (void)ch_->setDeadline(channel::Dir::kWrite, t);
  }

 private:
  std::shared_ptr<channel> ch_;
};

}  // namespace

// ---- tables ----

// A reply to a request in flight: exactly one of its fields set.
struct seqDone {
  // Set for an answered connect request; ch is for an answered channel open.
  std::shared_ptr<struct connection> c;
  std::shared_ptr<channel> ch;
  std::optional<Error> err;
};

// A one-shot slot between a dial that waits and the reader thread or setError that answers it.
// Whoever comes first under mu_ decides: either the reply is stored or the dial gives up and Post
// returns false.
class mailbox {
 public:
  // False when the requester gave up, or a reply is already there.
  bool Post(seqDone d) {
    std::lock_guard lock(mu_);
    if (abandoned_ || v_) return false;
    v_ = std::move(d);
    cv_.notify_all();
    return true;
  }
  // The reply; the context's error when it ends first (later replies are then refused).
  Result<seqDone> Wait(const platform::Context& ctx) {
    auto wake = ctx.OnDone([this] {
      // Taking the lock keeps the wake-up from falling between the waiter's check of ctx and its
      // sleep.
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return v_.has_value() || ctx.Done(); });
    // A reply that is there wins over a context that has ended. v_ stays engaged after the move,
    // so a second Post is still refused.
    if (v_) return std::move(*v_);
    abandoned_ = true;
    return Fail(*ctx.Err());
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<seqDone> v_;
  bool abandoned_ = false;
};

// One connection on a peer's stream. Its maps are guarded by the nexus lock; pending holds channel
// opens sent from here, by sequence number.
struct connection {
  std::int64_t id = 0;
  std::shared_ptr<egressQueue> egress;
  std::map<std::int64_t, std::shared_ptr<channel>> chans;
  std::map<std::int64_t, std::shared_ptr<mailbox>> pending;
};

struct terminal {
  // Goes up when a channel is made and down when the writer meets its close frame. It can exceed
  // the channels in the tables, because a channel leaves them before its close frame is queued.
  // Atomic, as the writer changes it without the nexus lock.
  std::atomic<std::int64_t> chansCount{0};
  std::string id;
  std::shared_ptr<egressQueue> egress = std::make_shared<egressQueue>();
  std::map<std::int64_t, std::shared_ptr<connection>> conns;
  // Connect requests sent from here that have no answer yet, by sequence number.
  std::map<std::int64_t, std::shared_ptr<mailbox>> pending;
  // Set by setError while the terminal may still be registered, so dials must check it and not
  // just find the peer.
  bool broken = false;
  std::optional<Error> err;  // what it failed with
};

// ---- the nexus ----

struct nexus::impl {
  // A channel and the listener it goes to once its open reply is out.
  struct handover {
    std::shared_ptr<listener> to;
    std::shared_ptr<channel> ch;
  };
  // What handle leaves for the stream loop to do once the nexus lock is released, since queueing
  // can wait and closing a channel takes that lock again.
  struct reply {
    std::optional<packet> p;
    std::optional<handover> h;
    std::shared_ptr<channel> lateChannel;  // opened for a dial that gave up: closed at once
  };

  static std::shared_ptr<channel> newChannel(nexus& n, terminal& t, connection& c, std::int64_t chid) {
    // Weak, because a channel can outlive the nexus and must not keep it alive.
    std::weak_ptr<nexus> weak = n.weak_from_this();
    auto ch =
        std::make_shared<channel>(t.id, c.id, chid, c.egress, [weak, termid = t.id, connid = c.id, chid] {
          if (auto nx = weak.lock()) nx->delChannel(termid, connid, chid);
        });
    c.chans[chid] = ch;
    // Balanced by the one close frame that the channel's finish queues; a channel that is never
    // closed would keep the writer from ending.
    ++t.chansCount;
    return ch;
  }

  static std::size_t openChannels(const terminal& t) {
    std::size_t n = 0;
    for (const auto& [_, c] : t.conns) n += c->chans.size();
    return n;
  }

  static Result<reply> handle(nexus& n, const std::shared_ptr<terminal>& t, std::int16_t typ, body b);
  static void aliveReport(nexus& n, const std::string& peer, platform::Time t0, std::int64_t& last,
                          std::int64_t& countdown, std::int64_t& prev, std::int64_t& cur);
  static void writer(nexus& n, const std::shared_ptr<terminal>& t, frameWriter& enc, streamWriter& wtr);
};

nexus::nexus(std::string id, std::shared_ptr<Notifier> notif, std::shared_ptr<log::Logger> logger,
             platform::Duration hbInterval)
    : id_(std::move(id)), notif_(std::move(notif)), logger_(std::move(logger)), hbInterval_(hbInterval) {}

nexus::~nexus() = default;

Result<std::shared_ptr<nexus>> nexus::newNexus(std::string id, std::shared_ptr<Notifier> notif,
                                               std::shared_ptr<log::Logger> logger,
                                               platform::Duration hbInterval) {
  // Zero selects 30 seconds; anything else below that, such as 10 seconds, is an error.
  // newNexusWithInterval does not make this check.
  if (hbInterval == platform::Duration::zero()) hbInterval = kMinInterval;
  if (hbInterval < kMinInterval) {
    return Fail(platform::Errorf("apn: ping interval cannot be less than %v",
                                 platform::FormatDuration(kMinInterval)));
  }
  return newNexusWithInterval(std::move(id), std::move(notif), std::move(logger), hbInterval);
}

std::shared_ptr<nexus> nexus::newNexusWithInterval(std::string id, std::shared_ptr<Notifier> notif,
                                                   std::shared_ptr<log::Logger> logger,
                                                   platform::Duration hbInterval) {
  // Must be owned by a shared_ptr, since channels and listeners take weak pointers through
  // weak_from_this.
  return std::shared_ptr<nexus>(new nexus(std::move(id), std::move(notif), std::move(logger), hbInterval));
}

Result<std::size_t> timeoutReader::Read(std::span<char> buffer) {
  // Renewed before each read, so it limits silence on the stream and not the time a whole frame
  // takes.
  PLATFORM_TRY(rdr_.SetDeadline(Now() + std::chrono::duration_cast<TimePoint::duration>(timeout_)));
  return rdr_.Read(buffer);
}

listener::listener(std::string addr, std::function<void(listener*)> closefn)
    : addr_(std::move(addr)), closefn_(std::move(closefn)) {}

Result<std::unique_ptr<platform::http::Conn>> listener::Accept() {
  auto ch = PLATFORM_TRY(channels_.Take(platform::Context::Background()));
  // The queue gives nothing when the listener was closed.
  if (!ch) return Fail(errClosedT);
  return std::make_unique<channelConn>(std::move(*ch));
}

Result<void> listener::Close() {
  std::call_once(closed_, [&] {
    // Removed from the nexus first, so that handle picks it for no further channels. closefn takes
    // the nexus lock, so Close must not be called with that lock held.
    if (closefn_) closefn_(this);
    channels_.Close();
  });
  return {};
}

std::shared_ptr<listener> nexus::listen() {
  std::weak_ptr<nexus> weak = weak_from_this();
  auto l = std::make_shared<listener>(id_, [weak](listener* self) {
    auto n = weak.lock();
    if (!n) return;
    std::lock_guard lock(n->mx_);
    std::erase_if(n->listeners_, [&](const auto& x) { return x.get() == self; });
  });
  std::lock_guard lock(mx_);
  // The nexus keeps its own reference, so a listener stays in the rotation until it is closed,
  // even if the caller drops it.
  listeners_.push_back(l);
  return l;
}

void nexus::setError(const std::shared_ptr<terminal>& t, const Error& err) {
  if (!t) return;
  std::lock_guard lock(mx_);
  // The first failure is the one that channels and dials report. The stream's own ending calls
  // this too, often after a failed write.
  if (t->broken) return;
  if (logger_) logger_->Errorf("error in terminal: %s, error: %s", t->id, err.Message());
  t->broken = true;
  t->err = err;
  for (auto& [_, c] : t->conns) {
    for (auto& [_, ch] : c->chans) ch->setError(err);
    // Without an answer these dials would wait until their contexts ended, as no reply can be
    // expected any more.
    for (auto& [_, mb] : c->pending) mb->Post({nullptr, nullptr, err});
    c->pending.clear();
  }
  for (auto& [_, mb] : t->pending) mb->Post({nullptr, nullptr, err});
  t->pending.clear();
}

void nexus::delChannel(const std::string& termid, std::int64_t connid, std::int64_t chanid) {
  std::lock_guard lock(mx_);
  const auto t = terminals_.find(termid);
  if (t == terminals_.end()) return;
  const auto c = t->second->conns.find(connid);
  if (c == t->second->conns.end()) return;
  if (c->second->chans.erase(chanid) == 0) return;
  // A connection goes with its last channel, unless an open is pending on it, whose reply must
  // still find it in the table.
  if (c->second->chans.empty() && c->second->pending.empty()) t->second->conns.erase(c);
}

Result<nexus::impl::reply> nexus::impl::handle(nexus& n, const std::shared_ptr<terminal>& t, std::int16_t typ,
                                               body b) {
  reply out;
  std::unique_lock lock(n.mx_);
  switch (typ) {
    case 1: {
      auto& f = std::get<connectFrame>(b);
      // An empty Server accepts whichever nexus is reached; a name must match this one.
      if ((!f.Server.empty() && f.Server != n.id_) || t->conns.size() >= kMaxConnections) {
        out.p = packet{3, connectErrorFrame{f.Sequence, kCodeUnreachable, kUnreachable}};
        break;
      }
      // The peer assigns ids as well, for connections dialled from here, and they share this map,
      // so a clash is possible.
      std::int64_t id = nextId();
      while (t->conns.contains(id)) id = nextId();
      auto c = std::make_shared<connection>();
      c->id = id;
      c->egress = t->egress;
      t->conns[id] = c;
      out.p = packet{2, connectOkFrame{f.Sequence, n.id_, id}};
      break;
    }
    case 2: {
      auto& f = std::get<connectOkFrame>(b);
      const auto mb = t->pending.find(f.Sequence);
      // An unknown sequence number is ignored, for instance after setError has cleared the table.
      if (mb == t->pending.end()) break;
      const auto box = mb->second;
      t->pending.erase(mb);
      if (t->conns.contains(f.Connection)) {
        box->Post({nullptr, nullptr, errRefusedT});
        break;
      }
      auto c = std::make_shared<connection>();
      c->id = f.Connection;
      c->egress = t->egress;
      // Stored before the dial is told. If that dial has given up, the connection stays and a
      // later dial can use it.
      t->conns[f.Connection] = c;
      box->Post({c, nullptr, std::nullopt});
      break;
    }
    case 3: {
      auto& f = std::get<connectErrorFrame>(b);
      const auto mb = t->pending.find(f.Sequence);
      if (mb == t->pending.end()) break;
      // Carries the peer's text in a new error, which is not errUnreachableT by identity even when
      // the text is the same.
      mb->second->Post({nullptr, nullptr, Error::New(f.ErrorMessage)});
      t->pending.erase(mb);
      break;
    }
    case 4: {
      auto& f = std::get<channelOpenFrame>(b);
      const auto c = t->conns.find(f.Connection);
      if (c == t->conns.end() || n.listeners_.empty() || openChannels(*t) >= kMaxChannels) {
        out.p = packet{6, channelOpenErrorFrame{f.Sequence, f.Connection, kCodeRefused, kRefused}};
        break;
      }
      std::int64_t id = nextId();
      while (c->second->chans.contains(id)) id = nextId();
      // Takes the listeners in turn: with three, 0 is followed by 1, 2 and 0 again. The remainder
      // uses the present count, so the index stays in range after a listener has gone.
      n.curlistener_ = (n.curlistener_ + 1) % n.listeners_.size();
      out.h = handover{n.listeners_[n.curlistener_], newChannel(n, *t, *c->second, id)};
      out.p = packet{5, channelOpenOkFrame{f.Sequence, f.Connection, id}};
      break;
    }
    case 5: {
      auto& f = std::get<channelOpenOkFrame>(b);
      const auto c = t->conns.find(f.Connection);
      if (c == t->conns.end()) break;
      const auto mb = c->second->pending.find(f.Sequence);
      if (mb == c->second->pending.end()) break;
      const auto box = mb->second;
      c->second->pending.erase(mb);
      if (c->second->chans.contains(f.Channel)) {
        box->Post({nullptr, nullptr, errRefusedT});
        break;
      }
      auto ch = newChannel(n, *t, *c->second, f.Channel);
      // The dial gave up, yet the peer has the channel open; closing it sends the frame that tells
      // the peer.
      if (!box->Post({nullptr, ch, std::nullopt})) out.lateChannel = ch;
      break;
    }
    case 6: {
      auto& f = std::get<channelOpenErrorFrame>(b);
      const auto c = t->conns.find(f.Connection);
      if (c == t->conns.end()) break;
      const auto mb = c->second->pending.find(f.Sequence);
      if (mb == c->second->pending.end()) break;
      // The peer's refusal is known by its text on the wire: the open may be tried on a fresh connection.
      mb->second->Post(
          {nullptr, nullptr, f.ErrorMessage == kRefused ? errRefusedT : Error::New(f.ErrorMessage)});
      c->second->pending.erase(mb);
      break;
    }
    case 7:
    case 8: {
      const std::int64_t connid =
          typ == 7 ? std::get<channelCloseFrame>(b).Connection : std::get<channelDataFrame>(b).Connection;
      const std::int64_t chid =
          typ == 7 ? std::get<channelCloseFrame>(b).Channel : std::get<channelDataFrame>(b).Channel;
      const auto c = t->conns.find(connid);
      // Frames for a channel already closed here can still be on their way, so an unknown target
      // is dropped without an error.
      if (c == t->conns.end()) break;
      const auto ch = c->second->chans.find(chid);
      if (ch == c->second->chans.end()) break;
      // A copy, so the channel stays alive after the lock is released.
      const auto target = ch->second;
      // Both calls need the lock released: close may come back through delChannel, and send may
      // wait a long time for a reader.
      lock.unlock();
      if (typ == 7) {
        target->close(true);
      } else {
        target->send(std::move(std::get<channelDataFrame>(b).Data.b));
      }
      break;
    }
    default:
      break;
  }
  return out;
}

void nexus::impl::aliveReport(nexus& n, const std::string& peer, platform::Time t0, std::int64_t& last,
                              std::int64_t& countdown, std::int64_t& prev, std::int64_t& cur) {
  constexpr std::int64_t kCap = 20;
  if (!n.notif_) return;
  // Thins out the reports with Fibonacci gaps capped at 20. Starting from countdown 0, prev 0 and
  // cur 1, heartbeats 1, 2, 3, 5, 8, 13, 21 and 34 are reported, then every twentieth: 54, 74 and
  // so on.
  if (countdown <= 0) {
    if (cur < kCap) {
      countdown = cur;
      const std::int64_t next = cur + prev;
      prev = cur;
      cur = next;
    } else {
      countdown = kCap;
    }
    last = UnixNanos(std::chrono::system_clock::now());
    n.notif_->DeviceAlive(peer, t0, last);
  }
  --countdown;
}

void nexus::impl::writer(nexus& n, const std::shared_ptr<terminal>& t, frameWriter& enc, streamWriter& wtr) {
  std::mt19937_64 rng(static_cast<std::uint64_t>(UnixNanos(std::chrono::system_clock::now())));
  const auto interval = std::chrono::duration_cast<TimePoint::duration>(n.hbInterval_);
  // The first beat falls at a random point within one interval, so streams started together do not
  // beat together. The lower bound of 0 keeps the range valid for a tiny interval.
  std::uniform_int_distribution<TimePoint::rep> first(0, std::max<TimePoint::rep>(interval.count() - 1, 0));
  TimePoint next = Now() + TimePoint::duration(first(rng));
  std::string out;
  // Encodes ps and writes them in one go; a packet that fails to encode is left out.
  const auto write = [&](std::span<const packet> ps) {
    out.clear();
    Result<void> r;
    for (const packet& p : ps) {
      // Counted whether or not the packet can be encoded or written, or the drain below would wait
      // for a close frame that has already passed.
      if (p.typ == 7) --t->chansCount;
      const std::size_t at = out.size();
      if (auto e = enc.Append(out, p); !e) {
        // Removes a header whose body failed, so that the packets before and after it in the batch
        // stay readable.
        out.resize(at);
        if (r) r = Fail(e.error());
      }
    }
    if (!out.empty()) {
      auto w = wtr.Write(out);
      if (!w && r) r = Fail(w.error());
    }
    // Marks the terminal broken, but the loop goes on taking packets until the queue is stopped.
    if (!r) n.setError(t, platform::Errorf("apn: io error, %w", r.error()));
    // A large batch's buffer is not kept.
    if (out.capacity() > 4 * egressQueue::kBudget) std::string().swap(out);
  };
  // Lets a producer write on its own thread through the same encoder and buffer. The queue must
  // therefore not run it while this thread is writing, a span that EndWrite finishes.
  t->egress->SetWriter([&](const packet& p) { write(std::span(&p, 1)); });
  for (;;) {
    auto taken = t->egress->Take(next, true);
    if (taken.what == egressQueue::Took::kStop) break;
    if (taken.what == egressQueue::Took::kTimer) {
      // Only a beat moves the timer; data sent in between does not put it off.
      next = Now() + interval;
      const packet beat{kHeartbeat, {}};
      write(std::span(&beat, 1));
    } else {
      write(taken.ps);
    }
    t->egress->EndWrite();
  }
  // The callback refers to locals of this function, so it is withdrawn before they go.
  t->egress->SetWriter(nullptr);
  // Discards what is still queued until each channel has delivered its close frame. A channel with
  // a call still running sends it only when that call ends, so the queue stays open until then.
  while (t->chansCount > 0) {
    for (const packet& p : t->egress->Take(std::nullopt, false).ps) {
      if (p.typ == 7) --t->chansCount;
    }
    t->egress->EndWrite();
  }
  t->egress->Close();
}

Result<void> nexus::stream(const std::string& peer, std::string_view encoding, streamReader& rdr,
                           streamWriter& wtr) {
  // Encoder and decoder are made before the peer is registered, so an unknown encoding returns
  // with nothing to undo.
  auto enc = PLATFORM_TRY(newFrameWriter(encoding));
  // Allows one missed heartbeat: with an interval of 30 seconds, 60 seconds without any bytes end
  // the stream.
  timeoutReader tr(rdr, 2 * hbInterval_);
  auto dec = PLATFORM_TRY(newFrameReader(encoding, tr));
  auto t = std::make_shared<terminal>();
  t->id = peer;
  {
    std::lock_guard lock(mx_);
    if (terminals_.contains(peer)) return Fail(Error::New("apn: stream already exists"));
    terminals_[peer] = t;
    // Each waiting dial gets this peer's name, whichever peer it wants; join checks again and
    // waits anew if needed. Every queue has room for its single entry.
    for (auto& w : terminalwaiters_) {
      (void)w->Put(platform::Context::Background(), peer);
      w->Close();
    }
    terminalwaiters_.clear();
  }
  const platform::Time t0 = std::chrono::system_clock::now();
  metrics::DeviceJoined();
  std::int64_t last = UnixNanos(std::chrono::system_clock::now());
  if (notif_) notif_->DeviceJoined(peer, t0, last);
  // The thread refers to locals of this call, so every way out from here on must pass the join
  // below.
  std::thread writerTask([&] { impl::writer(*this, t, *enc, wtr); });

  std::int64_t countdown = 0, prev = 0, cur = 1;
  Error ended = Error::New("apn: stream ended");
  for (;;) {
    auto h = dec->Header();
    if (!h) {
      ended = h.error();
      break;
    }
    if (h->Sig != kSignature) {
      ended = Error::New("apn: io error, bad signature");
      break;
    }
    if (h->Ver != kVersion) {
      ended = Error::New("apn: io error, bad protocol version");
      break;
    }
    if (h->FrameType == kHeartbeat) {
      impl::aliveReport(*this, peer, t0, last, countdown, prev, cur);
      continue;
    }
    // Other types are passed over as a header alone, which works because only types 1 to 8 carry a
    // body.
    if (h->FrameType < 1 || h->FrameType > 8) continue;
    auto b = dec->Body(h->FrameType);
    if (!b) {
      ended = b.error();
      break;
    }
    auto r = impl::handle(*this, t, h->FrameType, std::move(*b));
    if (!r) {
      ended = r.error();
      break;
    }
    // The open reply is queued before a listener gets the channel, so the peer learns the
    // channel's id before any data on it.
    if (r->p) t->egress->Offer(std::move(*r->p));
    if (r->lateChannel) r->lateChannel->close();
    // Put fails when the listener was closed after handle picked it; the channel then has no owner
    // and is closed.
    if (r->h && !r->h->to->channels_.Put(platform::Context::Background(), r->h->ch)) r->h->ch->close();
  }

  // Comes first, so blocked calls and dials wake with the cause, and join no longer chooses this
  // terminal.
  setError(t, platform::Errorf("apn: io error, %w", ended));
  // Collected under the lock and closed outside it, since close takes it again through delChannel.
  // No channel can be added meanwhile, as handle runs on this thread.
  std::vector<std::shared_ptr<channel>> chans;
  {
    std::lock_guard lock(mx_);
    for (auto& [_, c] : t->conns) {
      for (auto& [_, ch] : c->chans) chans.push_back(ch);
    }
    if (auto it = terminals_.find(peer); it != terminals_.end() && it->second == t) terminals_.erase(it);
  }
  for (auto& ch : chans) ch->close();
  // Stops the writer loop only after the channels were told to close; the join then waits for the
  // writer to drain their close frames.
  t->egress->Stop();
  writerTask.join();
  metrics::Tunnels().DecWithFields();
  // One nanosecond past the last joined or alive report, so the departure orders after it.
  if (notif_) notif_->DeviceLeft(peer, std::chrono::system_clock::now(), last + 1);
  return Fail(ended);
}

Result<std::unique_ptr<platform::http::Conn>> nexus::join(const platform::Context& ctx,
                                                          std::string_view address) {
  // Keeps what precedes the first colon: "dev1:80" dials dev1, and an address without a colon is
  // used whole.
  std::string peer(address.substr(0, address.find(':')));
  std::unique_lock lock(mx_);
  // Waits, with mx_ released, for the next peer to stream.
  const auto waitPeer = [&]() -> Result<std::string> {
    auto box = std::make_shared<platform::BoundedQueue<std::string>>(1);
    // Registered under the same lock that covered the check of terminals_, so a peer that streams
    // just afterwards cannot be missed.
    terminalwaiters_.push_back(box);
    lock.unlock();
    auto got = box->Take(ctx);
    lock.lock();
    if (!got || !*got) {
      // On success stream has already cleared the list; after a context ended the box must be
      // taken out here.
      std::erase(terminalwaiters_, box);
      return Fail(errUnreachableT);
    }
    return std::move(**got);
  };
  // A question mark accepts any peer: the first one not broken or, when there is none, the next to
  // stream.
  if (peer == "?") {
    peer.clear();
    for (const auto& [id, t] : terminals_) {
      if (!t->broken) {
        peer = id;
        break;
      }
    }
    if (peer.empty()) peer = PLATFORM_TRY(waitPeer());
  }
  for (;;) {
    const auto it = terminals_.find(peer);
    if (it != terminals_.end() && !it->second->broken) break;
    // The name returned is ignored, because the peer that arrived may be another one; the loop
    // looks for the wanted peer again.
    PLATFORM_TRY(waitPeer());
  }
  const std::shared_ptr<terminal> t = terminals_[peer];
  // Hands p to the writer and waits for the reply in box.
  const auto request = [&](packet p, const std::shared_ptr<mailbox>& box) -> Result<seqDone> {
    // Must be called without the nexus lock, which the reader thread needs to deliver the reply.
    // These two serve only the wait for room in the queue.
    std::mutex mu;
    std::condition_variable cv;
    auto wake = ctx.OnDone([&] {
      std::lock_guard l(mu);
      cv.notify_all();
    });
    std::unique_lock l(mu);
    switch (t->egress->Offer(std::move(p), l, cv, [&] { return ctx.Done(); })) {
      case egressQueue::Put::kTaken:
        break;
      case egressQueue::Put::kClosed: {
        std::lock_guard g(mx_);
        return Fail(t->err.value_or(errClosedT));
      }
      default:
        return Fail(errCancelledT);
    }
    l.unlock();
    wake.Reset();
    auto done = box->Wait(ctx);
    // The box stays in its pending table after a cancel; the late reply removes it there and finds
    // it abandoned.
    if (!done) return Fail(errCancelledT);
    if (done->err) return Fail(*done->err);
    return std::move(*done);
  };
  // A reused connection can be gone on the peer's side already (its last channel closed there first, the
  // close not yet read here): that open is refused, and the dial asks once for a fresh connection.
  for (bool fresh = t->conns.empty();; fresh = true) {
    std::shared_ptr<connection> c;
    if (!fresh) {
      c = t->conns.begin()->second;
    } else {
      const std::int64_t seq = nextId();
      auto box = std::make_shared<mailbox>();
      // Entered before the request is sent, or a quick reply would find no box.
      t->pending[seq] = box;
      lock.unlock();
      c = PLATFORM_TRY(request(packet{1, connectFrame{seq, id_, peer}}, box)).c;
      lock.lock();
    }
    // The lock was released during the connect, so the terminal may have failed. setError has then
    // emptied the pending tables, and a box added now would get no answer.
    if (t->broken) return Fail(t->err.value_or(errClosedT));
    // The connection may have been dropped in the meantime, if the peer opened and closed a
    // channel on it; the reply is looked up through this table.
    t->conns.try_emplace(c->id, c);
    const std::int64_t seq = nextId();
    auto box = std::make_shared<mailbox>();
    c->pending[seq] = box;
    lock.unlock();
    auto done = request(packet{4, channelOpenFrame{seq, c->id}}, box);
    if (done) return std::make_unique<channelConn>(std::move(done->ch));
    // Retries once at most: a fresh connection's refusal is final, and so is any other error.
    if (fresh || !platform::Is(done.error(), errRefusedT)) return Fail(done.error());
    lock.lock();
    // Removes the stale connection only if it is still the same object and nobody else is using
    // it.
    if (const auto it = t->conns.find(c->id);
        it != t->conns.end() && it->second == c && c->chans.empty() && c->pending.empty()) {
      t->conns.erase(it);
    }
  }
}

}  // namespace ovmera::comm::apn
