// What a registration back-end answers: the HTTP status of the reply (or one the back-end sets itself) and the
// reply body, as a rule UTF-8 JSON, possibly empty.
#pragma once

#include <cstdint>
#include <string>

struct RegistrationResult {
  std::int32_t status = 0;
  std::string body;
};
