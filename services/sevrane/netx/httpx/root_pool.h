// The process-wide root pool: the authorities that outbound TLS connections trust when no loader gives
// their own. Its stand-in for the system store "Root" is the CA bundle that OpenSSL's default verify paths
// name (SSL_CERT_FILE moves it). Built on first need and shared until dropped.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace sevrane::httpx {

// Rebuilds the pool from the store; returns the DER of every certificate of the store that does not parse
// (and is therefore not trusted), or the error of reading the store.
platform::Result<std::vector<std::string>> ValidateRootCA();

// Drops the pool; the next connection that needs it reads the store again, while settings made earlier
// keep the pool they got.
void ResetRootCAPool();

}  // namespace sevrane::httpx
