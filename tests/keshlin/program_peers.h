// Running the keshlin program in a test: its folder, a configuration on loopback and curl as the client.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "peer.h"

namespace keshlin::testing {

using nlohmann::json;

// Runs the program from folder (where it finds destinations.yml).
inline std::vector<std::string> InFolder(const std::string& folder, const std::string& binary,
                                         const std::vector<std::string>& args) {
  // The exec replaces the shell with the program, so the exit status and signals belong to the
  // program itself. Folder, binary and arguments stand in single quotes and must not contain one.
  std::string line = "cd '" + folder + "' && exec '" + binary + "'";
  for (const auto& a : args) line += " '" + a + "'";
  return {"/bin/sh", "-c", line};
}

inline const std::string kDestinations =
    "SupportedTypes: [generic]\nTypeInfo:\n  generic:\n    SupportedValues: [script, password]\n"
    "    EmptyIdentityAllowed: true\n";

// A configuration on loopback at port; storage is the logic.storage block, extra more top-level keys.
inline std::string Config(
    int port, const std::string& storage, const std::string& extra = "",
    const std::string& hash = "{argon2: {memory: 1024, iterations: 1, parallelism: 1}}") {
  // The tolvik block is joined straight after extra, so a non-empty extra must end with a line
  // break and start at top level.
  return "varDirectory: data\nserver:\n  http: 127.0.0.1:" + std::to_string(port) +
         "\nlogic:\n  encryption: {type: builtin, builtin: {masterKeyFile: master.key}}\n  storage: " +
         storage + "\n  derivation: {hash: " + hash + "}\n" + extra +
         "tolvik:\n  service_name: keshlin\n  observability:\n    skelmar: {level: info, use_json_format: "
         "true}\n";
}
inline const std::string kSQLite = "{driverName: sqlite3, dataSourceName: keshlin.db, autoMigrateUp: true}";

// The status stays -1 when curl printed no line break to cut at, and doc is then null.
struct Reply {
  int status = -1;
  json doc;
};

inline Reply Curl(const std::string& method, const std::string& url, const std::string& body = "",
                  const std::string& token = "") {
  // The -w text puts the status on a last line of its own: a body {"a":1} with 200 comes out as
  // two lines, and the search from the end finds the right break even if the body has its own.
  std::vector<std::string> argv{"curl", "-s", "-X", method, "--max-time", "10", "-w", "\n%{http_code}"};
  if (!token.empty()) argv.insert(argv.end(), {"-H", "Authorization: Bearer " + token});
  if (!body.empty()) {
    argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
  }
  argv.push_back(url);
  const auto out = platform::http::testing::RunProgram(argv, "", 15000).out;
  Reply r;
  const auto cut = out.rfind('\n');
  if (cut == std::string::npos) return r;
  r.status = std::atoi(out.c_str() + cut + 1);
  // Without exceptions an empty body, as with a 204, gives a discarded value and the status can
  // still be compared.
  r.doc = json::parse(out.substr(0, cut), nullptr, false);
  return r;
}

}  // namespace keshlin::testing
