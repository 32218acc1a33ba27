// The pieces of the run command's assembly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ovmera/internal/cmd/config.h"
#include "ovmera/internal/comm/rate_limiter.h"
#include "ovmera/internal/comm/server.h"
#include "ovmera/internal/etc/manager.h"
#include "ovmera/internal/idp/idp.h"
#include "ovmera/internal/log/log.h"
#include "ovmera/internal/log/staging/staging.h"
#include "ovmera/internal/svc/notifier.h"
#include "ovmera/internal/svc/service.h"
#include "ovmera/internal/units/manager.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "tolvik/tolvik.h"

namespace ovmera::storage {
class Storage;
}

namespace ovmera::cmd {

// The root logger with the channel levels of log.channels, parents before their sub-channels; with
// tls.mutual, tls.insecure-skip-verify is cleared.
platform::Result<std::shared_ptr<log::BaseLogger>> makeLogger(Config& flags);
// The certificate, key and CA files of the TLS listener, resolved below the data folder.
platform::Result<void> checkTLSCredentials(Config& flags);
platform::Result<comm::ApnNotifierConfig> makeApnNotifyConfig(const Config& flags);
platform::Result<std::vector<comm::RateLimiterRule>> parseThrottlingRules(const Config& flags);
// 0x0303 for an empty text, TLS10, TLS11 (raised, with a warning) and TLS12.
platform::Result<std::uint16_t> tlsMinVersion(const std::string& text, const log::Logger& logger);
void logOperationMode(const log::Logger& logger, const Config& flags, bool interactive);
platform::Result<void> prepareProcessControl();
platform::Result<std::shared_ptr<comm::HTTPServer>> makeHTTPServer(Config& flags,
                                                                   std::shared_ptr<log::Logger> logger,
                                                                   std::shared_ptr<storage::Storage> storage,
                                                                   const std::string& agentID);

// The agent core's long-lived objects as the run builds and wires them. The assembly owns them all; where
// one part reaches a part that owns it (the unit manager the server, the notifier the unit manager, the
// routing proxy the notifier, the identity provider the proxy and the unit manager), it holds it without
// owning it, so the whole graph is freed with the assembly.
struct assembly {
  std::shared_ptr<tolvik::Tracing> tracing;
  std::shared_ptr<comm::HTTPServer> http;  // with its routing proxy
  std::shared_ptr<units::Manager> units;
  std::shared_ptr<etc::Manager> settings;
  std::shared_ptr<idp::Manager> identity;
  std::shared_ptr<log::staging::Stager> stager;  // none with staging off
  std::shared_ptr<svc::Notifier> notifier;
  svc::Service service;  // its parts set, its output files not
};

// The run from "create tracing" to the wired service, flags' defaults applied; a failure ends the process
// with its message as every step of the run does.
std::unique_ptr<assembly> assemble(Config& flags, const std::shared_ptr<log::BaseLogger>& root,
                                   bool interactive);

}  // namespace ovmera::cmd
