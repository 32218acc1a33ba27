// The split of a registration address for the agents' register bodies.
//
//   ServerAddressParts parts = RegistrationRestApi::SplitServerAddress("https://host1:9877");
//   // scheme "https://", host "host1", has_port, port 9877
#pragma once

#include <cstdint>
#include <string>

namespace RegistrationRestApi {

// The parts of a registration address: the scheme with its "://" (empty when the text has none), the host text
// up to the first ":" and the port after it, read as far as it has digits.
struct ServerAddressParts {
  std::string scheme;
  std::string host;
  bool has_port = false;
  std::uint32_t port = 0;
};
ServerAddressParts SplitServerAddress(const std::string& address);

}  // namespace RegistrationRestApi
