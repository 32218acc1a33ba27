// The program's configuration file, behind app.h. Private to the program, its tests and its fuzz target.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pavlet/config.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/record.h"
#include "tambrel/internal/oauth/logons.h"
#include "tambrel/internal/oauth/model/model.h"
#include "tambrel/internal/unit/unit.h"
#include "tolvik/config/config.h"

namespace tambrel::app {

extern const platform::Error ErrHostIsEmpty;  // "HTTP host is empty"

// The bounds of the sign-in sessions; 0: the built-in default.
struct sessionsConfig {
  std::size_t MaxParameterBytes = 0;  // one query parameter of the sign-in redirects
  std::size_t MaxSessions = 0;        // sessions held at once
  std::size_t MaxBytes = 0;           // the sessions' texts together

  static constexpr auto Fields() {
    using platform::Field;
    return platform::Fields(Field("max_parameter_bytes", &sessionsConfig::MaxParameterBytes),
                            Field("max_sessions", &sessionsConfig::MaxSessions),
                            Field("max_bytes", &sessionsConfig::MaxBytes));
  }
};

// The bounds of the password checks (oauth::LogonLimits); 0: the built-in default.
struct logonsConfig {
  std::size_t Checks = 0;
  std::size_t ChecksPerAddress = 0;
  std::size_t FailuresPerAccountAddress = 0;
  std::size_t FailuresPerAddress = 0;
  std::size_t FailuresPerAccount = 0;
  platform::Duration AccountSpacing{};
  platform::Duration Window{};

  static constexpr auto Fields() {
    using platform::Field;
    using C = logonsConfig;
    return platform::Fields(Field("checks", &C::Checks), Field("checks_per_address", &C::ChecksPerAddress),
                            Field("failures_per_account_address", &C::FailuresPerAccountAddress),
                            Field("failures_per_address", &C::FailuresPerAddress),
                            Field("failures_per_account", &C::FailuresPerAccount),
                            Field("account_spacing", &C::AccountSpacing), Field("window", &C::Window));
  }
  // The limits with each zero replaced by the default.
  oauth::LogonLimits Limits() const;
};

// Unknown keys are ignored, missing ones are zero.
struct config {
  tolvik::config::Config Tolvik;
  pavlet::Config HTTP;
  bool Swagger = false;
  // The public base URL: the tokens' issuer and the address registered with the account server.
  std::string Host;
  // The change-user link of a sign-in whose relying party names none.
  std::string SwitchUserURL;
  // The registered relying parties; none: every client and redirect URI is accepted.
  std::vector<oauth::model::RegisteredClient> Clients;
  sessionsConfig Sessions;
  logonsConfig Logons;

  static constexpr auto Fields() {
    using platform::Field;
    return platform::Fields(Field("tolvik", &config::Tolvik), Field("http", &config::HTTP),
                            Field("swagger", &config::Swagger), Field("host", &config::Host),
                            Field("switch_user_url", &config::SwitchUserURL),
                            Field("clients", &config::Clients), Field("sessions", &config::Sessions),
                            Field("logons", &config::Logons));
  }
};

// The file's text checked as loadConfig checks it: host present and a URL (one trailing "/" removed),
// client ids non-empty and unique, redirect URIs that parse.
platform::Result<void> validate(config& c);

// Reads the file (joined onto the unit's configuration folder in unit mode), parses it, puts the log file
// under the unit's log folder in unit mode and validates it.
platform::Result<config> loadConfig(const std::string& path, const unit::Config& unit);

}  // namespace tambrel::app
