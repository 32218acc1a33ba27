// The registration request built from a State and the registration result written back into it.
#pragma once

#include <string_view>

#include "ovmera/internal/kit/kit.h"
#include "ovmera/internal/reg/reg.h"
#include "ovmera/internal/reg/state.h"
#include "platform/error.h"

namespace ovmera::reg {

// The request body as a raw JSON object, with the state's metadata merged in. coreVersion and coreBuild are
// the agent core's version and build number texts.
platform::Result<kit::RawJson> prepareRegistrationRequest(const State& state, std::string_view coreVersion,
                                                          std::string_view coreBuild);

// Writes the management server's answer into the state's data; extras (the answer's members that result
// lacks) become the registration's metadata.
void fillRegData(const kit::RawJson& extras, State& state, const AgentRegistrationResult& result);

}  // namespace ovmera::reg
