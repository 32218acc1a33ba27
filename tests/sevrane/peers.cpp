/*
 * Runs the Node tool once per request, passes it the JSON and parses its output; a non-zero status
 * throws.
 */
#include "peers.h"

#include <stdexcept>

#include "test_paths.h"

namespace sevrane::peers {

nlohmann::json Jose(const nlohmann::json& request) {
  const auto run = RunProgram({"node", "--no-warnings", test_paths::Source("tests/npm/jose_tool.mjs")}, request.dump(), 30000);
  if (run.status != 0) throw std::runtime_error("jose peer failed: " + run.out);
  return nlohmann::json::parse(run.out);
}

}  // namespace sevrane::peers
