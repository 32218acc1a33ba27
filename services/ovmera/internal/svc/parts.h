// The agent core's long-lived parts as the service starts and stops them and as the event notifier passes
// events between them. Each part implements its interface itself: the unit manager (UnitSupervisor,
// UnitRequests), the local HTTP server (LocalServer), the settings manager (RegistrationManager), the
// identity provider (IdentityProvider) and the routing proxy (RoutingProxy); tests give their own.
#pragma once

#include <functional>
#include <future>
#include <string>
#include <string_view>

#include "ovmera/internal/dto/dto.h"
#include "ovmera/internal/reg/reg.h"
#include "platform/context.h"
#include "platform/error.h"

namespace ovmera::svc {

using platform::Result;

class UnitSupervisor {
 public:
  virtual ~UnitSupervisor() = default;
  virtual Result<void> Startup() = 0;
  virtual Result<void> Shutdown(const platform::Context& ctx) = 0;
};

// What the notifier asks of the unit supervisor.
class UnitRequests {
 public:
  virtual ~UnitRequests() = default;
  virtual void OnRequestCallback(const platform::Context& ctx, const dto::UnitKey& key) = 0;
  virtual void NotifyUnitsNetworkAvailable(const platform::Context& ctx) = 0;
};

struct ServerInfo {
  std::string HttpUrl;
  std::string HttpsUrl;  // empty when HTTPS is off
  std::string IpcPath;   // empty when the local socket is off
};

class LocalServer {
 public:
  virtual ~LocalServer() = default;
  virtual Result<void> Bind() = 0;
  virtual Result<void> RegisterOnApiGateway() = 0;
  virtual Result<void> ServeAsync() = 0;
  virtual void Shutdown(const platform::Context& ctx) = 0;
  virtual ServerInfo Info() const = 0;
};

class RegistrationManager {
 public:
  virtual ~RegistrationManager() = default;
  virtual Result<void> ReloadRegistration() = 0;
  virtual void PullAsync(const platform::Context& ctx) = 0;
};

class IdentityProvider {
 public:
  virtual ~IdentityProvider() = default;
  virtual void Shutdown() = 0;
  virtual std::shared_future<void> Done() const = 0;
};

// The upstream access token the tunnel joins with.
using TokenFunc = std::function<Result<std::string>()>;

// What the notifier tells the routing proxy.
class RoutingProxy {
 public:
  virtual ~RoutingProxy() = default;
  // A failed Registered leaves the previous upstream side in force.
  virtual Result<void> Registered(const platform::Context& ctx, const reg::Data& data, TokenFunc tunnelAuth,
                                  bool updateRoles, std::function<void()> deleteRegistration) = 0;
  virtual Result<void> Unregistered(const platform::Context& ctx) = 0;
  // Fails only when a throttling rule is refused (no route is added then).
  virtual Result<void> Added(const dto::Unit& unit) = 0;
  virtual Result<void> Deleted(const dto::UnitKey& key) = 0;
  virtual Result<void> Online(const dto::UnitKey& key, std::string_view location) = 0;
  virtual Result<void> Offline(const dto::UnitKey& key) = 0;
};

}  // namespace ovmera::svc
