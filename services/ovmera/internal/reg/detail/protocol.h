// Steps of Setup that the tests reach.
#pragma once

#include <string>
#include <string_view>

#include "ovmera/internal/reg/reg.h"
#include "platform/error.h"

namespace ovmera::reg {

// The server address with trailing "/" and blanks cut, "https://" put in front of an address without a
// scheme, and ":9877" added to an on-premises host without a port.
platform::Result<std::string> checkServAddress(const Registration& registration);

struct BasicCredentials {
  std::string user;
  std::string password;
};
// The user and password of a text after its "Basic " prefix; fails for bad base64 or a text without ":".
platform::Result<BasicCredentials> decodeBasicAuth(std::string_view authorization);

// Whether the address (host, host:port or [v6]:port) names this machine: "localhost" or a loopback IP.
bool isLocalHost(std::string_view address);

}  // namespace ovmera::reg
