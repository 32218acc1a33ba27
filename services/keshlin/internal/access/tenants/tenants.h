// The process's client of the tenant tree service.
#pragma once

#include <memory>
#include <string>

#include "platform/error.h"
#include "sevrane/idp_token/provider.h"
#include "sevrane/metrics/metrics.h"
#include "sevrane/tenants/tenants.h"
#include "skelmar/skelmar.h"

namespace keshlin::access::tenants {

// The durations are texts ("5s", "300ms"); empty means the client's default. logger, token_provider,
// resolver and metrics may be none; with metrics the client counts its reconnections in a gauge labelled
// with service_name and node_id. service is not used.
platform::Result<std::shared_ptr<sevrane::tenants::Descriptor>> NewTenantsProvider(
    const std::string& provider_address, const std::string& service, const std::string& request_timeout,
    const std::string& reconnect_delay, std::shared_ptr<skelmar::Skelmar> logger,
    std::shared_ptr<sevrane::idp_token::Provider> token_provider, sevrane::tenants::AddressResolver resolver,
    const std::string& service_name, const std::string& node_id,
    std::shared_ptr<sevrane::metrics::MetricsFactory> metrics);

}  // namespace keshlin::access::tenants
