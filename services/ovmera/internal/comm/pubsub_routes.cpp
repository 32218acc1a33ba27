// The publish/subscribe routes: POST publishes a body to a topic, GET subscribes over a websocket.
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "ovmera/internal/comm/wsapi.h"
#include "platform/http/header.h"
#include "platform/http/router.h"
#include "platform/http/url.h"

namespace ovmera::comm {

namespace http = platform::http;

namespace {

// Try again later: the subscriber fell too far behind.
constexpr int kCloseTryAgainLater = 1013;
// How long the closing handshake may wait for the peer's close frame.
constexpr auto kCloseTimeout = std::chrono::seconds(5);

// A request without Origin, or whose Origin names the request's own host.
bool sameOrigin(const http::Request& r) {
  const std::string origin = r.header.Get("Origin");
  if (origin.empty()) return true;
  auto url = http::ParseURL(origin);
  return url && http::EqualFold(url->Host(), r.host);
}

// Sends the close frame of c's close code and waits, bounded, for the client's; logs a failure.
void closeWebsocket(wsCtx& c) {
  auto [closing, cancel] = platform::WithTimeout(c.r->ctx, kCloseTimeout);
  if (auto ok = c.conn->Close(closing, c.closeCode); !ok) {
    c.logger->Errorf("cannot close websocket: %v", ok.error());
  }
  cancel();
}

}  // namespace

handlerResult restApi::postPubsubTopic(ctx& c) const {
  c.boundBody();
  auto body = c.body();
  if (!body) return failed(std::move(body).error());
  apis.Pubsub->Publish(c.pathVar("topic"), *body);
  return {};
}

void wsRoute(HTTPServer& server, std::string_view method, std::string_view path, wsRouteFunc fn,
             const std::optional<wrapperFunc>& auth) {
  const bool authenticated = auth.has_value();
  http::Handler handler = [&server, fn = std::move(fn), authenticated](http::ResponseWriter& w,
                                                                       http::Request& r) {
    if (!http::IsWebSocketUpgrade(r)) {
      w.WriteHeader(400);
      return;
    }
    auto conn = http::Upgrade(w, r, {.check_origin = sameOrigin});
    if (!conn) {
      errorf(r, "cannot upgrade to websocket: %v", conn.error());
      return;
    }
    wsCtx c{.r = &r, .logger = loggerFromRequest(r), .conn = std::move(*conn)};
    if (authenticated) {
      if (const Claims* claims = claimsFromRequest(r)) c.claims = *claims;
      c.ci = server.auth->connContextOf(r);
    }
    fn(c);
    closeWebsocket(c);
  };
  if (auth) handler = (*auth)(std::move(handler));
  server.router().Handle(method, path, std::move(handler));
  server.logger()->Debugf("WS router: %s registered for %s", path, method);
}

void wsPubsub(pubsub::Broker& broker, wsCtx& c) {
  const std::string topic = http::URLParam(*c.r, "topic");
  c.logger->Infof("consuming %s", topic);
  auto [queue, unsubscribe] = broker.Subscribe(topic);
  // Reads and drops what the client sends, so that its close frame is answered at once and ends the
  // subscription; a client gone without one is noticed at the next write.
  std::thread reader([&c, &stop = unsubscribe] {
    auto read = c.conn->Read(c.r->ctx);
    while (read) read = c.conn->Read(c.r->ctx);
    if (platform::As<http::CloseError>(read.error())) stop();
  });
  for (;;) {
    auto message = queue->Take(c.r->ctx);
    // The request ended (the server closes), or the broker dropped this subscriber.
    if (!message || !*message || queue->overflowed) break;
    if (auto ok = c.conn->Write(c.r->ctx, http::MessageType::kBinary, (*message)->Body); !ok) {
      c.logger->Errorf("error consuming %s: %v", topic, ok.error());
      break;
    }
  }
  unsubscribe();
  if (queue->overflowed) {
    c.logger->Errorf("error consuming %s: %v", topic, "subscriber queue is full");
    c.closeCode = kCloseTryAgainLater;
  }
  // Ends the reader: it gets the client's answer to the close frame, or the end of the connection (the
  // route's own close then does nothing).
  closeWebsocket(c);
  reader.join();
  c.logger->Infof("done consuming %s", topic);
}

void SetupWebsocketAPI(HTTPServer& server, std::shared_ptr<UnitsAPI>, std::shared_ptr<SettingsAPI>,
                       std::shared_ptr<ServerIdpAPI> idp, std::shared_ptr<pubsub::Broker> broker) {
  const std::optional<wrapperFunc> auth = server.auth->makeWrapper(std::move(idp));
  wsRoute(
      server, "GET", "/api/pubsub/v1/{topic}", [broker](wsCtx& c) { wsPubsub(*broker, c); }, auth);
}

}  // namespace ovmera::comm
