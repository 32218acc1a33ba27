#include "ovmera/internal/comm/routes.h"

#include <exception>

#include "ovmera/internal/errors/errors.h"
#include "sevrane/metrics/metrics.h"

namespace ovmera::comm {

namespace http = platform::http;
using platform::Error;

const Error& errAccessDenied() {
  static const Error err = errors::AccessDenied(Error::New("not allowed for non-privileged users"));
  return err;
}

void responseWriter::WriteHeader(int status) {
  if (status_ == 0) status_ = status;
  inner_.WriteHeader(status);
}

platform::Result<std::size_t> responseWriter::Write(std::string_view data) {
  auto n = inner_.Write(data);
  if (n) length_ += static_cast<std::int64_t>(*n);
  return n;
}

http::Handler wrapWithLogging(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    // The texts are made only when the request logger writes debug lines.
    const bool debug = loggerFromRequest(r)->Level() <= log::Level::Debug;
    if (!debug) return next(w, r);
    responseWriter rw(w);
    debugf(r, "api request start: %s", formatRequestMsg(r));
    try {
      next(rw, r);
    } catch (...) {
      debugf(r, "api request done: %s", formatResponseMsg(r, rw.status(), rw.length()));
      throw;
    }
    debugf(r, "api request done: %s", formatResponseMsg(r, rw.status(), rw.length()));
  };
}

http::Handler wrapPanic(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    try {
      next(w, r);
    } catch (const std::exception& e) {
      errorf(r, "panic %v: %q", e.what(), "");
      throw;
    } catch (...) {
      errorf(r, "panic %v: %q", "unknown exception", "");
      throw;
    }
  };
}

http::Handler wrapAccessCheck(const HTTPServer& server, std::vector<std::string> roles, http::Handler next) {
  return [&server, roles = std::move(roles), next = std::move(next)](http::ResponseWriter& w,
                                                                     http::Request& r) {
    const Claims* claims = claimsFromRequest(r);
    ctx c(&r);
    if (claims == nullptr) {
      server.reply(c, w, 500, errors::BugError(Error::New("empty claims")));
      return;
    }
    for (const auto& policy : claims->Scope) {
      if (policy.Role == "local_admin" || std::find(roles.begin(), roles.end(), policy.Role) != roles.end()) {
        next(w, r);
        return;
      }
    }
    server.reply(c, w, 403, errAccessDenied());
  };
}

namespace {

// Stages 2 to 5 around inner.
http::Handler wrapStages(const HTTPServer& server, http::Handler inner,
                         const std::optional<wrapperFunc>& auth, std::vector<std::string> roles) {
  if (auth) {
    if (!roles.empty()) inner = wrapAccessCheck(server, std::move(roles), std::move(inner));
    inner = (*auth)(std::move(inner));
  }
  return wrapWithLogging(wrapPanic(std::move(inner)));
}

}  // namespace

void apiRoute(HTTPServer& server, const restApi& api, std::string_view method, std::string_view path,
              handlerFunc handler, const std::optional<wrapperFunc>& auth, std::vector<std::string> roles) {
  const bool authenticated = auth.has_value();
  http::Handler call = [&server, logger = api.logger, handler = std::move(handler), authenticated](
                           http::ResponseWriter& w, http::Request& r) {
    if (!server.limiter()->Wait(r.ctx, sourceFromRequest(r), r.url.path)) {
      w.WriteHeader(429);
      return;
    }
    ctx c(&r);
    if (authenticated) {
      if (const Claims* claims = claimsFromRequest(r)) c.claims = *claims;
      c.ci = server.auth->connContextOf(r);
    }
    handlerResult res = handler(c);
    if (res.err) logger->Errorf("%s: %v", errors::RequestMessage(r), *res.err);
    int status = c.replyHeaders.Get("Location").empty() ? 200 : 302;
    if (res.status != 0 && !res.err) status = res.status;
    replyBody body;
    if ((!res.value || res.value->isNil) && res.err) {
      body = *res.err;
    } else if (res.value) {
      body = *res.value;
    }
    server.reply(c, w, status, body);
  };
  server.router().Handle(method, path, wrapStages(server, std::move(call), auth, std::move(roles)));
  api.logger->Debugf("API router: %s registered for %s", path, method);
}

void rawHandlerRoute(HTTPServer& server, const restApi& api, std::string_view method, std::string_view path,
                     http::Handler handler, const std::optional<wrapperFunc>& auth,
                     std::vector<std::string> roles) {
  server.router().Handle(method, path, wrapStages(server, std::move(handler), auth, std::move(roles)));
  api.logger->Debugf("API router: %s registered for %s", path, method);
}

