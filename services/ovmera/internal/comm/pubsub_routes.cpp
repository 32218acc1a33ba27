// The publish/subscribe routes: POST publishes a body to a topic, GET subscribes over a websocket.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "ovmera/internal/comm/wsapi.h"
#include "platform/concurrency/keyed_limit.h"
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
// Subscriptions open at once, per account and in all: each holds two threads for its life.
constexpr int kSubscriptionsPerCaller = 32;
constexpr int kSubscriptions = 256;
// A subscriber that answers no ping for this long is dropped.
constexpr auto kSubscriberSilence = std::chrono::seconds(60);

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
  apis.Pubsub->Publish(c.pathVar("topic"), std::move(*body));
  return {};
}

namespace {

// The places of bound are counted per account: idp, when given, names the account a subject acts for (one
// user's clients share the user's places).
void wsRouteBound(HTTPServer& server, std::string_view method, std::string_view path, wsRouteFunc fn,
                  const std::optional<wrapperFunc>& auth, std::shared_ptr<platform::KeyedLimit> bound,
                  std::shared_ptr<ServerIdpAPI> idp) {
  const bool authenticated = auth.has_value();
  http::Handler handler = [&server, fn = std::move(fn), authenticated, bound, idp](http::ResponseWriter& w,
                                                                                   http::Request& r) {
    if (!http::IsWebSocketUpgrade(r)) {
      w.WriteHeader(400);
      return;
    }
    // A caller is the account of the token's subject, else the remote address.
    const Claims* claims = claimsFromRequest(r);
    const bool named = claims != nullptr && !claims->Subject.empty();
    std::string account = !named ? r.remote_addr : idp ? idp->AccountOf(claims->Subject) : claims->Subject;
    std::shared_ptr<void> place;
    if (bound) {
      place = bound->Take(account);
      if (!place) {
        w.Header().Set("Content-Type", "text/plain; charset=utf-8");
        w.WriteHeader(429);
        (void)w.Write("too many subscriptions\n");
        return;
      }
    }
    auto conn = http::Upgrade(w, r, {.check_origin = sameOrigin, .idle_timeout = kSubscriberSilence});
    if (!conn) {
      errorf(r, "cannot upgrade to websocket: %v", conn.error());
      return;
    }
    wsCtx c{.r = &r, .logger = loggerFromRequest(r), .conn = std::move(*conn), .account = std::move(account)};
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

}  // namespace

void wsRoute(HTTPServer& server, std::string_view method, std::string_view path, wsRouteFunc fn,
             const std::optional<wrapperFunc>& auth) {
  wsRouteBound(server, method, path, std::move(fn), auth, nullptr, nullptr);
}

void wsPubsub(pubsub::Broker& broker, wsCtx& c) {
  const std::string topic = http::URLParam(*c.r, "topic");
  c.logger->Infof("consuming %s", topic);
  auto [queue, unsubscribe] = broker.Subscribe(topic, c.account);
  // Reads and drops what the client sends, so that its close frame is answered at once and ends the
  // subscription; a client gone without one is noticed at the next write.
  // Any end of the connection (a close frame, a peer gone without one, the silence of a dead one) ends the
  // subscription, so that the loop below does not wait for a message to find out.
  std::thread reader([&c, &stop = unsubscribe] {
    auto read = c.conn->Read(c.r->ctx);
    while (read) read = c.conn->Read(c.r->ctx);
    stop();
  });
  for (;;) {
    auto message = queue->Take(c.r->ctx);
    // The request ended (the server closes), or the broker dropped this subscriber.
    if (!message || !*message || queue->overflowed) break;
    if (auto ok = c.conn->Write(c.r->ctx, http::MessageType::kBinary, (**message)->Body); !ok) {
      c.logger->Errorf("error consuming %s: %v", topic, ok.error());
      break;
    }
  }
  unsubscribe();
  (void)queue->Drain();  // what was not sent is let go of now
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
  const std::optional<wrapperFunc> auth = server.auth->makeWrapper(idp);
  wsRouteBound(
      server, "GET", "/api/pubsub/v1/{topic}", [broker](wsCtx& c) { wsPubsub(*broker, c); }, auth,
      std::make_shared<platform::KeyedLimit>(kSubscriptionsPerCaller, kSubscriptions), std::move(idp));
}

}  // namespace ovmera::comm
