// The tunnel's transports: the locator that names a peer and the way to reach it, and the two kinds of byte
// stream a tunnel runs over (a websocket, or a chunked HTTP exchange for networks websockets do not pass),
// each with its connecting side (carry) and its accepting side (ServeHTTP on "/.apn").
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ovmera/internal/comm/apn/nexus.h"
#include "ovmera/internal/log/log.h"
#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/conn.h"
#include "platform/http/server.h"

namespace ovmera::comm::apn {

// Gives the bearer token sent with each connection attempt; an empty token sends none.
using AuthFunc = std::function<platform::Result<std::string>()>;
// Accepts the bearer token of an incoming tunnel for the peer id it announces, or fails.
using TokenCheck = std::function<platform::Result<void>(const platform::Context& ctx, std::string_view token,
                                                        std::string_view announced)>;

enum class transportKind { websocket = 0, httpStream = 1 };

struct locator {
  bool secure = false;
  transportKind transport = transportKind::websocket;
  std::string id;        // the peer id named by the locator, for log lines
  std::string endpoint;  // host, optional port and path
};

// "apn[s]://[peer@][ws(|http(]host[:port][)]/path".
platform::Result<locator> parseLocator(std::string_view text);

// Whether r asks for a websocket upgrade (Connection lists "upgrade", Upgrade lists "websocket").
bool isWebsocketRequest(const platform::http::Request& r);

// The registry of one server-side transport's incoming tunnels.
class transportCloser {
 public:
  // false while closing; else counts one handler in.
  bool addref();
  // Counts one handler out.
  void release();
  // Registers an open tunnel's closer; the key for closeConn.
  std::uint64_t addConn(std::function<void()> closer);
  // Closes the tunnel if it is still registered.
  void closeConn(std::uint64_t key);
  // Closes every registered tunnel, waits for every handler to finish, then accepts tunnels again.
  void close();

 private:
  std::mutex mx_;
  std::condition_variable done_;
  bool closed_ = false;
  int streamsCount_ = 0;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, std::function<void()>> conns_;
};

struct transportOptions {
  std::string id;
  std::shared_ptr<nexus> streamer;
  std::shared_ptr<log::Logger> logger;
  bool tlsSkipVerify = false;
  std::uint16_t tlsMinVersion = 0;
  AuthFunc auth;
  platform::http::DialFunc dialContext;
  platform::http::DialFunc dialTLSContext;
  platform::Duration connectTimeout{0};
  TokenCheck check;  // server side: no check refuses every tunnel
};

class transport {
 public:
  virtual ~transport() = default;
  // Runs one client-side tunnel to loc until it ends; always an error.
  virtual platform::Result<void> carry(const locator& loc, const platform::Context& ctx) = 0;
  // Accepts one incoming tunnel and streams it for its whole life.
  virtual void ServeHTTP(platform::http::ResponseWriter& w, platform::http::Request& r) = 0;
  virtual void close() = 0;
};

std::unique_ptr<transport> newWebsocketTransport(transportOptions options);
std::unique_ptr<transport> newHttpStreamTransport(transportOptions options);

// The reply head of an accepted HTTP-stream tunnel at time t (local time, zone abbreviation).
std::string httpStreamReplyHead(std::chrono::system_clock::time_point t, std::string_view id,
                                std::string_view encoding);

}  // namespace ovmera::comm::apn
