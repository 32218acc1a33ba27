// The local API's websocket routes: the caller is authenticated before the upgrade, the route function
// then owns the connection until it returns, and the connection is closed afterwards.
//
//   comm::SetupWebsocketAPI(*server, units, settings, idp, broker);   // GET /api/pubsub/v1/{topic}
//   comm::wsRoute(*server, "GET", "/api/x", [](comm::wsCtx& c) { (void)c.conn->Write(...); }, auth);
//
// A request that asks for no upgrade gets 400 with an empty body; one whose Origin names another host
// than the request's is refused by the upgrade (403).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ovmera/internal/comm/api.h"
#include "ovmera/internal/comm/routes.h"
#include "ovmera/internal/comm/server.h"
#include "ovmera/internal/log/log.h"
#include "ovmera/internal/pubsub/pubsub.h"
#include "platform/http/message.h"
#include "platform/http/websocket.h"

namespace ovmera::comm {

// What a websocket route function gets; claims and ci are absent on a route without authentication.
struct wsCtx {
  platform::http::Request* r = nullptr;
  std::shared_ptr<log::Logger> logger;
  std::unique_ptr<platform::http::WebSocket> conn;
  std::optional<Claims> claims;
  std::shared_ptr<connContext> ci;
  // The account the caller acts for (the remote address of a caller without a subject): its subscriptions
  // share their places and their bytes.
  std::string account;
  // The status of the close frame sent once the function has returned.
  int closeCode = 1000;
};

using wsRouteFunc = std::function<void(wsCtx&)>;

void wsRoute(HTTPServer& server, std::string_view method, std::string_view path, wsRouteFunc fn,
             const std::optional<wrapperFunc>& auth);

// Registers the topic subscription route behind the server's authentication filter bound to idp.
void SetupWebsocketAPI(HTTPServer& server, std::shared_ptr<UnitsAPI> units,
                       std::shared_ptr<SettingsAPI> settings, std::shared_ptr<ServerIdpAPI> idp,
                       std::shared_ptr<pubsub::Broker> broker);

// Sends every message of the topic of the path as one binary message until a write fails. A subscriber
// dropped by the broker for a full queue gets the close status 1013.
void wsPubsub(pubsub::Broker& broker, wsCtx& c);

}  // namespace ovmera::comm
