// The command line's way to the running agent core: its service information file, the named pipe probed
// first and the TCP address after it, and the current user's sign-in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ovmera/client.h"
#include "ovmera/internal/cmd/detail/commands.h"
#include "platform/error.h"
#include "platform/http/client.h"
#include "platform/record.h"
#include "platform/yaml.h"

namespace ovmera::cmd {

// A client signed in over the pipe of the information file, or over its HTTP URL when the pipe fails.
platform::Result<Client> createClient();
// The named-pipe backend of ipcPath, probed with checkConnection; the other fields are not used.
platform::Result<Backend> NewLocalBackend(std::string_view location, std::string_view ipcPath,
                                          std::string_view httpUrl, std::string_view httpsUrl,
                                          std::int64_t pid);
// Any answer of GET http://localhost/ within 2 seconds passes.
platform::Result<void> checkConnection(platform::http::Client& client);

// The X-Forward-Authorization value: the token as a bearer token, else the user's Basic credentials with
// the password asked for on the console when none is given, else empty. A failed read ends the process.
std::string chooseForwardAuth(const std::string& token, const std::string& user, const std::string& password);

// The metric families of a text exposition as a JSON array, indented by two: name, help, type and metrics,
// whose numbers are texts; summaries and histograms gather their samples by label set.
platform::Result<std::string> formatToJSON(std::string_view text);

// The units as a table (NAME, STAT, PID, LOCATION), managed units first, each group by name.
void printTable(std::vector<Unit> units);

// value with every map key in lower case (the records written here hold no maps of their own).
platform::record::Value lowerCaseKeys(const platform::record::Value& value);

// value as YAML under its records' field names in lower case, durations as integer nanoseconds.
template <class T>
void printYaml(const T& value) {
  const auto written = platform::record::WriteNamed(value, platform::record::Format::kJson);
  print("%s\n", platform::EmitYaml(lowerCaseKeys(written)));
}

}  // namespace ovmera::cmd
