// The process-wide root pool, built on first need.
#pragma once

#include <memory>

#include <openssl/x509.h>

#include "platform/error.h"

namespace sevrane::httpx {

platform::Result<std::shared_ptr<X509_STORE>> RootCAStore();

}  // namespace sevrane::httpx
