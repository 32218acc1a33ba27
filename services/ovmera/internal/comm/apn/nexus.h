// The tunnel's core: one nexus per device runs a stream per peer over any two-way byte stream and carries
// many channels, each a full-duplex byte connection, over each stream in both directions.
//
//   auto nx = PLATFORM_TRY(nexus::newNexus("agent-1", notifier, logger, std::chrono::seconds(30)));
//   auto in = nx->listen();                                  // channels that peers open to us
//   std::thread t([&] { nx->stream("gw", "msgpack", rdr, wtr); });   // until the byte stream ends
//   auto ch = PLATFORM_TRY(nx->join(ctx, "gw:443"));          // a channel to the peer "gw"
//   ch->Write("GET / HTTP/1.1\r\n\r\n");
//
// A peer has at most one stream; a dial waits for its peer's stream to appear until its context ends. When a
// stream ends, its channels fail with "apn: io error, <cause>" and are closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ovmera/internal/comm/apn/errors.h"
#include "ovmera/internal/comm/apn/frames.h"
#include "ovmera/internal/comm/apn/notifier.h"
#include "ovmera/internal/log/log.h"
#include "platform/concurrency/queue.h"
#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/conn.h"
#include "platform/io.h"

namespace ovmera::comm::apn {

using TimePoint = platform::http::TimePoint;

// A byte source whose reads can be given a deadline.
class streamReader : public platform::io::Reader {
 public:
  virtual platform::Result<void> SetDeadline(TimePoint t) = 0;
};
using streamWriter = platform::io::Writer;

// Sets the deadline of rdr to now + timeout before every read.
class timeoutReader final : public platform::io::Reader {
 public:
  timeoutReader(streamReader& rdr, platform::Duration timeout) : rdr_(rdr), timeout_(timeout) {}
  platform::Result<std::size_t> Read(std::span<char> buffer) override;

 private:
  streamReader& rdr_;
  platform::Duration timeout_;
};

// A network connection's reading side as a streamReader.
class connReader final : public streamReader {
 public:
  explicit connReader(platform::http::Conn& conn) : conn_(conn) {}
  platform::Result<std::size_t> Read(std::span<char> buffer) override { return conn_.Read(buffer); }
  platform::Result<void> SetDeadline(TimePoint t) override {
    conn_.SetReadDeadline(t);
    return {};
  }

 private:
  platform::http::Conn& conn_;
};

class channel;
struct terminal;
class nexus;

// Receives the channels that peers open to this device.
class listener final : public platform::http::Listener {
 public:
  listener(std::string addr, std::function<void(listener*)> closefn);
  // The next channel; errClosedT once the listener is closed and its queue is empty.
  platform::Result<std::unique_ptr<platform::http::Conn>> Accept() override;
  // Removes the listener from its nexus; its queue drains to Accept. Always succeeds.
  platform::Result<void> Close() override;
  std::string Addr() const override { return addr_; }
  std::string Network() const override { return "apn"; }

 private:
  friend class nexus;
  std::string addr_;
  platform::BoundedQueue<std::shared_ptr<channel>> channels_{1};
  std::function<void(listener*)> closefn_;
  std::once_flag closed_;
};

class nexus : public std::enable_shared_from_this<nexus> {
 public:
  // An interval of 0 means 30 s; under 30 s is "apn: ping interval cannot be less than 30s".
  static platform::Result<std::shared_ptr<nexus>> newNexus(std::string id, std::shared_ptr<Notifier> notif,
                                                           std::shared_ptr<log::Logger> logger,
                                                           platform::Duration hbInterval);
  // Any interval above zero: for tests that cannot wait for the floor.
  static std::shared_ptr<nexus> newNexusWithInterval(std::string id, std::shared_ptr<Notifier> notif,
                                                     std::shared_ptr<log::Logger> logger,
                                                     platform::Duration hbInterval);
  ~nexus();

  // Runs one stream with peer until it ends; returns the error that ended it (never success).
  platform::Result<void> stream(const std::string& peer, std::string_view encoding, streamReader& rdr,
                                streamWriter& wtr);
  // A channel to the peer that address names ("peer" or "peer:port"; "?" for any peer with a stream).
  platform::Result<std::unique_ptr<platform::http::Conn>> join(const platform::Context& ctx,
                                                               std::string_view address);
  std::shared_ptr<listener> listen();

  const std::string& id() const { return id_; }
  platform::Duration hbInterval() const { return hbInterval_; }

  // Fails a terminal: its channels and waiting requests get err; it takes no new requests.
  void setError(const std::shared_ptr<terminal>& t, const platform::Error& err);
  // Removes a channel (and a connection left with no channel and no open pending) from the tables.
  void delChannel(const std::string& termid, std::int64_t connid, std::int64_t chanid);

  struct impl;

 private:
  nexus(std::string id, std::shared_ptr<Notifier> notif, std::shared_ptr<log::Logger> logger,
        platform::Duration hbInterval);

  const std::string id_;
  std::mutex mx_;
  std::map<std::string, std::shared_ptr<terminal>> terminals_;
  std::vector<std::shared_ptr<listener>> listeners_;
  std::size_t curlistener_ = 0;
  std::vector<std::shared_ptr<platform::BoundedQueue<std::string>>> terminalwaiters_;
  const std::shared_ptr<Notifier> notif_;
  const std::shared_ptr<log::Logger> logger_;
  const platform::Duration hbInterval_;
};

}  // namespace ovmera::comm::apn
