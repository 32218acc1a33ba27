// The unit environment: what the agent core tells a unit process about its place when it starts it.
#pragma once

#include <string>

namespace zarn {

struct UnitDirs {
  std::string Cfg;   // AGENT_UNIT_CFG_DIR
  std::string Data;  // AGENT_UNIT_DATA_DIR
  std::string Log;   // AGENT_UNIT_LOG_DIR
  std::string Temp;  // AGENT_UNIT_TEMP_DIR
};

struct UnitEnvBlock {
  std::string AgentLocation;  // AGENT_LOCATION: the agent core's base address
  std::string IdpName;        // AGENT_IDP_NAME: informational; the issuer comes from the discovery document
  UnitDirs Dirs;
};

// Reads the block from the process environment; an unset variable gives an empty text.
UnitEnvBlock UnitEnv();

// AGENT_UNIT_NAME as it is now. Read afresh at every use, never cached, because tests and embedding
// programs change it at run time.
std::string UnitName();

}  // namespace zarn
