// The descriptions of the three components the installer's connectivity calls know: the ESX agent features
// (251), the service manager (221) and the core service calls (198). The module registers each once while it
// starts (Core::ComponentInfoRegistrar).
#pragma once

#include <cstdint>

#include "fennik/component_info.h"

namespace Connectivity {

// A method index outside a component's table.
inline constexpr std::uint32_t kMethodIndexCode = 0xB9000C;

const Core::ComponentInfo& EsxAgentFeaturesComponentInfo();
const Core::ComponentInfo& ServiceManagerComponentInfo();
const Core::ComponentInfo& CoreServiceCallsComponentInfo();

}  // namespace Connectivity
