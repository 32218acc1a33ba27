// The registration protocol with the management server. A State serves one operation: Setup normalises the
// server address and obtains the Authorization value (a user token by password, the local API gateway's
// service account, the agent's own OAuth client, or the caller's text unchanged); then one of CheckRegister,
// Register, Unregister or GetRegisteredAgentInfo runs on it.
//
//   auto state = PLATFORM_TRY(reg::Setup(ctx, "Basic dTpw", metadata, transport, data, settings));
//   PLATFORM_TRY(state.CheckRegister(ctx));
//   auto done = PLATFORM_TRY(state.Register(ctx));    // done.data goes to reg.yml, done.units are external
//
// Register stores nothing; the token in auth is dropped with the State.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ovmera/internal/kit/kit.h"
#include "ovmera/internal/reg/reg.h"
#include "ovmera/pkg/api/v2/v2.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/client.h"

namespace ovmera::reg {

using platform::Result;

// The Authorization value sent when there are neither credentials nor an own client secret.
inline constexpr std::string_view kDefaultZmqAuthorization = "sne ibwpx";

struct Settings {
  // Never logged.
  std::string ZmqAuthorization = std::string(kDefaultZmqAuthorization);
  std::string CoreVersion;
  std::string CoreBuild;
};

// The part of the API gateway's configuration file that is read.
struct Config {
  struct DiscoveryConfig {
    std::string Source;
    static constexpr bool kFoldKeys = true;
    static constexpr auto Fields() { return platform::Fields(Field("Source", &DiscoveryConfig::Source)); }
  };
  DiscoveryConfig Discovery;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() { return platform::Fields(Field("Discovery", &Config::Discovery)); }
};

// Metadata that would set a field of the registration request; Path names the first such field.
class ErrRewritingRegistration final : public platform::ErrorImpl {
 public:
  explicit ErrRewritingRegistration(std::vector<std::string> path) : Path(std::move(path)) {}
  std::string Message() const override;
  std::vector<std::string> Path;
};

// A service the management server names in its registration answer; always an external unit.
struct ServiceUnit {
  std::string Name;
  std::vector<std::string> Routes;
  std::string Location;
};

struct Registered {
  Data data;
  std::vector<ServiceUnit> units;
};

struct State {
  Data regData;
  kit::RawJson metadata;  // null: none
  std::shared_ptr<platform::http::Client> client;
  std::string auth;
  std::string userIdpPath;
  Settings settings;

  // The dry run of a registration.
  Result<void> CheckRegister(const platform::Context& ctx);
  // Registers and acknowledges with the new client's token.
  Result<Registered> Register(const platform::Context& ctx);
  Result<void> Unregister(const platform::Context& ctx);
  Result<api::v2::Agent> GetRegisteredAgentInfo(const platform::Context& ctx);
};

Result<State> Setup(const platform::Context& ctx, std::string_view authorization, kit::RawJson metadata,
                    std::shared_ptr<platform::http::Transport> transport, const Data& data,
                    Settings settings = {});

// Sets up a State for the stored sections and unregisters with it.
Result<void> Unregister(const platform::Context& ctx, std::string_view authorization,
                        std::shared_ptr<platform::http::Transport> transport,
                        const Registration& registration, const Oauth& oauth, std::string_view id,
                        Settings settings = {});

// Refuses metadata that sets a field of the registration request (ErrRewritingRegistration).
Result<void> ValidateMetadata(const kit::RawJson& metadata);

}  // namespace ovmera::reg
