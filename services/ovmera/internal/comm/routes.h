// The local API's route table and the pipeline every route runs: request tracing (router middleware), the
// request log, the exception log, authentication, the role check, rate limiting (JSON routes), then the
// handler and its reply.
//
//   comm::SetupRestAPI(*server, units, settings, idp, broker, tracing, {.Staging = {4096, staging}});
//   comm::apiRoute(*server, api, "PUT", "/api/agent/v1/units/reload", reload, auth, {"local_admin"});
//
// A JSON handler returns a value, an error, both or neither; the pipeline turns that into the reply (a
// non-empty "Location" reply header makes it 302). Roles are exact; "local_admin" passes every check.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovmera/internal/comm/api.h"
#include "ovmera/internal/comm/context.h"
#include "ovmera/internal/comm/server.h"
#include "ovmera/internal/log/log.h"
#include "platform/error.h"
#include "platform/http/router.h"
#include "platform/http/server.h"

namespace ovmera::comm {

// A JSON route's result: a value (absent: nothing), an error, or both (the error is then only logged); a
// status other than 0 replaces the 200 of a reply without error.
struct handlerResult {
  std::optional<jsonValue> value;
  std::optional<platform::Error> err;
  int status = 0;
};
inline handlerResult failed(platform::Error err) {
  return {std::nullopt, std::move(err)};
}
inline handlerResult resultOf(platform::Result<void> r) {
  if (!r) return failed(std::move(r).error());
  return {};
}
template <class T>
handlerResult resultOf(platform::Result<T> r) {
  if (!r) return failed(std::move(r).error());
  return {jsonOf(std::move(*r)), std::nullopt};
}

using handlerFunc = std::function<handlerResult(ctx&)>;
// Wraps a request handler into another: the authentication wrapper.
using wrapperFunc = platform::http::Middleware;

struct RestAPIConfig {
  struct {
    int MaxLineLen = 0;
    std::shared_ptr<log::JSONLogger> Logger;
  } Staging;
};

// A response writer that records the status written (0 before any) and counts the body bytes.
class responseWriter final : public platform::http::ResponseWriter {
 public:
  explicit responseWriter(platform::http::ResponseWriter& inner) : inner_(inner) {}
  platform::http::Header& Header() override { return inner_.Header(); }
  void WriteHeader(int status) override;
  platform::Result<std::size_t> Write(std::string_view data) override;
  platform::Result<void> Flush() override { return inner_.Flush(); }
  platform::Result<std::unique_ptr<platform::http::Conn>> Hijack() override { return inner_.Hijack(); }
  platform::http::ResponseWriter* Unwrap() override { return &inner_; }

  int status() const { return status_; }
  std::int64_t length() const { return length_; }

 private:
  platform::http::ResponseWriter& inner_;
  int status_ = 0;
  std::int64_t length_ = 0;
};

// The shared state of the REST handlers; read-only once the routes are registered.
struct restApi {
  std::function<std::string()> baseAddr;
  std::shared_ptr<log::Logger> logger;
  API apis;
  std::chrono::system_clock::time_point startTime;
  RestAPIConfig opts;
  Proxy* proxy = nullptr;
  std::shared_ptr<ConnectionManager> connections;  // its proxy settings for the environment reply
  std::shared_ptr<authn> auth;                     // counts the token endpoint's wrong client secrets

  handlerResult getStatus(ctx& c) const;
  handlerResult getEnv(ctx& c) const;
  handlerResult getUnits(ctx& c) const;
  handlerResult putUnitsReload(ctx& c) const;
  handlerResult getUnit(ctx& c) const;
  handlerResult putUnit(ctx& c) const;
  handlerResult putUnitEnabled(ctx& c) const;
  handlerResult putUnitDisabled(ctx& c) const;
  handlerResult putUnitStarted(ctx& c) const;
  handlerResult putUnitStopped(ctx& c) const;
  handlerResult postUnitsAttached(ctx& c) const;
  handlerResult putUnitPubkey(ctx& c) const;
  handlerResult putAgentStandby(ctx& c) const;
  handlerResult pullSettings(ctx& c) const;
  handlerResult getId(ctx& c) const;
  handlerResult getRegistration(ctx& c) const;
  handlerResult putRegistration(ctx& c) const;
  handlerResult delRegistration(ctx& c) const;
  handlerResult getZeroMQ(ctx& c) const;
  handlerResult getMetadata(ctx& c) const;

  handlerResult postLogger(ctx& c) const;
  // The bytes logMessage keeps of each text member.
  std::size_t maxLineLen() const;
  handlerResult postLoggerStructured(ctx& c) const;
  // Drops a record without "msg"; normalises "level", cuts every text member to MaxLineLen bytes and hands
  // the record to the JSON log sink.
  void logMessage(log::Message message) const;
  void getLogsZip(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  handlerResult patchLogsLevel(ctx& c) const;

  handlerResult getIdpServerMetadata(ctx& c) const;
  handlerResult getIdpJwks(ctx& c) const;
  handlerResult postIdpToken(ctx& c) const;
  handlerResult getIdpAuthorize(ctx& c) const;
  handlerResult postIdpClients(ctx& c) const;
  handlerResult postPubsubTopic(ctx& c) const;
};

// Where the agent core lives: its folders under the data home and the given proxy settings (none: empty),
// their passwords masked.
AgentEnvironment GetAgentEnvironment(const ExternalProxy* proxy);

// Whether names holds name exactly.
bool contain(std::string_view name, const std::vector<std::string>& names);
// The channel at path below logger ("units/morlent"; empty: logger itself); BAD_ARGUMENT "channel '%s'
// doesn't exist" when a name on the way is none.
platform::Result<std::shared_ptr<log::Logger>> channelByPath(const std::shared_ptr<log::Logger>& logger,
                                                             std::string_view path);

// "not allowed for non-privileged users": 403, "AGENT_CORE"/"ACCESS_DENIED".
const platform::Error& errAccessDenied();

// Registers the routes in their fixed order, behind the request tracing middleware (none: no tracing); the
// routes that authenticate use the server's filter bound to idp.
restApi SetupRestAPI(HTTPServer& server, std::shared_ptr<UnitsAPI> units,
                     std::shared_ptr<SettingsAPI> settings, std::shared_ptr<ServerIdpAPI> idp,
                     std::shared_ptr<pubsub::Broker> broker, platform::http::Middleware tracing,
                     RestAPIConfig opts = {});

// A JSON route; roles count only with an authentication wrapper.
void apiRoute(HTTPServer& server, const restApi& api, std::string_view method, std::string_view path,
              handlerFunc handler, const std::optional<wrapperFunc>& auth,
              std::vector<std::string> roles = {});
// A raw route: its handler writes the whole response; no rate limiting.
void rawHandlerRoute(HTTPServer& server, const restApi& api, std::string_view method, std::string_view path,
                     platform::http::Handler handler, const std::optional<wrapperFunc>& auth,
                     std::vector<std::string> roles = {});

platform::http::Handler wrapWithLogging(platform::http::Handler next);
platform::http::Handler wrapPanic(platform::http::Handler next);
platform::http::Handler wrapAccessCheck(const HTTPServer& server, std::vector<std::string> roles,
                                        platform::http::Handler next);

}  // namespace ovmera::comm
