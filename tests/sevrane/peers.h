// Outside programs the toolkit's integration tests talk to.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sevrane::peers {

// The repository's root.
std::string SourceDir();

// Runs command with input on its standard input; returns its standard output, or throws with its exit status.
std::string Run(const std::string& command, std::string_view input = {});

// One request to the JOSE peer tests/npm/jose_tool.mjs (see there for the request and reply forms).
nlohmann::json Jose(const nlohmann::json& request);

}  // namespace sevrane::peers
