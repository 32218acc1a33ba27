// Test and benchmark helpers: loopback TCP pairs, nexus streaming to each other over them, and a notifier and
// logger that record what they are told.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ovmera/internal/comm/apn/nexus.h"
#include "platform/http/conn.h"

namespace ovmera::comm::apn::testing {

// Every frame type, with fields of every size class: negative and 64-bit ids, texts, data past 255 and
// 65,535 bytes.
inline std::vector<packet> EveryFrame() {
  return {
      {1, connectFrame{-3, "agent-a", "gw"}},
      {2, connectOkFrame{4, "gw", 1LL << 40}},
      {3, connectErrorFrame{5, 1, "apn: host unreachable"}},
      {4, channelOpenFrame{6, 7}},
      {5, channelOpenOkFrame{INT64_MAX, 9, INT64_MIN}},
      {6, channelOpenErrorFrame{11, 12, -2, "apn: connection refused"}},
      {7, channelCloseFrame{13, 0}},
      {8, channelDataFrame{15, 16, bytes{std::string(300, '\xfe') + "x"}}},
      {8, channelDataFrame{17, 18, bytes{std::string(70000, 'd')}}},
      {9, {}},
  };
}

// Writes n bytes to c in blocks of 16 KiB; stops at the first failure.
inline void WriteBlocks(platform::http::Conn& c, std::size_t n) {
  constexpr std::size_t kBlock = 16 << 10;
  const std::string block(kBlock, 'x');
  for (std::size_t at = 0; at < n; at += kBlock) {
    if (!c.Write(std::string_view(block).substr(0, std::min(kBlock, n - at)))) return;
  }
}

// Reads from c until n bytes came, the stream ended or a read failed; the bytes read.
inline std::size_t Drain(platform::http::Conn& c, std::size_t n) {
  std::vector<char> buf(64 << 10);
  std::size_t got = 0;
  while (got < n) {
    auto r = c.Read(buf);
    if (!r || *r == 0) break;
    got += *r;
  }
  return got;
}

struct ConnPair {
  std::unique_ptr<platform::http::Conn> a;
  std::unique_ptr<platform::http::Conn> b;
};

// Two ends of one loopback TCP connection.
inline ConnPair TcpPair() {
  auto l = platform::http::ListenTCP("127.0.0.1:0").value();
  ConnPair p;
  p.a = platform::http::Dial(platform::Context::Background(), "tcp", l->Addr()).value();
  p.b = l->Accept().value();
  return p;
}

struct Report {
  std::string kind;  // "joined", "alive", "left"
  std::string id;
  std::int64_t version;
};

class RecordingNotifier final : public Notifier {
 public:
  void DeviceJoined(const std::string& id, platform::Time, std::int64_t v) override { Add("joined", id, v); }
  void DeviceAlive(const std::string& id, platform::Time, std::int64_t v) override { Add("alive", id, v); }
  void DeviceLeft(const std::string& id, platform::Time, std::int64_t v) override { Add("left", id, v); }
  std::vector<Report> reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }

 private:
  void Add(std::string kind, const std::string& id, std::int64_t v) {
    std::lock_guard lock(mu_);
    reports_.push_back({std::move(kind), id, v});
  }
  std::mutex mu_;
  std::vector<Report> reports_;
};

// Records every line, its own and those of the loggers WithField derives from it.
class RecordingLogger final : public log::Logger {
 public:
  log::Level Level() const override { return log::Level::Debug; }
  void SetLevel(log::Level) override {}
  std::shared_ptr<log::Logger> WithField(std::string_view, const log::FieldValue&) const override {
    return std::make_shared<RecordingLogger>(store_);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(store_->mu);
    return store_->lines;
  }
  // How many lines so far contain part.
  std::size_t count(std::string_view part) {
    std::size_t n = 0;
    for (const auto& l : lines()) n += l.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  struct store {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  RecordingLogger() : store_(std::make_shared<store>()) {}
  explicit RecordingLogger(std::shared_ptr<store> s) : store_(std::move(s)) {}

 protected:
  void Print(log::Level, std::string_view message) const override {
    std::lock_guard lock(store_->mu);
    store_->lines.emplace_back(message);
  }

 private:
  std::shared_ptr<store> store_;
};

// A nexus side of a stream over one end of a TCP connection, run on a thread of its own.
class Streaming {
 public:
  Streaming(std::shared_ptr<nexus> n, std::string peer, std::string encoding,
            std::unique_ptr<platform::http::Conn> conn)
      : n_(std::move(n)), conn_(std::move(conn)), rdr_(*conn_) {
    thread_ = std::thread([this, peer = std::move(peer), encoding = std::move(encoding)] {
      auto r = n_->stream(peer, encoding, rdr_, *conn_);
      std::lock_guard lock(mu_);
      result_ = r ? "" : r.error().Message();
      done_ = true;
    });
  }
  ~Streaming() { Stop(); }
  // Closes the connection and waits for the stream to end; its error text.
  std::string Stop() {
    if (thread_.joinable()) {
      (void)conn_->Close();
      thread_.join();
    }
    return Result();
  }
  // Waits for the stream to end by itself.
  std::string Wait() {
    if (thread_.joinable()) thread_.join();
    return Result();
  }
  bool Done() {
    std::lock_guard lock(mu_);
    return done_;
  }
  std::string Result() {
    std::lock_guard lock(mu_);
    return result_;
  }

 private:
  std::shared_ptr<nexus> n_;
  std::unique_ptr<platform::http::Conn> conn_;
  connReader rdr_;
  std::thread thread_;
  std::mutex mu_;
  std::string result_;
  bool done_ = false;
};

// The other end of a stream, driven frame by frame by a test.
class ScriptedPeer {
 public:
  ScriptedPeer(std::unique_ptr<platform::http::Conn> conn, const std::string& encoding)
      : conn_(std::move(conn)),
        enc_(newFrameWriter(encoding).value()),
        dec_(newFrameReader(encoding, *conn_).value()) {}
  void Send(const packet& p) {
    std::string out;
    (void)enc_->Append(out, p);
    SendRaw(out);
  }
  void SendRaw(std::string_view bytes) { (void)conn_->Write(bytes); }
  // The next frame other than a heartbeat (heartbeats too with heartbeats); nothing once the stream fails.
  std::optional<packet> Next(bool heartbeats = false) {
    for (;;) {
      auto h = dec_->Header();
      if (!h) return std::nullopt;
      if (h->FrameType == kHeartbeat) {
        if (heartbeats) return packet{kHeartbeat, {}};
        continue;
      }
      auto b = dec_->Body(h->FrameType);
      if (!b) return std::nullopt;
      return packet{h->FrameType, std::move(*b)};
    }
  }
  // The next frame when it is of type T.
  template <class T>
  std::optional<T> Expect() {
    auto p = Next();
    if (!p || !std::holds_alternative<T>(p->dat)) return std::nullopt;
    return std::get<T>(p->dat);
  }
  platform::http::Conn& conn() { return *conn_; }

 private:
  std::unique_ptr<platform::http::Conn> conn_;
  std::unique_ptr<frameWriter> enc_;
  std::unique_ptr<frameReader> dec_;
};

}  // namespace ovmera::comm::apn::testing
