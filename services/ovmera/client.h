// The agent core's own client of its local API, for the command line: a Backend says where the running
// service listens (its local socket, or its HTTP URL) and with which HTTP client; NewSSOClient signs the
// current user in by NTLM, registers a local OAuth2 client for it and takes a token; the Client then calls
// one route per command. Every request carries the unit name in X-Unit-Name (empty for the command line),
// the token as Bearer and the trace context of a client span; a reply other than 200 becomes an error text.
//
//   auto backend = ovmera::NewPipeBackend(info.IpcPath);                 // or NewTCPBackend(info.HttpUrl)
//   auto client = PLATFORM_TRY(ovmera::NewSSOClient("", backend));
//   PLATFORM_TRY(client.Stop("morlent", false));
//   std::cout << client.Status() << "\n";
//
// The token is never renewed: a Client lives for one command. Its operations may run on several threads at
// once. The two NTLM legs travel on one connection: they run one after the other on the backend's client,
// whose pool hands back the connection it kept last.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ovmera/records.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/client.h"

namespace ovmera {

struct Backend {
  // "http://localhost" over the local socket, else the server's HTTP URL; no path.
  std::string addr;
  // The agent routes' prefix, "/api/agent/v1"; empty for the NTLM exchange.
  std::string apiBase;
  std::shared_ptr<platform::http::Client> cl;
  // The whole Authorization value ("Bearer ..."); empty: none is sent.
  std::string auth;
  // The caller's unit name, sent as X-Unit-Name.
  std::string userAgent;
};

inline constexpr auto kClientTimeout = std::chrono::seconds(30);

// A backend over the named pipe (its full name, "\\.\pipe\ovmera.sock", or its name alone).
Backend NewPipeBackend(std::string_view pipe, platform::Duration timeout = kClientTimeout);
// A backend over TCP to httpURL ("http://127.0.0.1:9877").
Backend NewTCPBackend(std::string httpURL, platform::Duration timeout = kClientTimeout);

class Client {
 public:
  Client(std::string unit, OAuth2Client creds, OAuth2Token token, Backend backend)
      : unit_(std::move(unit)),
        creds_(std::move(creds)),
        token_(std::move(token)),
        backend_(std::move(backend)) {}

  platform::Result<ovmera::Status> GetStatus() const;
  // "server at <location> is running since <start> [uptime=<uptime>]", and the registration's line when the
  // agent is registered; a failure's text instead.
  std::string Status() const;
  platform::Result<void> Enable(std::string_view name) const;
  platform::Result<void> Disable(std::string_view name) const;
  platform::Result<void> Start(std::string_view name, bool async) const;
  platform::Result<void> Stop(std::string_view name, bool async) const;
  platform::Result<void> Kill(std::string_view name, bool async) const;
  platform::Result<void> ReloadUnits() const;
  platform::Result<Unit> GetUnit(std::string_view name, bool external) const;
  platform::Result<std::vector<Unit>> GetUnits() const;
  platform::Result<void> AttachUnit(std::string_view url) const;
  platform::Result<Identity> GetID() const;
  platform::Result<Environment> GetEnv() const;
  platform::Result<Registration> GetRegistration() const;
  // authorization goes to the management server in X-Forward-Authorization.
  platform::Result<void> Register(std::string_view authorization, const RegistrationRequest& request) const;
  platform::Result<void> Unregister(std::string_view authorization, bool force) const;
  platform::Result<void> PullUnitSettings(bool force) const;
  // The Prometheus text of /metrics.
  platform::Result<std::string> GetMetrics() const;

  const std::string& unit() const { return unit_; }
  const OAuth2Client& creds() const { return creds_; }
  const OAuth2Token& token() const { return token_; }
  const Backend& backend() const { return backend_; }

 private:
  std::string unit_;
  OAuth2Client creds_;
  OAuth2Token token_;
  Backend backend_;
};

// Takes a token for the local client with the client-credentials grant.
platform::Result<Client> NewClient(std::string unit, const Backend& backend, OAuth2Client client);
// Registers a local client with the current user's NTLM sign-in, then NewClient with it.
platform::Result<Client> NewSSOClient(std::string unit, const Backend& backend);

}  // namespace ovmera
