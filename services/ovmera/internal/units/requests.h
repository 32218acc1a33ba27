// Requests of the agent core to its units' endpoints: configuration changes, network availability, standby,
// events and registration metadata, plus the reading of an on-demand unit's health reply. Every request
// leaves through the Forwarder; none sets headers of its own or is retried, and each is bounded only by
// the caller's context.
//
//   auto err = sendUnitStandbyRequest(ctx, fwd, unit.Location + unit.StandbyEndpoint, true);
//   // a reply of {"standby":false} fails with "failed to switch mode"
//
// A refused status gives the dependency error (the unit's status and error reply kept) wrapped with the
// request's method and URL; an unreadable or undecodable reply gives IO_ERROR or UNMARSHAL_ERROR.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ovmera/internal/comm/forwarder.h"
#include "ovmera/records.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/message.h"
#include "platform/http/url.h"

namespace ovmera::units {

// The way out for every request to a unit.
using comm::Forwarder;

// fwd itself, or when it is null one that refuses every request with the bug error "forwarder is nil", so
// that a component wired without a way out fails its requests instead of following a null pointer.
std::shared_ptr<Forwarder> forwarderOrRefusal(std::shared_ptr<Forwarder> fwd);

inline constexpr std::string_view kMetadataRegistration = "registration";
inline constexpr std::string_view kMetadataUnregistration = "unregistration";

// Sends req, closes the reply on every way out; a status that passes accept is read into reply (whole body
// as JSON) or read to its end and dropped when reply is null.
platform::Result<void> performRequestEx(Forwarder& fwd, platform::http::Request& req,
                                        const std::function<bool(int)>& accept,
                                        const std::function<platform::Result<void>(std::string_view)>& reply);
// performRequestEx accepting 200 and 204 without a reply record.
platform::Result<void> performRequest(Forwarder& fwd, platform::http::Request& req);

platform::Result<void> sendConfigurationNotification(
    const platform::Context& ctx, Forwarder& fwd, std::string_view url,
    const std::optional<std::vector<UnitConfiguration>>& configs);
platform::Result<void> notifyNetworkAvailable(const platform::Context& ctx, Forwarder& fwd,
                                              std::string_view url);
platform::Result<void> sendUnitStandbyRequest(const platform::Context& ctx, Forwarder& fwd,
                                              std::string_view url, bool standby);
platform::Result<void> sendEventRequest(const platform::Context& ctx, Forwarder& fwd, std::string_view url,
                                        std::string_view event);
platform::Result<nlohmann::json> getUnitMetadata(const platform::Context& ctx, Forwarder& fwd,
                                                 std::string_view url);
// An absent object is sent as {}.
platform::Result<void> sendUnitMetadata(const platform::Context& ctx, Forwarder& fwd, std::string_view url,
                                        const std::optional<nlohmann::json>& metadata);

// The attach exchange under one client span "GET <path>": the description of the program at url (200 only),
// completed with "%s://%s:%s" of url's scheme, host and port when it has no location and "/unit/registration"
// when it has no registration path; then the registration PUT of agentLocation to the description's location
// followed by that path (200 only).
platform::Result<ovmera::Unit> attachUnit(const platform::Context& ctx, Forwarder& fwd,
                                          const platform::http::URL& url, const std::string& agentLocation);

// The health reply of an on-demand unit: 204 or an empty body is active; otherwise the body's "inactive".
platform::Result<bool> readUnitStatus(platform::http::Response& resp);

}  // namespace ovmera::units
