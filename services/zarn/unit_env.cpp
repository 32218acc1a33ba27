#include "zarn/unit_env.h"

#include <cstdlib>

namespace zarn {

namespace {
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}
}  // namespace

UnitEnvBlock UnitEnv() {
  return UnitEnvBlock{
      .AgentLocation = Env("AGENT_LOCATION"),
      .IdpName = Env("AGENT_IDP_NAME"),
      .Dirs = {.Cfg = Env("AGENT_UNIT_CFG_DIR"),
               .Data = Env("AGENT_UNIT_DATA_DIR"),
               .Log = Env("AGENT_UNIT_LOG_DIR"),
               .Temp = Env("AGENT_UNIT_TEMP_DIR")},
  };
}

std::string UnitName() { return Env("AGENT_UNIT_NAME"); }

}  // namespace zarn