restApi SetupRestAPI(HTTPServer& server, std::shared_ptr<UnitsAPI> units,
                     std::shared_ptr<SettingsAPI> settings, std::shared_ptr<ServerIdpAPI> idp,
                     std::shared_ptr<pubsub::Broker> broker, http::Middleware tracing, RestAPIConfig opts) {
  const std::optional<wrapperFunc> auth = server.auth->makeWrapper(idp);
  server.idp = idp;
  restApi api{
      .baseAddr = [&server] { return server.Location(); },
      .logger = server.logger(),
      .apis = {std::move(units), std::move(settings), std::move(idp), std::move(broker)},
      .startTime = std::chrono::system_clock::now(),
      .opts = std::move(opts),
      .proxy = &server.routingProxy(),
      .connections = server.connections(),
      .auth = server.auth,
  };
  if (tracing) server.router().Use(tracing);
  const std::optional<wrapperFunc> none;
  const auto bind = [&api](handlerResult (restApi::*fn)(ctx&) const) {
    return [api, fn](ctx& c) { return (api.*fn)(c); };
  };
  // Rows 32 and 34 (publish/subscribe) are registered by their own component.
  const std::vector<std::string> admin{"local_admin"}, unit{"local_unit"};
  apiRoute(server, api, "GET", "/api/agent/v1/status", bind(&restApi::getStatus), none);
  apiRoute(server, api, "GET", "/api/agent/v1/env", bind(&restApi::getEnv), none);
  apiRoute(server, api, "GET", "/api/agent/v1/units", bind(&restApi::getUnits), auth);
  apiRoute(server, api, "PUT", "/api/agent/v1/units/reload", bind(&restApi::putUnitsReload), auth, admin);
  apiRoute(server, api, "GET", "/api/agent/v1/units/{name}", bind(&restApi::getUnit), auth);
  apiRoute(server, api, "PUT", "/api/agent/v1/units/{name}", bind(&restApi::putUnit), auth, unit);
  apiRoute(server, api, "PUT", "/api/agent/v1/units/{name}/enabled", bind(&restApi::putUnitEnabled), auth,
           admin);
  apiRoute(server, api, "PUT", "/api/agent/v1/units/{name}/disabled", bind(&restApi::putUnitDisabled), auth,
           admin);
  apiRoute(server, api, "PUT", "/api/agent/v1/units/{name}/started", bind(&restApi::putUnitStarted), auth,
           admin);
  apiRoute(server, api, "PUT", "/api/agent/v1/units/{name}/stopped", bind(&restApi::putUnitStopped), auth,
           admin);
  apiRoute(server, api, "POST", "/api/agent/v1/units/attached", bind(&restApi::postUnitsAttached), auth,
           admin);
  // A unit stores its own key; the handler checks the name.
  apiRoute(server, api, "PUT", "/api/agent/v1/units/{name}/pubkey", bind(&restApi::putUnitPubkey), auth,
           unit);
  apiRoute(server, api, "PUT", "/api/agent/v1/state/standby", bind(&restApi::putAgentStandby), auth, unit);
  rawHandlerRoute(
      server, api, "GET", "/api/agent/v1/logs/zip",
      [api](http::ResponseWriter& w, http::Request& r) { api.getLogsZip(w, r); }, auth);
  apiRoute(server, api, "PATCH", "/api/agent/v1/logs/level", bind(&restApi::patchLogsLevel), auth, admin);
  apiRoute(server, api, "POST", "/api/agent/v1/commands/settings/pull", bind(&restApi::pullSettings), auth);
  apiRoute(server, api, "GET", "/.well-known/openid-configuration", bind(&restApi::getIdpServerMetadata),
           none);
  apiRoute(server, api, "GET", "/idp/keys", bind(&restApi::getIdpJwks), none);
  apiRoute(server, api, "POST", "/idp/token", bind(&restApi::postIdpToken), none);
  apiRoute(server, api, "GET", "/idp/authorize", bind(&restApi::getIdpAuthorize), none);
  apiRoute(server, api, "POST", "/idp/clients", bind(&restApi::postIdpClients), auth);
  apiRoute(server, api, "GET", "/api/agent/v1/id", bind(&restApi::getId), auth);
  apiRoute(server, api, "GET", "/api/agent/v1/registration", bind(&restApi::getRegistration), auth);
  apiRoute(server, api, "PUT", "/api/agent/v1/registration", bind(&restApi::putRegistration), auth, unit);
  apiRoute(server, api, "DELETE", "/api/agent/v1/registration", bind(&restApi::delRegistration), auth, unit);
  apiRoute(server, api, "GET", "/api/agent/v1/registration/zmq", bind(&restApi::getZeroMQ), none);
  apiRoute(server, api, "GET", "/api/agent/v1/registration/metadata", bind(&restApi::getMetadata), none);
  apiRoute(server, api, "POST", "/api/agent/v1/logger", bind(&restApi::postLogger), auth);
  apiRoute(server, api, "POST", "/api/agent/v1/logger/structured", bind(&restApi::postLoggerStructured),
           auth);
  apiRoute(server, api, "POST", "/api/logger/v1/lines", bind(&restApi::postLogger), auth);
  apiRoute(server, api, "POST", "/api/logger/v1/structured", bind(&restApi::postLoggerStructured), auth);
  apiRoute(server, api, "POST", "/api/pubsub/v1/{topic}", bind(&restApi::postPubsubTopic), auth);
  rawHandlerRoute(server, api, "GET", "/metrics", sevrane::metrics::NewPrometheusFactory()->Handler(), none);
  return api;
}

}  // namespace ovmera::comm
