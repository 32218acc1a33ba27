// The pieces of the run command's assembly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ovmera/internal/cmd/config.h"
#include "ovmera/internal/comm/rate_limiter.h"
#include "ovmera/internal/comm/server.h"
#include "ovmera/internal/log/log.h"
#include "platform/duration.h"
#include "platform/error.h"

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

}  // namespace ovmera::cmd
